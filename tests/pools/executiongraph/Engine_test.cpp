// Graph runs through zemExecutionGraphFunction and deployed graph functions, on several nodes.
#include <gtest/gtest.h>

#include <thread>

#include "GraphJson.h"
#include "GraphRun.h"
#include "tests/support/Sanitizers.h"

namespace ZEM::ExecutionGraph {
namespace {

using Testing::Answers;
using Testing::Description;
using Testing::ErrorCode;
using Testing::FromJson;
using Testing::GraphRun;

// A graph g of the given blocks and flows.
std::string Graph(const std::string& blocks, const std::string& controlFlows, const std::string& dataFlows = "",
                  const std::string& more = "") {
  return R"({"id": "g", "displayName": "Test", "type": "ExecutionGraph", "implementation": {"blocks": [)" + blocks +
         R"(], "controlFlows": [)" + controlFlows + "]" +
         (dataFlows.empty() ? "" : R"(, "dataFlows": [)" + dataFlows + "]") + more + "}}";
}

std::string Flow(const char* from, const char* to) {
  return std::string(R"({"from": ")") + from + R"(", "to": ")" + to + R"("})";
}

std::string Logical(const char* id, const std::string& implementation) {
  return std::string(R"({"id": ")") + id + R"(", "type": "Logical", "implementation": )" + implementation + "}";
}

std::string Function(const char* id, const char* function, const char* selector = "servers") {
  return std::string(R"({"id": ")") + id +
         R"(", "type": "Function", "implementation": {"pool": "EgServe", "function": ")" + function +
         R"(", "version": 1, "nodeIdSelector": ")" + selector + R"("}})";
}

const char* kServers = R"(, "nodeIdSelectors": [{"id": "servers", "pool": "EgServe", "timeout": 5}])";

Parameters Expect(Answers& answers, const char* kind) {
  EXPECT_TRUE(answers.WaitFinal());
  std::string got;
  Parameters final = answers.Final(&got);
  EXPECT_EQ(got, kind);
  EXPECT_EQ(answers.FinalCount(std::chrono::milliseconds(20)), 1u);
  return final;
}

TEST(Engine, CallStraightToSuccessAnswersTheInputs) {
  GraphRun run;
  Answers answers;
  ASSERT_GE(
      run.Run(Graph(Logical("a", R"({"mode": "joinAll"})"), Flow("g.call", "g.success"), Flow("g.call", "g.success")),
              R"({"x": 1, "y": "two"})", answers),
      0);
  EXPECT_TRUE(Expect(answers, "success") == FromJson(R"({"x": 1, "y": "two"})"));
}

TEST(Engine, FunctionBlocksRunOnTheSelectedNodeAndCarryTheirData) {
  GraphRun run;
  run.AddServer();
  Answers answers;
  const std::string graph =
      Graph(Function("d1", "twice") + "," + Function("d2", "twice"),
            Flow("g.call", "d1.call") + "," + Flow("d1.success", "d2.call") + "," + Flow("d2.success", "g.success"),
            Flow("g.call.n", "d1.call.value") + "," + Flow("d1.success.value", "d2.call.value") + "," +
                Flow("d2.success.value", "g.success.result"),
            kServers);
  ASSERT_GE(run.Run(graph, R"({"n": 5})", answers), 0);
  EXPECT_TRUE(Expect(answers, "success") == FromJson(R"({"result": 20})"));
}

TEST(Engine, DirectDataGivesTheSameAnswersWithoutPassingDataThroughTheEngine) {
  GraphRun run;
  run.AddServer();
  run.AddServer();
  const auto graph = [](const char* directData) {
    return Graph(
        Function("d1", "twice") + "," + Function("d2", "twice") + "," + Logical("inc", R"({"mode": "add"})"),
        Flow("g.call", "d1.call") + "," + Flow("d1.success", "d2.call") + "," + Flow("d2.success", "inc.call") + "," +
            Flow("inc.success.out", "g.success"),
        Flow("g.call.n", "d1.call.value") + "," + Flow("d1.success.value", "d2.call.value") + "," +
            Flow("d2.success.value", "inc.call.value1") + "," + Flow("g.call.n", "inc.call.value2") + "," +
            Flow("inc.success.result", "g.success.result"),
        std::string(R"(, "nodeIdSelectors": [{"id": "servers", "pool": "EgServe", "timeout": 5, "maxInstanceCount": 2}],
                     "runtimeSettings": {"directData": )") +
            directData + "}");
  };
  for (const char* directData : {"false", "true"}) {
    Answers answers;
    ASSERT_GE(run.Run(graph(directData), R"({"n": 3})", answers), 0);
    EXPECT_TRUE(Expect(answers, "success") == FromJson(R"({"result": 15})")) << "directData " << directData;
  }
}

TEST(Engine, EveryFaultEndsTheRunWithOneErrorOfItsCode) {
  struct Case {
    const char* name;
    std::string graph;
    const char* inputs;
    int32_t code;
    std::string description;
  };
  const std::string joinAll = R"({"mode": "joinAll"})";
  const Case cases[] = {
      {"success exit without flow", Graph(Logical("a", joinAll), Flow("g.call", "a.call")), "{}", 417,
       "The block whose id is a has exited through the port a.success but without being plugged to something else."},
      {"error exit without flow", Graph(Function("f", "fail"), Flow("g.call", "f.call"), "", kServers), "{}", 417,
       "has exited through the port f.error but without being plugged to something else."},
      {"graph error port",
       Graph(Function("f", "fail"), Flow("g.call", "f.call") + "," + Flow("f.error", "g.error"), "", kServers), "{}",
       200, "The graph Test (g) finishes through the port g.error."},
      {"target not managed",
       Graph(Logical("a", joinAll) + "," + Logical("b", joinAll),
             Flow("g.call", "a.call") + "," + Flow("a.success", "b.success")),
       "{}", 417, "and is plugged to the port b.success, which is not managed."},
      {"waitAll that can no longer join",
       Graph(Logical("w", R"({"mode": "waitAll", "nbPorts": 2})"),
             Flow("g.call", "w.call.in1") + "," + Flow("w.success.out", "g.success")),
       "{}", 423, "is waiting several calls (see its definition), has 1, but there is no more pending execution."},
      {"value that cannot replace an input",
       Graph(Logical("a", joinAll), Flow("g.call", "a.call") + "," + Flow("a.success", "g.success"),
             Flow("g.call.n", "a.call")),
       R"({"n": 1})", 421, "(verify the data label <n>)."},
      {"selection without queuing on a pool without node",
       Graph(Function("f", "twice", "none"), Flow("g.call", "f.call") + "," + Flow("f.success", "g.success"), "",
             R"(, "nodeIdSelectors": [{"id": "none", "pool": "EgNowhere", "noQueuing": true}])"),
       "{}", 504, "A Select on pool EgNowhere (none #0) fails."},
      {"selection without timeout on a pool without node",
       Graph(Function("f", "twice", "none"), Flow("g.call", "f.call") + "," + Flow("f.success", "g.success"), "",
             R"(, "nodeIdSelectors": [{"id": "none", "pool": "EgNowhere"}])"),
       "{}", 504, "A Select on pool EgNowhere (none #0) fails."},
      {"block without selector on a pool without node",
       Graph(R"({"id": "f", "type": "Function", "implementation": {"pool": "EgNowhere", "function": "twice",
                 "version": 1}})",
             Flow("g.call", "f.call") + "," + Flow("f.success", "g.success"), "",
             R"(, "runtimeSettings": {"defaultTimeout": 0})"),
       "{}", 504, "A Select on pool EgNowhere (#0) fails."},
      {"no node appears before the selection's timeout",
       Graph(Function("f", "twice", "none"), Flow("g.call", "f.call") + "," + Flow("f.success", "g.success"), "",
             R"(, "nodeIdSelectors": [{"id": "none", "pool": "EgNowhere", "timeout": 1}])"),
       "{}", 504, "A Select on pool EgNowhere (none #0) fails."},
      {"second call without multipleCall",
       Graph(Function("f", "twice"),
             Flow("g.call", "f.call") + "," + Flow("g.call", "f.call") + "," + Flow("f.success", "g.success"), "",
             kServers),
       "{}", 417, "plugged to the port f.call"},
      {"logical failure",
       Graph(Logical("c", R"({"mode": "ifCondi"})"), Flow("g.call", "c.call") + "," + Flow("c.success", "g.success")),
       "{}", 500, "Internal error of the block whose id is c: Missing 'if' condition or it is not a boolean value."},
      {"exit plugged only to the graph's progress",
       Graph(Logical("a", joinAll), Flow("g.call", "a.call") + "," + Flow("a.success", "g.progress")), "{}", 417,
       "has exited through the port a.success but without being plugged to something else."},
      {"silent block reaches its error port",
       Graph(Function("s", "silent"), Flow("g.call", "s.call") + "," + Flow("s.error", "g.error"), "", kServers), "{}",
       200, "finishes through the port g.error."},
  };
  GraphRun run;
  run.AddServer();
  for (const auto& c : cases) {
    Answers answers;
    ASSERT_GE(run.Run(c.graph, c.inputs, answers), 0) << c.name;
    const Parameters error = Expect(answers, "error");
    EXPECT_EQ(ErrorCode(error), c.code) << c.name << ": " << Description(error);
    EXPECT_NE(Description(error).find(c.description), std::string::npos) << c.name << ": " << Description(error);
    EXPECT_EQ(error.GetObjectType().ToUTF8(), "ZEMExecGraphError") << c.name;
  }
}

