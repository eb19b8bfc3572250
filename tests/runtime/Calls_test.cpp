#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

struct Calls : ::testing::Test {
  fixture::Runtime runtime;
  ZEM::Node& server = runtime.Node("RtServe");
  ZEM::Node& client = runtime.Node("RtClient");
  HX::NodeId target;
  void SetUp() override { ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK); }
  ZEM::Parameters Echoed() {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteInt32("i", 7);
    inputs.WriteDouble("d", 2.5);
    inputs.WriteString("s", "sixteen chars ok");
    return inputs;
  }
};

TEST_F(Calls, CallAndWaitReturnsAfterTheSuccessCallbackWithTheAnswer) {
  fixture::Answers answers;
  ASSERT_EQ(client.CallAndWait(target, "echo", 1, Echoed(), answers.Callbacks()), S_OK);
  ASSERT_THAT(answers.Events(), SizeIs(1));  // No wait: the callback has run.
  ASSERT_THAT(answers.Events()[0], StartsWith("success|"));
  const ZEM::Parameters answer = answers.Sets()[0];
  int32_t i = 0;
  std::string s;
  EXPECT_EQ(answer.ReadInt32("i", i), S_OK);
  EXPECT_EQ(answer.ReadString("s", s), S_OK);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(s, "sixteen chars ok");
}

