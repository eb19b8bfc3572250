/*
 * Runs real nodes under a root object that profiles into a file, and checks the JSON entries it
 * writes for function calls, iterative commands and events. The fixture builds the runtime while
 * ZEM_PROFILING names the file; a test then makes its calls, and Finish destroys the runtime
 * before parsing, because the array in the file is closed only at that point. Text reads the raw
 * file at any moment, for the tests that compare its exact contents.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAre;

/// A root object that profiles into a file of its own; `Finish` destroys it and reads the profile back.
struct Profiled : ::testing::Test {
  // The process id and the test's name keep the files of parallel runs and of different tests
  // apart.
  std::string path = ::testing::TempDir() + "profile-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
  // Held by pointer because a test has to destroy it midway, while the fixture and its path live
  // on.
  std::unique_ptr<fixture::Runtime> runtime;

  void SetUp() override {
    // The variable covers only this construction. A root object that a test builds later finds it
    // unset and leaves the file alone.
    setenv("ZEM_PROFILING", path.c_str(), 1);
    runtime = std::make_unique<fixture::Runtime>();
    unsetenv("ZEM_PROFILING");
  }
  void TearDown() override { std::remove(path.c_str()); }

  std::string Text() {
    std::string text;
    EXPECT_TRUE(HX::readFile(path, text));
    return text;
  }
  /// The profile's entries once the root object is gone; fails the test when the file is not valid JSON.
  std::vector<JSON::JIStream> Finish() {
    // This must come before the read: until the root goes, the text lacks its closing bracket and
    // would not parse.
    runtime.reset();
    const std::string text = Text();
    JSON::JIStream wrapper;
    // The profile is a bare array, while entries are read by key, so it is wrapped in an object:
    // [] becomes {"entries":[]}.
    EXPECT_TRUE(wrapper.Parse("{\"entries\":" + text + "}")) << text;
    return wrapper.ReadObjects("entries");
  }
  static std::vector<std::string> Keys(const JSON::JIStream& entry) { return entry.Keys(); }
};

TEST_F(Profiled, TheFileHoldsAnOpenArrayUntilTheRootGoesAndThenAnEmptyOne) {
  EXPECT_EQ(Text(), "[");
  runtime.reset();
  EXPECT_EQ(Text(), "[]");
}

TEST_F(Profiled, AFunctionCallWritesOneEntryWithItsSizesPhasesAndAnswer) {
  ZEM::Node& server = runtime->Node("RtServe");
  ZEM::Node& client = runtime->Node("RtClient");
  (void)server;
  HX::NodeId target;
  ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
  fixture::Answers answers;
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteInt32("i", 7);
  inputs.WriteDouble("d", 2.5);
  inputs.WriteString("s", "sixteen chars ok");
  ASSERT_EQ(client.CallAndWait(target, "echo", 1, inputs, answers.Callbacks()), S_OK);
  const auto entries = Finish();
  // Creating the nodes and selecting the server add no entries of their own; the call is the only
  // one.
  ASSERT_EQ(entries.size(), 1u);
  const JSON::JIStream& call = entries[0];
  EXPECT_EQ(call.ReadString("function"), "echo");
  EXPECT_NE(call.ReadString("guid"), "");
  EXPECT_GT(call.ReadUint64("parameterSize"), 0u);
  EXPECT_GT(call.ReadUint64("sentSize"), 0u);
  EXPECT_THAT(Keys(call), IsSupersetOf({"unstream", "create", "delete", "call", "success"}));
  // The answer's size sits inside "success", apart from the request's size at the top level of the
  // entry.
  EXPECT_GT(call.ReadObject("success").ReadUint64("sentSize"), 0u);
  EXPECT_GE(call.ReadObject("call").ReadDouble("elapsed"), 0.0);
}

TEST_F(Profiled, AnIterativeCommandWritesItsStepsInOrderWithTheirMessagesAndAnswers) {
  ZEM::Node& server = runtime->Node("RtServe");
  ZEM::Node& client = runtime->Node("RtClient");
  (void)server;
  HX::NodeId target;
  ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
  fixture::Answers answers;
  ZEM::IterativeRequest request =
      client.CreateIterativeRequest(target, "count", 1, answers.Callbacks(false, false).GetOnSuccess());
  ZEM::Parameters begin = client.CreateParameters(), add = client.CreateParameters(), empty = client.CreateParameters();
  begin.WriteInt32("start", 1);
  add.WriteInt32("add", 2);
  ASSERT_EQ(request.Begin(begin), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(request.Send(add), S_OK);
  ASSERT_EQ(request.End(empty), S_OK);
  // Without this wait Finish could destroy the root while answers are still on their way, and the
  // counts below would vary.
  ASSERT_TRUE(answers.WaitFor(5));  // begin, three do steps, end
  const auto entries = Finish();
  ASSERT_EQ(entries.size(), 1u);
  const JSON::JIStream& command = entries[0];
  EXPECT_EQ(command.ReadString("command"), "count");
  EXPECT_FALSE(command.Exist("parameterSize"));  // step messages carry their sizes in their steps
  const auto steps = command.ReadObjects("do");
  ASSERT_EQ(steps.size(), 3u);
  // The start value lies below the first timestamp; equal timestamps pass too, since two steps may
  // fall on one clock tick.
  double last = -1;
  for (const auto& step : steps) {
    EXPECT_GT(step.ReadUint64("parameterSize"), 0u);
    EXPECT_TRUE(step.Exist("unstream"));
    // Each do step holds its own answer: none is filed one step late.
    EXPECT_EQ(step.ReadObjects("answers").size(), 1u);
    EXPECT_GE(step.ReadDouble("timestamp"), last);
    last = step.ReadDouble("timestamp");
  }
  EXPECT_GT(command.ReadObject("begin").ReadUint64("parameterSize"), 0u);
  EXPECT_EQ(command.ReadObject("end").ReadObjects("answers").size(), 1u);
  EXPECT_THAT(Keys(command), IsSupersetOf({"create", "begin", "do", "end", "delete"}));
}

TEST_F(Profiled, AnEventWithAHostileNameStaysValidJson) {
  ZEM::Node& server = runtime->Node("RtServe");
  ZEM::Parameters data = server.CreateParameters();
  data.WriteInt32("level", 1);
  // A quote, a backslash, a line feed and a control character: JSON demands an escape for each of
  // them inside a string.
  const std::string qualifier = "shelf\"3\\\n\x01";
  ASSERT_EQ(server.Emit("RtLevel", qualifier.c_str(), data), S_OK);
  const auto entries = Finish();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(Keys(entries[0]), UnorderedElementsAre("event", "timestamp", "parameterSize", "sentSize"));
  // The search runs on the parsed value, so it also shows that the escapes turn back into the
  // original characters.
  EXPECT_NE(entries[0].ReadString("event").find(qualifier), std::string::npos);
  EXPECT_GT(entries[0].ReadUint64("sentSize"), 0u);
}

// The kernel context may outlive the root object: once the profiler has written its file, what the context sends
// later no longer reaches it.
TEST_F(Profiled, AProfilerGoneIsNoLongerToldOfSentBinaries) {
  // Only the root object goes here; the context stays in the runtime and carries the second root
  // below.
  runtime->root.reset();
  const std::string written = Text();
  EXPECT_EQ(written, "[]");
  // This root has no profile of its own, so any text added to the file from here on could come
  // only from the first one's profiler.
  runtime->root = std::make_unique<ZEM::Commands>(runtime->context, fixture::TestRoots());
  runtime->Node("RtServe");
  ZEM::Node& client = runtime->Node("RtClient");
  HX::NodeId target;
  ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteInt32("i", 1);
  inputs.WriteDouble("d", 1);
  inputs.WriteString("s", "x");
  fixture::Answers answers;
  ASSERT_EQ(client.CallAndWait(target, "echo", 1, inputs, answers.Callbacks()), S_OK);
  runtime.reset();
  EXPECT_EQ(Text(), written);
}

}  // namespace