TEST(Engine, AnInterruptedCallEndsWith499) {
  GraphRun run;
  HX::Interruption interruption;
  interruption.Interrupt();
  Answers answers;
  ASSERT_GE(run.Run(Graph(Logical("a", R"({"mode": "joinAll"})"),
                          Flow("g.call", "a.call") + "," + Flow("a.success", "g.success")),
                    "{}", answers, "", &interruption),
            0);
  const Parameters error = Expect(answers, "error");
  EXPECT_EQ(ErrorCode(error), 499);
  EXPECT_EQ(Description(error), "The graph Test (g) was interrupted on request.");
  EXPECT_FALSE(error.Exists("data"));
}

TEST(Engine, TheLossOfABlocksNodeMidCallEndsTheRunWithOne504) {
  GraphRun run;
  Node& server = run.AddServer();
  Answers answers;
  // h holds its call open on the server after one progress; flowOut tells when it runs.
  ASSERT_GE(run.Run(Graph(Function("h", "hold"), Flow("g.call", "h.call") + "," + Flow("h.success", "g.success"), "",
                          std::string(kServers) + R"(, "runtimeSettings": {"progressEvents": {"flowOut": true}})"),
                    "{}", answers),
            0);
  ASSERT_TRUE(answers.WaitProgress("The block whose id is h has exited through the port h.progress."));
  server.Stop();
  const Parameters error = Expect(answers, "error");
  EXPECT_EQ(ErrorCode(error), 504) << Description(error);
  EXPECT_EQ(Description(error), "A Select on pool EgServe (servers #0) fails.");
}

