// Runs of workflows: the order of flows, the answers, and that every run ends, whatever happens to its calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/JSON.h"
#include "ZEM/ErrorCollector.h"
#include "definitions/DefinitionSource.h"
#include "tests/pools/workflow/WorkflowFixture.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using wf::CommandAnswers;
using wf::Workflows;

// A script around `flows` and `sequence`, answering `answers` (the members of "onCommandParameters").
std::string Script(const std::string& flows, const std::string& sequence, const std::string& answers = "",
                   const std::string& extra = R"("private": {})") {
  return R"({"name": "t", "grammarVersion": 1, )" + extra + R"(, "flows": )" + flows + R"(, "sequence": )" + sequence +
         R"(, "answers": {"onBeginParameters": {}, "onEndParameters": {}, "onCommandParameters": {)" + answers + "}}}";
}

std::string Add(const std::string& a, const std::string& b, const std::string& extra = "") {
  return R"({"function": "add", "version": 1, "nodeId": {"selectFromPool": "WfServe"}, )" + extra +
         R"("inParameters": {"a": )" + a + R"(, "b": )" + b + "}}";
}
std::string Input(const char* name) { return std::string(R"({"workflow": {"onCommandParameters": ")") + name + "\"}}"; }
std::string Answer(const char* flow, const char* answer) {
  return std::string(R"({"fromFlow": ")") + flow + R"(", "answer": ")" + answer + "\"}";
}
std::string Function(const char* name, const std::string& extra = "") {
  return std::string(R"({"function": ")") + name + R"(", "version": 1, "nodeId": {"selectFromPool": "WfServe"}, )" +
         extra + R"("inParameters": {}})";
}

TEST_F(Workflows, ASequenceFeedsEachFlowWithTheAnswersBeforeIt) {
  const std::string script = Script(
      "{\"first\": " + Add(Input("x"), Input("y")) + ", \"second\": " + Add(Answer("first", "sum"), Input("x")) + "}",
      R"([{"start": "first"}, {"start": "second"}])",
      R"("total": {"fromFlow": "second", "answer": "sum"}, "partial": {"fromFlow": "first", "answer": "sum"})");
  ZEM::Parameters in = Set();
  in.WriteInt32("x", 2);
  in.WriteInt32("y", 3);
  CommandAnswers answers;
  RunScript(script, in, answers);
  ASSERT_TRUE(answers.WaitForEnd());
  ASSERT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
  EXPECT_THAT(answers.Lines()[0], HasSubstr("success|"));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"dataOut\""));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"partial\":5"));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"total\":7"));
}

TEST_F(Workflows, AJoinStartsItsFollowUpOnceItsNamesAreReportedAndTheParallelWaitsForAll) {
  // "held" keeps running while "a" ends and the join's follow-up "c" runs on a's answer.
  const std::string script = Script(
      "{\"a\": " + Add(Input("x"), Input("x")) + ", \"c\": " + Add(Answer("a", "sum"), Answer("a", "sum")) +
          ", \"held\": " + Function("hold") + ", \"after\": " + Add(Answer("c", "sum"), Input("x")) + "}",
      R"([{"parallel": [{"start": "a"}, {"start": "held"}], "joins": [{"names": ["a", "a"], "then": [{"start": "c"}]}]},
          {"start": "after"}])",
      R"("c": {"fromFlow": "c", "answer": "sum"}, "after": {"fromFlow": "after", "answer": "sum"},
         "late": {"fromFlow": "held", "answer": "late"})");
  ZEM::Parameters in = Set();
  in.WriteInt32("x", 1);
  CommandAnswers answers;
  RunScript(script, in, answers);
  ASSERT_TRUE(WaitForHeld(1, 0));
  EXPECT_FALSE(answers.WaitForEnd(std::chrono::milliseconds(100)));
  AnswerHeld();
  ASSERT_TRUE(answers.WaitForEnd());
  ASSERT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"c\":4"));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"after\":5"));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"late\":\"yes\""));
}

TEST_F(Workflows, ADeclaredWorkflowCommandAnswersItsValuesDirectly) {
  ZEM::Parameters command = Set();
  command.WriteInt32("x", 4);
  command.WriteInt32("y", 1);
  ASSERT_NE(root->CreateNode("WfScripted"), nullptr);
  CommandAnswers answers;
  Send("WfScripted", "sumAndDouble", Set(), command, answers);
  ASSERT_TRUE(answers.WaitForEnd());
  ASSERT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
  EXPECT_THAT(answers.Lines()[0], HasSubstr("success|"));
  EXPECT_THAT(answers.Lines()[0], ::testing::Not(HasSubstr("dataOut")));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"sum\":5"));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"twoX\":8"));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"doubled\":10"));
}

