// In-process calls of a node's own functions, as the execution graph and the introspection pool make them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "HX/Library.h"
#include "HX/Node.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "runtime/node/LocalCalls.h"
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
      *rc = ZEM::LocalCalls::Of(server).CallLocalFunction(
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

// An in-process caller hears of a refused answer or event through its error handler, which runs with no hold on the
// node: a handler that stops the node and waits for it to end (a host shutting down on a failure) is not kept
// waiting by the very answer that failed. The function keeps its channel and fails from another thread.
TEST(LocalCallFailures, TheCallersErrorHandlerCanWaitForItsNodeToEnd) {
  using Failure = std::function<long(ZEM::Channel&, const ZEM::Parameters& like)>;
  const std::pair<const char*, Failure> failures[] = {
      {"an answer that fails its check",
       [](ZEM::Channel& channel, const ZEM::Parameters& like) {
         ZEM::Parameters answer = like.CreateEmptyParameters();
         answer.WriteString("n", "not a number");
         return channel.AnswerSuccess(answer);
       }},
      {"an event that the function does not declare",
       [](ZEM::Channel& channel, const ZEM::Parameters& like) {
         return channel.Emit("RtNope", like.CreateEmptyParameters());
       }},
  };
  setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  const std::unique_ptr<HX::Library> plugin = HX::Library::CreateLibrary("RtPlugin");
  const auto useHeld =
      reinterpret_cast<long (*)(const std::function<long(ZEM::Channel&)>&)>(plugin->GetSymbolPtr("rtUseHeld"));
  const auto releaseHeld = reinterpret_cast<void (*)()>(plugin->GetSymbolPtr("rtReleaseHeld"));
  for (const auto& [what, fail] : failures) {
    SCOPED_TRACE(what);
    fixture::Runtime runtime;
    ZEM::Node& server = runtime.Node("RtServe");
    const ZEM::Parameters like = server.CreateParameters();
    HX::Semaphore ended;
    std::thread waiter;
    std::atomic<int> errors{0};
    bool endedWhileHandling = false;
    ZEM::AnswerHandlers handlers;
    handlers.error = [&](const ZEM::Parameters&) {
      ++errors;
      server.Stop();
      waiter = std::thread([&] {
        runtime.root->WaitAll();
        ended.Signal();
      });
      endedWhileHandling = ended.TimedWait(2000);
      return S_OK;
    };
    auto called = std::make_shared<HX::Semaphore>();  // shared: Signal may still run when the wait returns
    server.GetHXNode()->Post([&, called] {
      ZEM::LocalCalls::Of(server).CallLocalFunction("hold", 1, like, handlers, ZEM::Channel(), false);
      called->Signal();
    });
    ASSERT_TRUE(called->TimedWait(5000));
    EXPECT_EQ(useHeld([&, &fail = fail](ZEM::Channel& channel) { return fail(channel, like); }), E_FAIL);
    EXPECT_EQ(errors.load(), 1);
    EXPECT_TRUE(endedWhileHandling) << "the node could not end while its caller's error handler ran";
    if (waiter.joinable()) waiter.join();
    releaseHeld();
  }
}

}  // namespace