TEST(Engine, ProgressOfBlocksAndPortsFollowsTheSwitches) {
  GraphRun run;
  run.AddServer();
  Answers answers;
  const std::string graph =
      Graph(Function("s", "steps"),
            Flow("g.call", "s.call") + "," + Flow("s.progress", "g.progress") + "," + Flow("s.success", "g.success"),
            Flow("s.progress.step", "g.progress.data.step"),
            std::string(kServers) + R"(, "runtimeSettings": {"progressEvents": {"flowIn": true}})");
  ASSERT_GE(run.Run(graph, "{}", answers), 0);
  Expect(answers, "success");
  std::vector<std::string> descriptions;
  for (const auto& progress : answers.Progress()) descriptions.push_back(Description(progress));
  ASSERT_EQ(descriptions.size(), 3u);
  EXPECT_EQ(descriptions[0], "The block whose id is s is called through the port s.call.");
  EXPECT_EQ(descriptions[1], "The graph Test (g) publishes an event through the port g.progress.");
  Parameters data = FromJson("{}");
  ASSERT_GE(answers.Progress()[2].ReadParameters("data", data), 0);
  EXPECT_TRUE(data == FromJson(R"({"step": 2})"));
}

TEST(Engine, SelectionStatesAndTimestampsArePublishedWhenAskedFor) {
  GraphRun run;
  run.AddServer();
  Answers answers;
  ASSERT_GE(run.Run(Graph(Function("d", "twice"), Flow("g.call", "d.call") + "," + Flow("d.success", "g.success"), "",
                          std::string(kServers) +
                              R"(, "runtimeSettings": {"progressEvents": {"select": true, "timestamp": true}})"),
                    "{}", answers),
            0);
  Expect(answers, "success");
  const auto progress = answers.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(Description(progress[0]), "A Select has been done on pool EgServe (servers #0).");
  EXPECT_TRUE(progress[0].Exists("timestamp"));
  Parameters data = FromJson("{}");
  ASSERT_GE(progress[0].ReadParameters("data", data), 0);
  EXPECT_TRUE(data ==
              FromJson(R"({"status": "pending", "pool": "EgServe", "selector": "servers", "instance:uint32": 0})"));
}