// The check of a success may retype it: the caller gets the set under its declared type.
TEST_F(Calls, ASuccessReachesTheCallerUnderTheDeclaredTypeOfItsSignature) {
  fixture::Answers answers;
  ASSERT_EQ(client.CallAndWait(target, "typed", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  ASSERT_THAT(answers.Events(), ElementsAre(StartsWith("success|")));
  const ZEM::Parameters answer = answers.Sets()[0];
  EXPECT_EQ(answer.GetObjectType(), "RtPoint");
  int32_t x = 0;
  EXPECT_EQ(answer.ReadInt32("x", x), S_OK);
  EXPECT_EQ(x, 3);
}

// Every call that was sent ends in exactly one final callback, whatever the server does.
TEST_F(Calls, EveryCallEndsInExactlyOneFinalCallback) {
  struct Case {
    const char* function;
    const char* final;
  };
  const Case cases[] = {
      {"echo", "success|"},
      {"later", "success|"},  // answered from another thread, long after Execute returned
      {"twice", "success|"},  // the second success is refused on the server
      {"silent", "error|ZEMSystemError|"},
      {"throws", "error|ZEMSystemError|"},
      {"badanswer", "error|ZEMSystemError|"},
      {"nope", "error|ZEMSystemError|"},
  };
  for (const auto& c : cases) {
    fixture::Answers answers;
    ZEM::Parameters inputs = std::string(c.function) == "echo" ? Echoed() : client.CreateParameters();
    ASSERT_EQ(client.CallAndWait(target, c.function, 1, inputs, answers.Callbacks()), S_OK) << c.function;
    EXPECT_THAT(answers.Events(), ElementsAre(StartsWith(c.final))) << c.function;
  }
}

TEST_F(Calls, ServerFailuresReachTheCallerWithTheirTexts) {
  struct Case {
    const char* function;
    const char* text;
  };
  const Case cases[] = {
      {"silent", "Function silent_v1 (guid: "},
      {"silent", "has been called but no answer has been returned"},
      {"throws", "has thrown an exception: boom"},
      {"badanswer", "has answered an erroneous parameters to Channel::AnswerSuccess()"},
      {"nope", "Unknown function <nope_v1> from pool RtServe"},
  };
  for (const auto& c : cases) {
    fixture::Answers answers;
    ASSERT_EQ(client.CallAndWait(target, c.function, 1, client.CreateParameters(), answers.Callbacks()), S_OK);
    EXPECT_THAT(answers.Events(), ElementsAre(HasSubstr(c.text))) << c.function;
  }
  fixture::Answers answers;
  client.CallAndWait(target, "twice", 1, client.CreateParameters(), answers.Callbacks());
  EXPECT_TRUE(runtime.published.WaitFor(
      "Unexpected call to Channel::AnswerSuccess more than once in a function implementation"));
}

TEST_F(Calls, InputsThatFailTheSignatureAreAnsweredWithTheCheckAndNotExecuted) {
  fixture::Answers answers;
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteString("i", "not an integer");
  ASSERT_EQ(client.CallAndWait(target, "echo", 1, inputs, answers.Callbacks()), S_OK);
  EXPECT_THAT(answers.Events(), ElementsAre(AllOf(StartsWith("error|ZEMSystemError|"),
                                                  HasSubstr("echo_v1 has received an erroneous parameters"))));
}

TEST_F(Calls, ProgressArrivesBeforeSuccessAndOnlyWhenTheCallerListens) {
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteInt32("n", 2);
  fixture::Answers listening;
  ASSERT_EQ(client.CallAndWait(target, "progress", 1, inputs, listening.Callbacks()), S_OK);
  EXPECT_THAT(listening.Events(),
              ElementsAre(StartsWith("progress|"), StartsWith("progress|"), StartsWith("success|")));
  fixture::Answers deaf;
  ASSERT_EQ(client.CallAndWait(target, "progress", 1, inputs, deaf.Callbacks(false)), S_OK);
  EXPECT_THAT(deaf.Events(), ElementsAre(StartsWith("success|")));
}

TEST_F(Calls, AsynchronousCallsEndInTheirCallbacksOnTheComputeThread) {
  fixture::Answers answers;
  long nested = S_OK;
  ZEM::OnSuccess success = [&](const ZEM::Parameters&) {
    // Only this thread could run the callbacks that a wait here would wait for.
    nested = client.CallAndWait(target, "echo", 1, Echoed(), answers.Callbacks());
    return S_OK;
  };
  ASSERT_EQ(client.Call(target, "echo", 1, Echoed(), ZEM::Callbacks(success)), S_OK);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client.Call(target, "later", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  EXPECT_TRUE(answers.WaitFor(3));
  EXPECT_EQ(nested, E_FAIL);
  EXPECT_TRUE(runtime.published.WaitFor("should not use CallAndWait inside the Compute thread"));
}

// The selection lives as long as the call: an implementation may call its own node and drop the id at once.
TEST_F(Calls, ACallMadeFromAnImplementationOutlivesTheIdItWasMadeWith) {
  fixture::Answers answers;
  ASSERT_EQ(client.CallAndWait(target, "relay", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  EXPECT_THAT(answers.Events(), ElementsAre(AllOf(StartsWith("success|"), HasSubstr("11"))));
}

TEST_F(Calls, CallsThatCannotBeSentFailAtOnceWithoutCallback) {
  fixture::Answers answers;
  HX::NodeId unselected;
  EXPECT_EQ(client.Call(unselected, "echo", 1, Echoed(), answers.Callbacks()), E_FAIL);
  HX::NodeId closed;
  ASSERT_EQ(client.Select("RtServe", closed, HX::Criterion::Timeout(5)), S_OK);
  closed.Close();
  EXPECT_EQ(client.Call(closed, "echo", 1, Echoed(), answers.Callbacks()), E_FAIL);
  EXPECT_EQ(client.CallAndWait(closed, "echo", 1, Echoed(), answers.Callbacks()), E_FAIL);
  EXPECT_EQ(client.CallAndWait(target, "", 1, Echoed(), answers.Callbacks()), E_FAIL);
  EXPECT_EQ(client.CallAndWait(target, "echo", 1, Echoed(), answers.Callbacks()), S_OK);
  EXPECT_THAT(answers.Events(), SizeIs(1));

  // A refused call is never written, and takes no guid: the calls around it have two guids in a row.
  const auto guidOfSilent = [&] {
    fixture::Answers silent;
    EXPECT_EQ(client.CallAndWait(target, "silent", 1, client.CreateParameters(), silent.Callbacks()), S_OK);
    const std::string text = silent.Events().empty() ? "" : silent.Events().front();
    const size_t at = text.find("(guid: ");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 7));
  };
  const uint64_t before = guidOfSilent();
  EXPECT_EQ(client.Call(closed, "echo", 1, Echoed(), answers.Callbacks()), E_FAIL);
  EXPECT_EQ(client.CallAndWait(target, "", 1, Echoed(), answers.Callbacks()), E_FAIL);
  EXPECT_EQ(guidOfSilent(), before + 1);
}

TEST_F(Calls, JSONInputsAreConvertedThroughTheDeclaredSignature) {
  JSON::JOStream json;
  json.Add("i", 3);
  json.Add("d", 1.5);
  json.Add("s", "from json");
  fixture::Answers answers;
  ASSERT_EQ(client.CallAndWait(target, "echo", 1, json, answers.Callbacks()), S_OK);
  ASSERT_THAT(answers.Events(), ElementsAre(StartsWith("success|")));
  std::string s;
  answers.Sets()[0].ReadString("s", s);
  EXPECT_EQ(s, "from json");
}

TEST_F(Calls, ACommandRunsItsStepsInOrderAndTerminatesOnce) {
  fixture::Answers answers;
  ZEM::Request request = client.CreateRequest(
      target, "count", 1, [&](const ZEM::Parameters& p) { return answers.Callbacks().GetOnSuccess()(p); });
  std::mutex mutex;
  std::condition_variable ended;
  int terminated = 0;
  ASSERT_EQ(request.OnTerminateCallback([&] {
    std::lock_guard lock(mutex);
    ++terminated;
    ended.notify_all();
    return S_OK;
  }),
            S_OK);
  ZEM::Parameters begin = client.CreateParameters(), command = client.CreateParameters(),
                  end = client.CreateParameters();
  begin.WriteInt32("start", 1);
  command.WriteInt32("add", 2);
  ASSERT_EQ(request.Send(begin, command, end), S_OK);
  EXPECT_EQ(request.Send(begin, command, end), E_FAIL);  // spent
  std::unique_lock lock(mutex);
  ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(5), [&] { return terminated > 0; }));
  EXPECT_EQ(terminated, 1);
  EXPECT_THAT(answers.Events(), ElementsAre(StartsWith("success|"), HasSubstr("3"), HasSubstr("3")));
}

TEST_F(Calls, ACommandThatCannotRunIsRefusedWithItsReason) {
  struct Case {
    const char* command;
    const char* text;
  };
  for (const Case& c : {Case{"nosuch", "Unknown command <nosuch_v1> from pool RtServe"},
                        Case{"unmade", "Unable to instantiate command <unmade_v1> from pool RtServe"}}) {
    SCOPED_TRACE(c.command);
    fixture::Answers answers;
    ZEM::Request request = client.CreateRequest(target, c.command, 1, [](const ZEM::Parameters&) { return S_OK; });
    ASSERT_EQ(request.OnErrorCallback(answers.Callbacks().GetOnError()), S_OK);
    ZEM::Parameters empty = client.CreateParameters();
    ASSERT_EQ(request.Send(empty, empty, empty), S_OK);
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_THAT(answers.Events(), ElementsAre(std::string("error|ZEMSystemError|{\"error\":\"") + c.text + "\"}"));
  }
}

TEST_F(Calls, IterativeStepsAreRefusedOutOfOrder) {
  ZEM::IterativeRequest request =
      client.CreateIterativeRequest(target, "count", 1, [](const ZEM::Parameters&) { return S_OK; });
  ZEM::Parameters empty = client.CreateParameters();
  ZEM::Parameters begin = client.CreateParameters();
  begin.WriteInt32("start", 0);
  EXPECT_EQ(request.Send(empty), E_FAIL);
  EXPECT_EQ(request.End(empty), E_FAIL);
  EXPECT_EQ(request.Begin(begin), S_OK);
  EXPECT_EQ(request.Begin(begin), E_FAIL);
  EXPECT_EQ(request.End(empty), S_OK);
  EXPECT_EQ(request.End(empty), E_FAIL);
  EXPECT_EQ(ZEM::IterativeRequest().Begin(begin), E_FAIL);
}

}  // namespace