TEST_F(Workflows, PrivateDataAndPrivateNodesFeedTheFlows) {
  const std::string script = Script(
      R"({"f": {"function": "add", "version": 1, "nodeId": {"privateData": "server"},
                "inParameters": {"a": {"privateData": "limit"}, "b": {"privateData": "limit"}}},
          "d": {"command": "double", "version": 1, "nodeId": {"privateData": "server"}, "onBeginParameters": {},
                "onCommandParameters": {"n": {"fromFlow": "f", "answer": "sum"}}, "onEndParameters": {}}})",
      R"([{"start": "f"}, {"start": "d"}])", R"("r": {"fromFlow": "d", "answer": "twice"})",
      R"("private": {"limit": {"basic": "int32", "value": 10}, "skipped": {"basic": "int128", "value": 1},
                     "server": {"type": "nodeId", "value": {"selectFromPool": "WfServe"}}})");
  CommandAnswers answers;
  RunScript(script, Set(), answers);
  ASSERT_TRUE(answers.WaitForEnd());
  ASSERT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"r\":40"));
}

TEST_F(Workflows, IntermediateAnswersComeAfterEachFlowAndReplaceTheFinalOne) {
  const std::string script =
      Script("{\"a\": " + Add(Input("x"), Input("x")) + ", \"b\": " + Add(Answer("a", "sum"), Input("x")) + "}",
             R"([{"start": "a"}, {"start": "b"}])",
             R"("fromA": {"fromFlow": "a", "answer": "sum"}, "fromB": {"fromFlow": "b", "answer": "sum"})",
             R"("private": {}, "options": {"answerIntermediateResults": true})");
  ZEM::Parameters in = Set();
  in.WriteInt32("x", 1);
  CommandAnswers answers;
  RunScript(script, in, answers);
  ASSERT_TRUE(answers.WaitForEnd());
  EXPECT_THAT(answers.Lines(),
              ElementsAre(HasSubstr(R"({"dataOut":{"fromA":2}})"), HasSubstr(R"({"dataOut":{"fromB":3}})")));
}

TEST_F(Workflows, AFlowErrorIsAnsweredAndTheRunGoesOnWithoutSuccess) {
  const std::string script =
      Script("{\"bad\": " + Function("fail") + ", \"next\": " + Add(Input("x"), Input("x")) + "}",
             R"([{"start": "bad"}, {"start": "next"}])", R"("r": {"fromFlow": "next", "answer": "sum"})");
  ZEM::Parameters in = Set();
  in.WriteInt32("x", 1);
  CommandAnswers answers;
  RunScript(script, in, answers);
  ASSERT_TRUE(answers.WaitForEnd());
  ASSERT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
  EXPECT_THAT(answers.Lines()[0], HasSubstr("error|"));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"flowError\":\"bad\""));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"reason\":\"refused\""));
}

TEST_F(Workflows, StopOnErrorInterruptsTheOtherBranchAndTheRunEndsWhenItAnswers) {
  const std::string script =
      Script("{\"bad\": " + Function("fail", R"("stopOnError": true, )") + ", \"held\": " + Function("hold") +
                 ", \"never\": " + Add(Input("x"), Input("x")) + "}",
             R"([{"parallel": [{"start": "held"}, {"start": "bad"}]}, {"start": "never"}])",
             R"("r": {"fromFlow": "never", "answer": "sum"})");
  CommandAnswers answers;
  RunScript(script, Set(), answers);
  ASSERT_TRUE(WaitForHeld(1, 1));
  EXPECT_FALSE(answers.Ended());
  AnswerHeld();
  ASSERT_TRUE(answers.WaitForEnd());
  ASSERT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"flowError\":\"bad\""));
}