TEST(Engine, NestedGraphsRunInProcessAndOnAnotherNode) {
  GraphRun run;
  run.AddServer();
  const std::string inner =
      R"({"id": "inner", "type": "ExecutionGraph", "implementation": {"nodeIdSelector": "SELECTOR",
      "blocks": [{"id": "d", "type": "Function", "implementation": {"pool": "EgServe", "function": "twice", "version": 1,
                  "nodeIdSelector": "servers"}}],
      "controlFlows": [{"from": "inner.call", "to": "d.call"}, {"from": "d.success", "to": "inner.success"}],
      "dataFlows": [{"from": "inner.call.value", "to": "d.call.value"}, {"from": "d.success.value", "to": "inner.success.value"}],
      "nodeIdSelectors": [{"id": "servers", "pool": "EgServe", "timeout": 5}]}})";
  for (const char* selector : {"_", "servers"}) {
    std::string block = inner;
    block.replace(block.find("SELECTOR"), 8, selector);
    Answers answers;
    ASSERT_GE(run.Run(Graph(block, Flow("g.call", "inner.call") + "," + Flow("inner.success", "g.success"),
                            Flow("g.call.n", "inner.call.value") + "," + Flow("inner.success.value", "g.success.n"),
                            kServers),
                      R"({"n": 4})", answers),
              0);
    EXPECT_TRUE(Expect(answers, "success") == FromJson(R"({"n": 8})")) << selector;
  }
}

TEST(Engine, ArrayMapMapsAnArrayOverTwoServers) {
  GraphRun run;
  run.AddServer();
  run.AddServer();
  const std::string map = R"({"id": "m", "type": "ArrayMap", "implementation": {"nodeIdSelector": "_",
      "blocks": [{"id": "d", "type": "Function", "implementation": {"pool": "EgServe", "function": "twice", "version": 1,
                  "nodeIdSelector": "servers"}}],
      "controlFlows": [{"from": "m.call.in", "to": "d.call"}, {"from": "d.success", "to": "m.success"}],
      "dataFlows": [{"from": "m.call.input", "to": "d.call.value"}, {"from": "d.success.value", "to": "m.success.success"}],
      "nodeIdSelectors": [{"id": "servers", "pool": "EgServe", "timeout": 5, "maxInstanceCount": 2}]}})";
  Answers answers;
  ASSERT_GE(run.Run(Graph(map, Flow("g.call", "m.call") + "," + Flow("m.success", "g.success"),
                          Flow("g.call.values", "m.call.input") + "," + Flow("m.success.success", "g.success.doubled")),
                    R"({"values": [1, 2, 3, 4, 5, 6]})", answers),
            0);
  EXPECT_TRUE(Expect(answers, "success") == FromJson(R"({"doubled": [2, 4, 6, 8, 10, 12]})"));
}

TEST(Engine, ArrayMapAnswersItsEdgeCases) {
  GraphRun run;
  run.AddServer();
  const std::string map = R"({"id": "m", "type": "ArrayMap", "implementation": {
      "blocks": [{"id": "a", "type": "Logical", "implementation": {"mode": "add"}}],
      "controlFlows": [{"from": "m.call.in", "to": "a.call"}, {"from": "a.success.out", "to": "m.success"}],
      "dataFlows": [{"from": "m.call.input", "to": "a.call.value1"}, {"from": "m.call.index", "to": "a.call.value2"},
                    {"from": "a.success.result", "to": "m.success.success"}]}})";
  struct Case {
    const char* inputs;
    const char* kind;
    const char* answer;  // The answer's plain JSON.
  };
  const Case cases[] = {
      {R"({"input": [10, 20]})", "success",
       R"({"state":[{"outputIndex":0,"state":0},{"outputIndex":1,"state":0}],"success":[10,21]})"},
      {R"({"input": []})", "success", R"({"state":[]})"},
      {R"({})", "success", R"({"state":[]})"},
      {R"({"input": 5})", "error", R"({"description":""})"},
  };
  HX::NodeId self;
  run.Client().SelectMyself(self);
  for (const auto& c : cases) {
    Answers answers;
    const Parameters inputs = FromJson(R"({"definition": )" + map + R"(, "inputs": )" + c.inputs + "}");
    ASSERT_GE(run.Client().Call(self, VELUnicodeString("zemInternalArrayMap"), 1, inputs, answers.Handlers()), 0);
    VELUnicodeString text;
    Expect(answers, c.kind).Stringify(text);
    EXPECT_EQ(text.ToUTF8(), c.answer) << c.inputs;
  }
}

TEST(Engine, AnswersAfterTheEndChangeNothing) {
  GraphRun run;
  run.AddServer();
  Answers answers;
  // The Logical branch ends the run at once; the function block on the server answers afterwards.
  ASSERT_GE(
      run.Run(Graph(Function("s", "steps") + "," + Logical("a", R"({"mode": "joinAll"})"),
                    Flow("g.call", "s.call") + "," + Flow("g.call", "a.call") + "," + Flow("a.success", "g.success") +
                        "," + Flow("s.success", "g.error") + "," + Flow("s.progress", "g.progress"),
                    "", kServers),
              "{}", answers),
      0);
  EXPECT_TRUE(answers.WaitFinal());
  EXPECT_EQ(answers.FinalCount(std::chrono::milliseconds(300)), 1u);
  std::string kind;
  answers.Final(&kind);
  EXPECT_EQ(kind, "success");
}

