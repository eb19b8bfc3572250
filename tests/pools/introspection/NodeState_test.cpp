/*
 * Drives a server node through a client and checks what its introspection commands answer: type
 * uploads, command listings, anonymous functions, relayed and memoized commands, and credentials.
 * Simple exchanges go through the fixture's Call or RunCommand, while the memoize test sets its
 * own callbacks on a request and waits for its end. What one call changes on the node is seen by
 * later calls of the same test, so the order of calls inside a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "HX/Result.h"
#include "record/RecordHooks.h"
#include "tests/pools/introspection/IntrospectionFixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

struct NodeState : introspection::Fixture {
  std::vector<std::string> ActiveTypeNames() {
    // Asks the node afresh on each use, so one test can compare the list before and after an
    // upload.
    const auto active = Call("zemGetActiveTypes", 3, client.CreateParameters());
    return introspection::NamesIn(active.set, "types", "ZEMDeclarativeTypeDefinition");
  }
};

TEST_F(NodeState, UploadedTypeIsListedAndARefusedOneAnswersWhy) {
  ZEM::Parameters property = client.CreateParameters();
  property.WriteString("label", "left");
  property.WriteString("basic", "int32");
  property.DeclareAsObject("ZEMPropertyDefinition");
  ZEM::Parameters type = client.CreateParameters();
  type.WriteString("name", "UploadedPair");
  type.WriteString("category", "Test");
  type.WriteString("desc", "uploaded");
  type.WriteParametersArray("definition", "ZEMPropertyDefinition", std::vector<ZEM::Parameters>{property});
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteParameters("zemType", "ZEMDeclarativeTypeDefinition", type);
  // Shows that the name is absent beforehand; otherwise the check after the upload would prove
  // nothing.
  EXPECT_THAT(ActiveTypeNames(), Not(Contains("UploadedPair")));
  EXPECT_THAT(RunCommand("zemUploadType", 1, inputs), IsEmpty());
  EXPECT_THAT(ActiveTypeNames(), Contains("UploadedPair"));

  // Empty inputs lack the "zemType" that the upload above carries. An accepted upload gives no
  // answer at all, a refused one gives a single answer with the reason under "errors".
  const auto refused = RunCommand("zemUploadType", 1, client.CreateParameters());
  ASSERT_THAT(refused, SizeIs(1));
  std::string errors;
  refused[0].ReadString("errors", errors);
  EXPECT_THAT(errors, StartsWith("Upload declarative type failed"));
}

TEST_F(NodeState, ActiveCommandsListTheImportedCommandsAndNoNativeOnes) {
  const auto answers = RunCommand("zemGetActiveCommands", 2, client.CreateParameters());
  ASSERT_THAT(answers, SizeIs(1));
  std::string pool;
  answers[0].ReadString("pool", pool);
  EXPECT_EQ(pool, "Calc");
  std::vector<ZEM::Parameters> declared;
  std::vector<ZEM::Parameters> native;
  EXPECT_EQ(answers[0].ReadParametersArray("declarativeCommands", "ZEMDeclarativeCommandDefinition", declared), S_OK);
  EXPECT_EQ(answers[0].ReadParametersArray("nativeCommands", "ZEMDeclarativeCommandDefinition", native), S_OK);
  // An exact count: adding a declarative command to the listed pool, or removing one, means
  // changing this number.
  EXPECT_THAT(declared, SizeIs(13));
  EXPECT_THAT(native, IsEmpty());

  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteString("pool", "ZEMIntrospection");
  inputs.WriteString("command", "zemEcho");
  inputs.WriteUint32("version", 1);
  EXPECT_EQ(Call("zemGetActiveCommand", 1, inputs).kind, "success");
  // Pool and command stay as in the successful call, so the error can come only from the version.
  // Its text joins all three as pool::command_v9.
  inputs.WriteUint32("version", 9);
  const auto missing = Call("zemGetActiveCommand", 1, inputs);
  ASSERT_EQ(missing.kind, "error");
  std::string text;
  missing.set.ReadString("error", text);
  EXPECT_EQ(text, "Command not found ZEMIntrospection::zemEcho_v9");
}

// Definitions without name and version run as "anonymousFunction" with a fresh, growing version each; a failure of
// the function reaches the caller once, as one error answer.
TEST_F(NodeState, AnonymousFunctionsGetGrowingVersionsAndFailOnce) {
  ZEM::Parameters definition = UploadForm();
  definition.RemoveProperty("name");
  definition.RemoveProperty("version");
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteParameters("definition", "ZEMDeclarativeFunctionDefinitionV3", definition);
  std::vector<int> versions;
  // The same inputs go out twice, so a difference between the two versions must come from the
  // server.
  for (int i = 0; i < 2; ++i) {
    const auto answer = Call("zemExecuteAnonymousFunction", 1, inputs);
    ASSERT_EQ(answer.kind, "error") << answer.text;  // the module has no implementation of it
    std::smatch match;
    // The assertion stops the test before match[1] is read without a match. The match holds
    // iterators into answer.text, which therefore has to outlive it.
    ASSERT_TRUE(std::regex_search(answer.text, match, std::regex("anonymousFunction_v([0-9]+)"))) << answer.text;
    // Compared as numbers, because as text a version 10 would sort before 9.
    versions.push_back(std::stoi(match[1]));
  }
  EXPECT_GT(versions[1], versions[0]);
}

TEST_F(NodeState, CallZEMCommandVersion1WrapsTheFirstAnswerAndEndsForAnUnknownCommand) {
  ZEM::Parameters step = client.CreateParameters();
  step.WriteString("msg", "abc");
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteString("command", "zemEcho");
  inputs.WriteInt32("version", 1);
  inputs.WriteParameters("doParameters", step);
  const auto answer = Call("zemCallZEMCommand", 1, inputs);
  ASSERT_EQ(answer.kind, "success") << answer.text;
  ZEM::Parameters wrapped = client.CreateParameters();
  // The echoed set is nested under "answer" and does not stand at the top level of the result.
  ASSERT_EQ(answer.set.ReadParameters("answer", wrapped), S_OK);
  std::string msg;
  wrapped.ReadString("msg", msg);
  EXPECT_EQ(msg, "abc");

  inputs.WriteString("command", "noSuchCommand");
  const auto unknown = Call("zemCallZEMCommand", 1, inputs);
  EXPECT_EQ(unknown.kind, "error");
  EXPECT_THAT(unknown.text, HasSubstr("Unknown command"));
  EXPECT_EQ(PendingRequestsOfServer(), 0u);  // the refused request is not left waiting for an end
}

TEST_F(NodeState, OnlyAReplayedCommandSwitchesTheServingNodeToReplayMode) {
  // With `given` false the "replayMode" property is left out altogether, which is a case of its
  // own beside an explicit false.
  auto relay = [&](bool given, bool replay) {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteString("command", "zemEcho");
    inputs.WriteUint32("version", 1);
    inputs.WriteParameters("begin", client.CreateParameters());
    inputs.WriteParametersArray("do", "Parameters", std::vector<ZEM::Parameters>{});
    inputs.WriteParameters("end", client.CreateParameters());
    if (given) inputs.WriteBool("replayMode", replay);
    EXPECT_EQ(Call("zemCallZEMCommand", 2, inputs).kind, "success");
  };
  relay(false, false);
  relay(true, false);
  // Has to be checked before the first relay with true: the mode sticks, so afterwards the absent
  // and the false case could no longer be told from it.
  EXPECT_FALSE(ZEM::RecordStateOf(*server).IsReplayMode());
  relay(true, true);
  EXPECT_TRUE(ZEM::RecordStateOf(*server).IsReplayMode());
  relay(true, false);
  EXPECT_TRUE(ZEM::RecordStateOf(*server).IsReplayMode());  // it stays in replay mode
}

TEST_F(NodeState, MemoizedCommandIsReplayedAndAnUnknownOneNeverHangs) {
  ZEM::Parameters begin = client.CreateParameters();
  begin.WriteString("command", "zemEcho");
  begin.WriteInt32("version", 1);
  ZEM::Parameters step = client.CreateParameters();
  step.WriteString("msg", "abc");
  ZEM::Parameters doStep = client.CreateParameters();
  doStep.WriteParameters("inputDataCommand", step);
  // Sends begin, one do step and an empty end, waits for the termination and returns the answers
  // in order of arrival, with "error" standing for each call of the error callback.
  auto run = [&](const ZEM::Parameters& first) {
    struct State {
      std::mutex mutex;
      std::condition_variable done;
      std::vector<std::string> answers;
      bool finished = false;
    };
    // The callbacks hold their own shared pointers, so one that fires after the wait has timed out
    // still finds a live mutex and vector.
    auto state = std::make_shared<State>();
    ZEM::Request request = client.CreateRequest(target, "zemMemoize", 1, [state](const ZEM::Parameters& answer) {
      VELUnicodeString text;
      answer.Stringify(text);
      std::lock_guard lock(state->mutex);
      state->answers.push_back(text.ToUTF8());
      return 0L;
    });
    request.OnErrorCallback([state](const ZEM::Parameters&) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back("error");
      return 0L;
    });
    request.OnTerminateCallback([state]() {
      std::lock_guard lock(state->mutex);
      state->finished = true;
      state->done.notify_all();
      return 0L;
    });
    EXPECT_EQ(request.Send(first, doStep, client.CreateParameters()), S_OK);
    std::unique_lock lock(state->mutex);
    // The predicate covers a termination that came before the wait began. The limit of ten seconds
    // turns a hang into a failed expectation.
    EXPECT_TRUE(state->done.wait_for(lock, std::chrono::seconds(10), [&] { return state->finished; }));
    // The vector is copied before `lock` is released, so a late callback cannot change it
    // meanwhile.
    return state->answers;
  };
  const auto first = run(begin);
  EXPECT_EQ(first, std::vector<std::string>{R"({"msg":"abc"})"});
  // The second run must give the very same list: one answer, neither missing nor doubled.
  EXPECT_EQ(run(begin), first);

  ZEM::Parameters unknown = client.CreateParameters();
  unknown.WriteString("command", "noSuchCommand");
  unknown.WriteInt32("version", 1);
  EXPECT_EQ(run(unknown), std::vector<std::string>{"error"});
  // Repeated because the first failure must not leave an entry behind that makes the next caller
  // wait or get another result.
  EXPECT_EQ(run(unknown), std::vector<std::string>{"error"});
  EXPECT_EQ(PendingRequestsOfServer(), 0u);
}

TEST_F(NodeState, CredentialsOfACallerWithoutThemAreAnEmptyError) {
  const auto answer = Call("zemGetCredentials", 1, client.CreateParameters());
  EXPECT_EQ(answer.kind, "error");
  // The kind alone marks the failure here; the set carries no message to read.
  EXPECT_TRUE(answer.set.IsEmpty()) << answer.text;
}

}  // namespace
