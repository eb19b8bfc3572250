// In-process calls of a node's own functions, as the execution graph and the introspection pool make them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "HX/Node.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "runtime/node/NodeImpl.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct LocalCalls : ::testing::Test {
  fixture::Answers answers;
  fixture::Runtime runtime;
  ZEM::Node& server = runtime.Node("RtServe");

  // Runs a local call on the node's compute thread, where its implementations run, and gives its result.
  long CallOnComputeThread(const char* name, const ZEM::Parameters& inputs) {
    auto rc = std::make_shared<std::atomic<long>>(S_OK);
    auto done = std::make_shared<HX::Semaphore>();  // shared: Signal may still run when the wait returns
    ZEM::Callbacks callbacks = answers.Callbacks();
    server.GetHXNode()->Post([&, rc, done] {
      *rc = ZEM::NodeImpl::Of(server).CallLocalFunction(
          name, 1, inputs, {callbacks.GetOnSuccess(), callbacks.GetOnError(), callbacks.GetOnProgress()},
          ZEM::Channel(), false);
      done->Signal();
    });
    EXPECT_TRUE(done->TimedWait(5000));
    return rc->load();
  }
};

TEST_F(LocalCalls, AnswersGoStraightToTheCallersHandlers) {
  ZEM::Parameters inputs = server.CreateParameters();
  inputs.WriteInt32("i", 1);
  inputs.WriteDouble("d", 1);
  inputs.WriteString("s", "local");
  EXPECT_EQ(CallOnComputeThread("echo", inputs), S_OK);
  EXPECT_THAT(answers.Events(), ElementsAre(StartsWith("success|")));
}

// Failures of an in-process call reach its own error handler once, not the kernel channel it was given.
TEST_F(LocalCalls, FailuresGoToTheCallersErrorHandlerOnce) {
  EXPECT_EQ(CallOnComputeThread("nope", server.CreateParameters()), E_FAIL);
  EXPECT_EQ(CallOnComputeThread("silent", server.CreateParameters()), S_OK);
  EXPECT_THAT(answers.Events(),
              ElementsAre(AllOf(StartsWith("error|ZEMSystemError|"), HasSubstr("Unknown function <nope_v1>")),
                          AllOf(StartsWith("error|ZEMSystemError|"),
                                HasSubstr("(guid: 1000000000002) has been called but no answer has been returned"))));
}

}  // namespace