TEST(Engine, ArrayMapElementsShareOneInstanceAndEachEndFreesIt) {
  GraphRun run;
  run.AddServer();
  // One instance for three elements, and every call fails: each end must give the instance back to the next.
  const std::string map = R"({"id": "m", "type": "ArrayMap", "implementation": {"nodeIdSelector": "_",
      "blocks": [{"id": "f", "type": "Function", "implementation": {"pool": "EgServe", "function": "fail", "version": 1,
                  "nodeIdSelector": "one"}}],
      "controlFlows": [{"from": "m.call.in", "to": "f.call"}, {"from": "f.error", "to": "m.error"}],
      "nodeIdSelectors": [{"id": "one", "pool": "EgServe", "timeout": 5}]}})";
  Answers answers;
  ASSERT_GE(
      run.Run(
          Graph(map, Flow("g.call", "m.call") + "," + Flow("m.success", "g.success") + "," + Flow("m.error", "g.error"),
                Flow("g.call.values", "m.call.input") + "," + Flow("m.error", "g.error")),
          R"({"values": [1, 2, 3]})", answers),
      0);
  const Parameters error = Expect(answers, "error");
  EXPECT_EQ(ErrorCode(error), 200) << Description(error);
  Parameters data = FromJson("{}");
  ASSERT_GE(error.ReadParameters("data", data), 0);
  std::vector<Parameters> errors;
  ASSERT_GE(data.ReadParametersArray("error", VELUnicodeString("Parameters"), errors), 0);
  EXPECT_EQ(errors.size(), 3u);
}

TEST(Engine, AnArrayMapWhoseSelectorFindsNoNodeFailsEveryElementWith504AtItsStep) {
  GraphRun run;
  const std::string map = R"({"id": "m", "type": "ArrayMap", "implementation": {
      "blocks": [{"id": "f", "type": "Function", "implementation": {"pool": "EgNowhere", "function": "twice",
                  "version": 1, "nodeIdSelector": "none"}}],
      "controlFlows": [{"from": "m.call.in", "to": "f.call"}, {"from": "f.success", "to": "m.success"}],
      "nodeIdSelectors": [{"id": "none", "pool": "EgNowhere"}]}})";
  HX::NodeId self;
  run.Client().SelectMyself(self);
  Answers answers;
  const Parameters inputs = FromJson(R"({"definition": )" + map + R"(, "inputs": {"input": [1, 2, 3]}})");
  ASSERT_GE(run.Client().Call(self, VELUnicodeString("zemInternalArrayMap"), 1, inputs, answers.Handlers()), 0);
  const Parameters final = Expect(answers, "error");
  std::vector<Parameters> errors;
  ASSERT_GE(final.ReadParametersArray("error", VELUnicodeString("ZEMExecGraphArrayMapError"), errors), 0);
  ASSERT_EQ(errors.size(), 3u);
  for (int32_t index = 0; index < 3; ++index) {
    Parameters error = FromJson("{}");
    ASSERT_GE(errors[index].ReadParameters("error", error), 0);
    EXPECT_EQ(ErrorCode(error), 504) << Description(error);
    EXPECT_EQ(Description(error), "A Select on pool EgNowhere (none #0) fails at step " + std::to_string(index) + ".");
  }
}