TEST_F(Workflows, ACallerInterruptionStopsEveryPendingCall) {
  const std::string script = Script("{\"a\": " + Function("hold") + ", \"b\": " + Function("hold") +
                                        ", \"never\": " + Add(Input("x"), Input("x")) + "}",
                                    R"([{"parallel": [{"start": "a"}, {"start": "b"}]}, {"start": "never"}])");
  CommandAnswers answers;
  ZEM::Request request = RunScript(script, Set(), answers);
  ASSERT_TRUE(WaitForHeld(2, 0));
  request.Interrupt();
  ASSERT_TRUE(WaitForHeld(2, 2));
  AnswerHeld();
  ASSERT_TRUE(answers.WaitForEnd());
  EXPECT_TRUE(answers.Lines().empty()) << ::testing::PrintToString(answers.Lines());
}

TEST_F(Workflows, ACallerThatGoesAwayLeavesNoRunBehindAndLateAnswersAreHarmless) {
  const std::string script = Script("{\"a\": " + Function("hold") + "}", R"([{"start": "a"}])");
  CommandAnswers answers;
  RunScript(script, Set(), answers);
  ASSERT_TRUE(WaitForHeld(1, 0));
  client->Stop();
  // The stop does not wait: the caller's own request ends afterwards, on its thread, with the lost-connection error.
  // Its answers must outlive that callback.
  ASSERT_TRUE(answers.WaitForLines(1));
  EXPECT_THAT(answers.Lines(), ElementsAre(AllOf(StartsWith("error|"), HasSubstr("has been closed"))));
  // The run is destroyed with its command: its pending call is interrupted on the way.
  ASSERT_TRUE(WaitForHeld(1, 1));
  AnswerHeld();
  // The engine's node goes on serving: a call from it still ends.
  ZEM::Parameters in = engine->CreateParameters();
  in.WriteInt32("a", 1);
  in.WriteInt32("b", 2);
  HX::NodeId target;
  ASSERT_EQ(engine->Select("WfServe", target, HX::Criterion::Timeout(5)), S_OK);
  CommandAnswers probe;
  EXPECT_EQ(engine->CallAndWait(
                target, "add", 1, in,
                ZEM::Callbacks(ZEM::OnSuccess([&](const ZEM::Parameters& p) { return probe.Add("success", p); }),
                               ZEM::OnError([&](const ZEM::Parameters& p) { return probe.Add("error", p); }))),
            S_OK);
  EXPECT_THAT(probe.Lines(), ElementsAre(HasSubstr("\"sum\":3")));
}

TEST_F(Workflows, ALostNodeEndsTheFlowsThatItServed) {
  const std::string script =
      Script("{\"f\": " + Function("hold") +
                 R"(, "c": {"command": "park", "version": 1, "nodeId": {"selectFromPool": "WfServe"},
                                              "onBeginParameters": {}, "onCommandParameters": {}, "onEndParameters": {}}})",
             R"([{"start": "c"}])");
  CommandAnswers answers;
  RunScript(script, Set(), answers);
  ASSERT_TRUE(WaitForHeld(1, 0));
  server->Stop();
  ASSERT_TRUE(answers.WaitForEnd());
  ASSERT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"flowError\":\"c\""));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"errorCode\":500"));
}

struct Ending {
  const char* what;
  std::string script;
  std::string text;
};