TEST(Engine, AnArrayMapElementThatEndsWhileItsCallRunsStillFreesTheInstanceAtTheCallsEnd) {
  GraphRun run;
  run.AddServer();
  // s answers two progress events and then success; each element leaves at the first progress, while s still holds
  // the selector's one instance, which only s's success gives back to the next element.
  struct Case {
    const char* name;
    const char* blocks;
    const char* flows;
  };
  const Case cases[] = {
      {"through the progress port", "", R"({"from": "s.progress", "to": "m.success"})"},
      {"through a branch",
       R"(, {"id": "c", "type": "Logical", "implementation": {"mode": "ifCondi",
            "localDataPorts": [{"id": "call.condition", "value": "{\"type\": \"bool\", \"value\": true}"}]}})",
       R"({"from": "s.progress", "to": "c.call.in"}, {"from": "c.success.true", "to": "m.success"})"},
  };
  for (const auto& c : cases) {
    const std::string map = std::string(R"({"id": "m", "type": "ArrayMap", "implementation": {"nodeIdSelector": "_",
        "blocks": [{"id": "s", "type": "Function", "implementation": {"pool": "EgServe", "function": "steps",
                    "version": 1, "nodeIdSelector": "one"}})") +
                            c.blocks + R"(],
        "controlFlows": [{"from": "m.call.in", "to": "s.call"}, )" +
                            c.flows + R"(],
        "dataFlows": [{"from": "s.progress.step", "to": "m.success.success"}],
        "nodeIdSelectors": [{"id": "one", "pool": "EgServe", "timeout": 5}]}})";
    Answers answers;
    ASSERT_GE(run.Run(Graph(map, Flow("g.call", "m.call") + "," + Flow("m.success", "g.success"),
                            Flow("g.call.values", "m.call.input") + "," + Flow("m.success.success", "g.success.steps")),
                      R"({"values": [1, 2, 3]})", answers),
              0);
    if (!answers.WaitFinal()) {
      ADD_FAILURE() << c.name << ": the elements after the first never ran";
      continue;
    }
    std::string kind;
    const Parameters final = answers.Final(&kind);
    VELUnicodeString text;
    final.Stringify(text);
    EXPECT_EQ(kind, "success") << c.name << ": " << text.ToUTF8();
    EXPECT_TRUE(final == FromJson(R"({"steps": [1, 1, 1]})")) << c.name;
  }
}

TEST(Engine, TwoCallsOfOneBlockInOneExecutionEachGiveBackTheirOwnInstance) {
  GraphRun run;
  run.AddServer();
  run.AddServer();
  // g.call calls f twice at once, on the two instances of the selector; once both have answered, h holds one
  // instance for good and t needs the other: t only runs when each call of f gave back the instance it held.
  const auto graph = [](const char* directData) {
    return Graph(Function("f", "twice") + "," + Logical("w", R"({"mode": "waitAll", "nbPorts": 2})") + "," +
                     Function("h", "hold") + "," + Function("t", "twice"),
                 Flow("g.call", "f.call") + "," + Flow("g.call", "f.call") + "," + Flow("f.success", "w.call") + "," +
                     Flow("w.success", "h.call") + "," + Flow("h.progress", "t.call") + "," +
                     Flow("t.success", "g.success"),
                 Flow("g.call.n", "t.call.value") + "," + Flow("t.success.value", "g.success.n"),
                 std::string(R"(, "nodeIdSelectors": [{"id": "servers", "pool": "EgServe", "timeout": 5,
                                 "maxInstanceCount": 2}], "runtimeSettings": {"multipleCall": true, "directData": )") +
                     directData + "}");
  };
  for (const char* directData : {"false", "true"}) {
    Answers answers;
    ASSERT_GE(run.Run(graph(directData), R"({"n": 4})", answers), 0);
    if (!answers.WaitFinal(std::chrono::seconds(5))) {
      ADD_FAILURE() << "directData " << directData << ": t never got an instance";
      continue;
    }
    std::string kind;
    const Parameters final = answers.Final(&kind);
    VELUnicodeString text;
    final.Stringify(text);
    EXPECT_EQ(kind, "success") << "directData " << directData << ": " << text.ToUTF8();
    EXPECT_TRUE(final == FromJson(R"({"n": 8})")) << "directData " << directData << ": " << text.ToUTF8();
  }
}

TEST(Engine, ABreakpointHoldsItsBlockAndReplacementDataFeedsTheNextCall) {
  GraphRun run;
  Answers answers;
  ASSERT_GE(run.Run(Graph(Logical("a", R"({"mode": "joinAll"})") + "," + Logical("b", R"({"mode": "add"})"),
                          Flow("g.call", "a.call") + "," + Flow("a.success", "b.call") + "," +
                              Flow("b.success.out", "g.success"),
                          Flow("b.success.result", "g.success.result")),
                    "{}", answers, R"({"breakPoints": [{"blockId": "b"}]})"),
            0);
  const auto waitProgress = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answers.Progress().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answers.Progress().size() >= count;
  };
  ASSERT_TRUE(waitProgress(2));
  EXPECT_EQ(Description(answers.Progress()[1]), "The execution is breaking on the block whose id is b.");
  Parameters data = FromJson("{}");
  uint32_t debugId = 0;
  answers.Progress()[0].ReadParameters("data", data);
  data.ReadUint32("debugId", debugId);
  HX::NodeId self;
  run.Client().SelectMyself(self);
  for (const char* request : {R"("breakBlockData", "breakBlockData": {"value1": 40, "value2": 2})", R"("continue")"}) {
    Answers debugAnswers;
    ASSERT_GE(run.Client().Call(
                  self, VELUnicodeString("zemExecutionGraphDebugger"), 1,
                  FromJson(R"({"debugId": )" + std::to_string(debugId) + R"(, "debugRequest": )" + request + "}"),
                  debugAnswers.Handlers()),
              0);
    EXPECT_TRUE(debugAnswers.WaitFinal());
  }
  EXPECT_TRUE(Expect(answers, "success") == FromJson(R"({"result": 42})"));
}

TEST(Engine, TheUnbreakEventNamesTheHeldBlockWhenAnotherWaitingStartGoesFirst) {
  GraphRun run;
  run.AddServer();
  Answers answers;
  // s2 waits for the one instance that s1 holds; s1's progress reaches the breakpoint a, so at "continue" the start
  // of s2 comes before a's in the waiting list, and it is a that is released.
  ASSERT_GE(run.Run(Graph(Function("s1", "steps", "one") + "," + Function("s2", "twice", "one") + "," +
                              Logical("a", R"({"mode": "forEach", "nbPorts": 1})"),
                          Flow("g.call", "s1.call") + "," + Flow("g.call", "s2.call") + "," +
                              Flow("s1.progress", "a.call") + "," + Flow("s2.success", "g.success"),
                          "",
                          R"(, "nodeIdSelectors": [{"id": "one", "pool": "EgServe", "timeout": 5}],
                             "runtimeSettings": {"progressEvents": {"flowOut": true}})"),
                    "{}", answers, R"({"breakPoints": [{"blockId": "a"}]})"),
            0);
  ASSERT_TRUE(answers.WaitProgress("The execution is breaking on the block whose id is a."));
  Parameters data = FromJson("{}");
  uint32_t debugId = 0;
  ASSERT_GE(answers.Progress()[0].ReadParameters("data", data), 0);
  ASSERT_GE(data.ReadUint32("debugId", debugId), 0);
  // Once s1 has ended, s2 waits only for the debugger.
  ASSERT_TRUE(answers.WaitProgress("The block whose id is s1 has exited through the port s1.success."));
  HX::NodeId self;
  run.Client().SelectMyself(self);
  Answers debugAnswers;
  ASSERT_GE(
      run.Client().Call(self, VELUnicodeString("zemExecutionGraphDebugger"), 1,
                        FromJson(R"({"debugId": )" + std::to_string(debugId) + R"(, "debugRequest": "continue"})"),
                        debugAnswers.Handlers()),
      0);
  Expect(answers, "success");
  size_t unbreaks = 0;
  for (const auto& progress : answers.Progress()) {
    const std::string text = Description(progress);
    if (text.rfind("The execution is unbreaking", 0) != 0) continue;
    ++unbreaks;
    EXPECT_EQ(text, "The execution is unbreaking on the block whose id is a.");
  }
  EXPECT_EQ(unbreaks, 1u);
}

TEST(Engine, DeployedGraphFunctionTakesTheSignatureDefaults) {
  GraphRun run;
  Answers answers;
  ASSERT_GE(run.Call("sum", R"({"a": 2})", answers), 0);
  EXPECT_TRUE(Expect(answers, "success") == FromJson(R"({"total": 12})"));
}

// Instrumented builds run each pass many times slower. The depth of the stack is bounded by construction (answers
// queue past a fixed depth), so a tenth of the passes, still far more than an unbounded stack could hold, shows the
// same there.
constexpr int kLoopPasses = test_support::kSanitized ? 10000 : 100000;

TEST(Engine, ALoopOfAHundredThousandPassesRunsInBoundedStack) {
  GraphRun run;
  const std::string passes = std::to_string(kLoopPasses);
  const std::string one = R"(\"type\": \"int32\", \"value\": 1)";
  const std::string graph = Graph(
      Logical("inc", std::string(R"({"mode": "add", "localDataPorts": [{"id": "call.value2", "value": "{)") + one +
                         R"(}"}]})") +
          "," +
          Logical(
              "cmp",
              R"({"mode": "isEqual", "localDataPorts": [{"id": "call.value2", "value": "{\"type\": \"int32\", \"value\": )" +
                  passes + R"(}"}]})"),
      Flow("g.call", "inc.call") + "," + Flow("inc.success.out", "cmp.call") + "," + Flow("cmp.error", "inc.call") +
          "," + Flow("cmp.success", "g.success"),
      Flow("g.call.i", "inc.call.value1") + "," + Flow("inc.success.result", "inc.call.value1") + "," +
          Flow("inc.success.result", "cmp.call.value1") + "," + Flow("inc.success.result", "g.success.count"));
  Answers answers;
  ASSERT_GE(run.Run(graph, R"({"i": 0})", answers), 0);
  ASSERT_TRUE(answers.WaitFinal(std::chrono::seconds(100)));
  std::string kind;
  const Parameters final = answers.Final(&kind);
  EXPECT_EQ(kind, "success") << Description(final);
  EXPECT_TRUE(final == FromJson(R"({"count": )" + passes + "}"));
}