TEST_F(Workflows, RunsThatCannotGoOnEndWithTheWorkflowError) {
  const std::string add = Add(Input("x"), Input("x"));
  const Ending cases[] = {
      {"unknown pool",
       Script(R"({"f": {"function": "add", "version": 1, "nodeId": {"selectFromPool": "NoSuchPool"},
                                       "inParameters": {}}})",
              R"([{"start": "f"}])"),
       "Error while selecting the nodeId"},
      {"missing private node",
       Script(R"({"f": {"function": "add", "version": 1, "nodeId": {"privateData": "gone"},
                                               "inParameters": {}}})",
              R"([{"start": "f"}])"),
       "Workflow Node Id Not found"},
      {"missing input", Script("{\"f\": " + add + "}", R"([{"start": "f"}])"),
       "Error of serialization (inParameters) of the function : add"},
      {"no item", Script("{\"f\": " + add + "}", R"([{"start": "other"}])"), "No workflow sequence"},
      {"a join waiting for a name no branch reports",
       Script("{\"f\": " + Add(R"({"privateData": "one"})", R"({"privateData": "one"})") + "}",
              R"([{"parallel": [{"start": "f"}], "joins": [{"names": ["g"], "then": [{"start": "f"}]}]}])", "",
              R"("private": {"one": {"basic": "int32", "value": 1}})"),
       "Error to parse the workflow Sequence"},
      {"a branchless join item", Script("{\"f\": " + add + "}", R"([{"join": [{"names": ["f"]}]}])"),
       "Error to parse the workflow Sequence"},
      {"a later start that fails",
       Script("{\"f\": " + Add(R"({"privateData": "one"})", R"({"privateData": "one"})") + ", \"g\": " + add + "}",
              R"([{"start": "f"}, {"start": "g"}])", "", R"("private": {"one": {"basic": "int32", "value": 1}})"),
       "Error of serialization (inParameters) of the function : add"},
      {"a command flow started twice",
       Script(R"({"d": {"command": "double", "version": 1, "nodeId": {"selectFromPool": "WfServe"},
                        "onBeginParameters": {}, "onCommandParameters": {"n": {"privateData": "one"}},
                        "onEndParameters": {}}})",
              R"([{"start": "d"}, {"start": "d"}])", "", R"("private": {"one": {"basic": "int32", "value": 1}})"),
       "flow d has been already started"},
  };
  for (const auto& ending : cases) {
    CommandAnswers answers;
    RunScript(ending.script, Set(), answers);
    ASSERT_TRUE(answers.WaitForEnd()) << ending.what;
    ASSERT_EQ(answers.Lines().size(), 1u) << ending.what << ::testing::PrintToString(answers.Lines());
    EXPECT_THAT(answers.Lines()[0], HasSubstr("error|")) << ending.what;
    EXPECT_THAT(answers.Lines()[0], HasSubstr("\"flowError\":\"workflow\"")) << ending.what;
    EXPECT_THAT(answers.Lines()[0], HasSubstr("\"error\":\"" + ending.text + "\"")) << ending.what;
  }
}

TEST_F(Workflows, UnknownCallablesEndTheirFlowsWithTheirErrors) {
  const std::string script = Script(
      R"({"f": {"function": "nothing", "version": 1, "nodeId": {"selectFromPool": "WfServe"}, "inParameters": {}},
          "c": {"command": "nothing", "version": 1, "nodeId": {"selectFromPool": "WfServe"}, "onBeginParameters": {},
                "onCommandParameters": {}, "onEndParameters": {}}})",
      R"([{"parallel": [{"start": "f"}, {"start": "c"}]}])");
  CommandAnswers answers;
  RunScript(script, Set(), answers);
  ASSERT_TRUE(answers.WaitForEnd());
  const auto lines = answers.Lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  // A command channel takes one error: the second comes as the channel's refusal.
  EXPECT_THAT(lines[0], HasSubstr("Unknown"));
}

TEST_F(Workflows, ACommandFlowThatAnswersAnErrorEndsWithItsCommand) {
  // "p" answers a refused error at its begin and keeps its do step; "h" may only start once p has ended.
  const std::string script = Script(
      R"({"p": {"command": "park", "version": 1, "nodeId": {"selectFromPool": "WfServe"},
                "onBeginParameters": {"balk": {"privateData": "balk"}}, "onCommandParameters": {},
                "onEndParameters": {}},
          "h": )" +
          Function("hold") + "}",
      R"([{"start": "p"}, {"start": "h"}])", "", R"("private": {"balk": {"basic": "bool", "value": true}})");
  CommandAnswers answers;
  ZEM::Request run = RunScript(script, Set(), answers);
  ASSERT_TRUE(answers.WaitForLines(1));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("\"flowError\":\"p\""));
  EXPECT_THAT(answers.Lines()[0], HasSubstr("Unable to answer error"));
  ASSERT_TRUE(WaitForHeld(1, 0));  // p's do step
  // Once the engine and then the server have answered a call made after that error, a flow that the error had
  // started would be held too.
  HX::NodeId engineId, serverId;
  ASSERT_EQ(client->Select("ZEMWorkflow", engineId, HX::Criterion::Timeout(5)), S_OK);
  ASSERT_EQ(client->Select("WfServe", serverId, HX::Criterion::Timeout(5)), S_OK);
  const ZEM::Callbacks ignore(ZEM::OnSuccess([](const ZEM::Parameters&) { return S_OK; }),
                              ZEM::OnError([](const ZEM::Parameters&) { return S_OK; }));
  ASSERT_EQ(client->CallAndWait(engineId, "nothing", 1, Set(), ignore), S_OK);
  ASSERT_EQ(client->CallAndWait(serverId, "nothing", 1, Set(), ignore), S_OK);
  EXPECT_EQ(Held().first, 1u);
  EXPECT_FALSE(answers.Ended());
  AnswerHeld();  // p ends, then h starts
  ASSERT_TRUE(WaitForHeld(1, 0));
  AnswerHeld();
  ASSERT_TRUE(answers.WaitForEnd());
  EXPECT_EQ(answers.Lines().size(), 1u) << ::testing::PrintToString(answers.Lines());
}