TEST(Engine, TheDebuggerHoldsTheRunUntilContinued) {
  GraphRun run;
  Answers answers;
  ASSERT_GE(run.Run(Graph(Logical("a", R"({"mode": "joinAll"})"),
                          Flow("g.call", "a.call") + "," + Flow("a.success", "g.success")),
                    "{}", answers, R"({"breakOnStart": true})"),
            0);
  // The session's id comes first, then the break before a.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answers.Progress().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto progress = answers.Progress();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(Description(progress[0]).rfind("The debug session is ready and its id is ", 0), 0u);
  EXPECT_EQ(Description(progress[1]), "The execution is breaking on the block whose id is a.");
  EXPECT_EQ(answers.FinalCount(), 0u);
  Parameters data = FromJson("{}");
  uint32_t debugId = 0;
  ASSERT_GE(progress[0].ReadParameters("data", data), 0);
  ASSERT_GE(data.ReadUint32("debugId", debugId), 0);
  Answers debugAnswers;
  ASSERT_GE(run.Client().Call(
                [&] {
                  HX::NodeId self;
                  run.Client().SelectMyself(self);
                  return self;
                }(),
                VELUnicodeString("zemExecutionGraphDebugger"), 1,
                FromJson(R"({"debugId": )" + std::to_string(debugId) + R"(, "debugRequest": "continue"})"),
                debugAnswers.Handlers()),
            0);
  Expect(answers, "success");
}

}  // namespace
}  // namespace ZEM::ExecutionGraph

namespace ZEM::ExecutionGraph {
namespace {

TEST(Engine, ACustomImplBlockRunsItsInlineFunctionHereOrOnAServerWithDirectData) {
  GraphRun run;
  run.AddServer();
  struct Case {
    const char* selector;
    const char* directData;
  };
  for (const Case c : {Case{"_", "false"}, Case{"servers", "true"}}) {
    Answers answers;
    const std::string custom =
        std::string(R"({"id": "c", "type": "CustomImpl", "implementation": {"nodeIdSelector": ")") + c.selector +
        R"(", "definition": {
        "name": "twice", "version": 1, "pool": "EgServe", "desc": "Doubles, defined inline",
        "implementation": {"name": "library", "version": 2, "settings": {"library": "eg_plugin"}},
        "onCall": {"in": {"type": "Parameters"}, "out": {"type": "Parameters"}}}}})";
    ASSERT_GE(run.Run(Graph(custom, Flow("g.call", "c.call") + "," + Flow("c.success", "g.success"),
                            Flow("g.call.n", "c.call.value") + "," + Flow("c.success.value", "g.success.n"),
                            std::string(kServers) + R"(, "runtimeSettings": {"directData": )" + c.directData + "}"),
                      R"({"n": 21})", answers),
              0);
    const Parameters final = Expect(answers, "success");
    VELUnicodeString text;
    final.Stringify(text);
    EXPECT_TRUE(final == FromJson(R"({"n": 42})")) << c.selector << ": " << text.ToUTF8();
  }
}

}  // namespace
}  // namespace ZEM::ExecutionGraph

namespace ZEM::ExecutionGraph {
namespace {

TEST(Engine, ADefinitionThatIsNoGraphIsAnsweredWithTheReadersTexts) {
  GraphRun run;
  struct Case {
    const char* definition;
    const char* description;
  };
  const Case cases[] = {
      {R"({"id": "f", "type": "Function", "implementation": {"pool": "P", "function": "f", "version": 1}})", ""},
      {R"({"id": "g", "type": "ExecutionGraph", "implementation": {"controlFlows": [{"from": "g.call", "to": "g.success"}]}})",
       "Error(s) in: ZEM::ExecutionGraph::ZEMFunction, invalid property <definition>:\n"
       "   Incomplete or incoherent Graph definition (Missing block(s), control flow(s) or id)"},
  };
  for (const auto& c : cases) {
    Answers answers;
    ASSERT_GE(run.Run(c.definition, "{}", answers), 0);
    const Parameters error = Expect(answers, "error");
    EXPECT_EQ(ErrorCode(error), 417);
    EXPECT_EQ(Description(error), c.description);
    Parameters port = FromJson("{}");
    std::string block;
    std::string name;
    error.ReadParameters("port", port);
    port.ReadString("block", block);
    port.ReadString("name", name);
    EXPECT_EQ(block + "." + name, "unknown.error");
  }
}

}  // namespace
}  // namespace ZEM::ExecutionGraph