TEST_F(Workflows, TheExportedCommandRefusesBadBeginsAndASecondDoStep) {
  {
    CommandAnswers answers;
    Send("ZEMWorkflow", "ZEMWorkflowCmd", Set(), Set(), answers);
    ASSERT_TRUE(answers.WaitForEnd());
    EXPECT_TRUE(WasPublished("Unable to read workflow definition"));
  }
  {
    CommandAnswers answers;
    ZEM::Parameters begin = Set();
    begin.WriteString("definition", "{not json");
    Send("ZEMWorkflow", "ZEMWorkflowCmd", begin, Set(), answers);
    ASSERT_TRUE(answers.WaitForEnd());
    EXPECT_TRUE(WasPublished("Unable to parse the workflow script"));
  }
  {
    CommandAnswers answers;
    RunScript(R"({"name": "t", "grammarVersion": 1, "flows": {}})", Set(), answers);
    ASSERT_TRUE(answers.WaitForEnd());
    ASSERT_GE(answers.Lines().size(), 1u);
    EXPECT_THAT(answers.Lines()[0], HasSubstr("\"error\":\"No private property in workflow\""));
  }
  {
    // Two do steps on one instance: the second is refused.
    const std::string script = Script("{\"a\": " + Function("hold") + "}", R"([{"start": "a"}])");
    HX::NodeId target;
    ASSERT_EQ(client->Select("ZEMWorkflow", target, HX::Criterion::Timeout(5)), S_OK);
    CommandAnswers answers;
    ZEM::IterativeRequest request = client->CreateIterativeRequest(
        target, "ZEMWorkflowCmd", 1, [&answers](const ZEM::Parameters& p) { return answers.Add("success", p); });
    request.OnErrorCallback([&answers](const ZEM::Parameters& p) { return answers.Add("error", p); });
    request.OnTerminateCallback([&answers] { return answers.Terminate(); });
    ZEM::Parameters begin = Set();
    begin.WriteString("definition", "{\"implementation\": {\"workflow\": " + script + "}}");
    ASSERT_EQ(request.Begin(begin), S_OK);
    ASSERT_EQ(request.Send(Set()), S_OK);
    ASSERT_EQ(request.Send(Set()), S_OK);
    ASSERT_TRUE(answers.WaitForLines(1));
    EXPECT_THAT(answers.Lines()[0], HasSubstr("\"error\":\"Workflow not initialized !\""));
    ASSERT_TRUE(WaitForHeld(1, 0));
    AnswerHeld();
    ASSERT_EQ(request.End(Set()), S_OK);
    ASSERT_TRUE(answers.WaitForEnd());
  }
}

TEST_F(Workflows, TheInstalledFactoryWritesItsScriptSoThatItReadsBack) {
  JSON::JIStream script;
  ASSERT_TRUE(script.Parse(Script("{\"a\": " + Function("hold") + "}", R"([{"start": "a"}])")));
  ZEM::ErrorCollector errors;
  auto factory = ZEM::CreateWorkflowCommandFactory(script, errors);
  ASSERT_NE(factory, nullptr) << errors.Join();
  ZEM::Parameters form = Set();
  ASSERT_EQ(factory->ToParameters(form), 0);
  std::string text;
  ASSERT_EQ(form.ReadString("workflow", text), S_OK);
  JSON::JIStream again;
  ASSERT_TRUE(again.Parse(text));
  auto second = ZEM::CreateWorkflowCommandFactory(again, errors);
  ASSERT_NE(second, nullptr) << errors.Join();
  JSON::JOStream first, reread;
  factory->ToJSON(first);
  second->ToJSON(reread);
  EXPECT_EQ(first.ToString(), reread.ToString());
  EXPECT_EQ(JSON::JOStream(first).ToString(), "{\"workflow\":" + JSON::JOStream(script).ToString() + "}");

  JSON::JIStream refused;
  ASSERT_TRUE(refused.Parse(R"({"flows": {}})"));
  EXPECT_EQ(ZEM::CreateWorkflowCommandFactory(refused, errors), nullptr);
  EXPECT_EQ(errors.Join(), "No private property in workflow");
}

}  // namespace
