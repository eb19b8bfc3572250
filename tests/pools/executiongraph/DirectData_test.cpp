// The serving side of Direct Data, driven message by message as an engine would: prepare a block, run it once its
// call and its announced inputs are there, and hand out or forward its kept outputs.
#include <gtest/gtest.h>

#include "GraphJson.h"
#include "GraphRun.h"
#include "HX/BinaryWriter.h"

namespace ZEM::ExecutionGraph {
namespace {

using Testing::Answers;
using Testing::FromJson;
using Testing::GraphRun;

// A server of pool EgServe (which offers the Direct Data functions) driven from the client's host thread.
class Server {
 public:
  Server() {
    run_.AddServer();
    run_.Client().Select(VELUnicodeString("EgServe"), server_);
  }

  /// Sends one message; its answers arrive in `answers`.
  void Send(const char* function, const Parameters& message, Answers& answers) {
    ASSERT_GE(run_.Client().Call(server_, VELUnicodeString(function), 1, message, answers.Handlers()), 0);
  }
  /// Sends one message and waits for its final answer.
  Parameters Ask(const char* function, const Parameters& message, std::string& kind) {
    Answers answers;
    Send(function, message, answers);
    EXPECT_TRUE(answers.WaitFinal()) << function;
    return answers.Final(&kind);
  }
  /// The key of a block prepared at `port` with the given "inputs" flows (JSON array, or empty for none).
  uint32_t Prepare(const char* port, const std::string& flows = std::string()) {
    Parameters message = FromJson(flows.empty() ? "{}" : R"({"inputs": )" + flows + "}");
    message.WriteString("port", port);
    std::string kind;
    const Parameters answer = Ask("zemInternalPrepareExecute", message, kind);
    uint32_t key = 0;
    EXPECT_EQ(kind, "success");
    EXPECT_GE(answer.ReadUint32("key", key), 0);
    return key;
  }
  /// The server's node id as the engine writes it into a forward request.
  HX::Binary WrittenId() {
    HX::BinaryWriter writer;
    writer.WriteNodeId(server_);
    return writer.CreateBinary();
  }

 private:
  GraphRun run_;
  HX::NodeId server_;
};

Parameters WithKey(uint32_t key, const std::string& json) {
  Parameters message = FromJson(json);
  message.WriteUint32("key", key);
  return message;
}

Parameters ExecuteMessage(uint32_t key, const char* function, uint32_t version) {
  Parameters message = WithKey(key, R"({"port": "t.call"})");
  message.WriteString("function", function);
  message.WriteUint32("version", version);
  return message;
}

Parameters SendOutput(uint32_t key, const char* from, const std::string& more, const char* to = "x.call.value") {
  Parameters message = WithKey(key, "{" + more + "}");
  Parameters path = FromJson("{}");
  path.WriteString("from", from);
  path.WriteString("to", to);
  message.WriteParameters("path", path);
  return message;
}

int32_t ZEMErrorCode(const Parameters& error) {
  int32_t code = 0;
  error.ReadInt32("errorCode", code);
  return code;
}

const char* const kInputFlow = R"([{"from": "s.success.value", "to": "t.call.value"}])";

TEST(DirectData, ABlockRunsOnceItsLastAnnouncedInputArrivesAndKeepsItsOutputsHere) {
  Server server;
  const uint32_t key = server.Prepare("t.call", kInputFlow);
  Answers executed;
  server.Send("zemInternalExecuteBlock", ExecuteMessage(key, "twice", 1), executed);
  // Messages keep their order: once a later one is answered, the block call was handled and still waits.
  std::string kind;
  const Parameters refused = server.Ask("zemInternalReceiveInputData",
                                        WithKey(key, R"({"from": "s.success.other", "to": "t.call.value"})"), kind);
  EXPECT_EQ(kind, "error");
  EXPECT_EQ(ZEMErrorCode(refused), 2);
  EXPECT_EQ(executed.FinalCount(), 0u);

  const Parameters received =
      server.Ask("zemInternalReceiveInputData",
                 WithKey(key, R"({"from": "s.success.value", "to": "t.call.value", "data": {"value": 21}})"), kind);
  EXPECT_EQ(kind, "success");
  EXPECT_TRUE(received.IsEmpty());
  ASSERT_TRUE(executed.WaitFinal());
  executed.Final(&kind);
  EXPECT_EQ(kind, "success");
  EXPECT_TRUE(executed.Final().IsEmpty()) << "the block's output stays on its node";

  // The flow is filled: the same data again is refused.
  server.Ask("zemInternalReceiveInputData",
             WithKey(key, R"({"from": "s.success.value", "to": "t.call.value", "data": {"value": 1}})"), kind);
  EXPECT_EQ(kind, "error");

  const Parameters output = server.Ask(
      "zemInternalSendOutputData", SendOutput(key, "t.success.value", R"("toEngine": true, "release": true)"), kind);
  EXPECT_EQ(kind, "success");
  EXPECT_TRUE(output == FromJson(R"({"from": "t.success.value", "to": "x.call.value", "data": {"value": 42}})"));

  // Released: the key names nothing any more, in every step.
  const Parameters gone =
      server.Ask("zemInternalSendOutputData", SendOutput(key, "t.success.value", R"("toEngine": true)"), kind);
  EXPECT_EQ(kind, "error");
  EXPECT_EQ(ZEMErrorCode(gone), 1);
  EXPECT_EQ(ZEMErrorCode(server.Ask("zemInternalExecuteBlock", ExecuteMessage(key, "twice", 1), kind)), 4);
  EXPECT_NE(server.Prepare("t.call"), key) << "keys are never given twice";
}

TEST(DirectData, ProgressOutputsAreReadNewestFirstAndForwardedToTheTargetNode) {
  Server server;
  const uint32_t source = server.Prepare("s.call");
  std::string kind;
  Answers executed;
  server.Send("zemInternalExecuteBlock", ExecuteMessage(source, "steps", 1), executed);
  ASSERT_TRUE(executed.WaitFinal());
  EXPECT_EQ(executed.Progress().size(), 2u);
  for (const auto& progress : executed.Progress()) EXPECT_TRUE(progress.IsEmpty());

  // The target block waits for the progress value, which the source's node forwards to it.
  const uint32_t target = server.Prepare("t.call", R"([{"from": "s.progress.step", "to": "t.call.value"}])");
  Answers targetRun;
  server.Send("zemInternalExecuteBlock", ExecuteMessage(target, "twice", 1), targetRun);
  Parameters forward = SendOutput(source, "s.progress.step", "", "t.call.value");
  Parameters to = FromJson("{}");
  to.WriteUint32("key", target);
  to.WriteBuffer("nodeId", server.WrittenId());
  forward.WriteParameters("to", to);
  const Parameters forwarded = server.Ask("zemInternalSendOutputData", forward, kind);
  EXPECT_EQ(kind, "success");
  EXPECT_TRUE(forwarded.IsEmpty());
  ASSERT_TRUE(targetRun.WaitFinal());
  targetRun.Final(&kind);
  EXPECT_EQ(kind, "success");
  const Parameters doubled =
      server.Ask("zemInternalSendOutputData", SendOutput(target, "t.success.value", R"("toEngine": true)"), kind);
  EXPECT_TRUE(doubled == FromJson(R"({"from": "t.success.value", "to": "x.call.value", "data": {"value": 4}})"))
      << "the newest progress (step 2) travelled";
}

TEST(DirectData, AnArrayMapBlockWithoutInputDataStillGetsItsInputs) {
  Server server;
  const uint32_t key = server.Prepare("m.call");
  Parameters message = ExecuteMessage(key, "zemInternalArrayMap", 1);
  message.WriteParameters("definition", VELUnicodeString("ZEMExecGraphBlock"), Testing::BlockFromJson(R"(
      {"id": "m", "type": "ArrayMap", "implementation": {
        "blocks": [{"id": "a", "type": "Logical", "implementation": {"mode": "joinAll"}}],
        "controlFlows": [{"from": "m.call.in", "to": "a.call"}, {"from": "a.success", "to": "m.success"}]}})"));
  std::string kind;
  server.Ask("zemInternalExecuteBlock", message, kind);
  EXPECT_EQ(kind, "success") << "an absent input array maps to nothing";
  const Parameters output =
      server.Ask("zemInternalSendOutputData", SendOutput(key, "m.success.state", R"("toEngine": true)"), kind);
  VELUnicodeString text;
  output.Stringify(text);
  EXPECT_EQ(text.ToUTF8(), R"({"data":{"state":[]},"from":"m.success.state","to":"x.call.value"})")
      << "the map's answer is kept here";
}

TEST(DirectData, EveryFailedStepIsAnsweredWithItsNumber) {
  Server server;
  const uint32_t plain = server.Prepare("t.call");
  struct Case {
    const char* what;
    const char* function;
    Parameters message;
    int32_t code;
  };
  const Case cases[] = {
      {"a flow item without its to-port", "zemInternalPrepareExecute",
       FromJson(R"({"port": "t.call", "inputs": [{"from": "s.success.value"}]})"), 3},
      {"an unknown key", "zemInternalReceiveInputData",
       WithKey(plain + 1000, R"({"from": "s.success.value", "to": "t.call.value"})"), 2},
      {"version 0: nothing to run", "zemInternalExecuteBlock", ExecuteMessage(plain, "twice", 0), 4},
      {"a graph function without its definition", "zemInternalExecuteBlock",
       ExecuteMessage(plain, "zemExecutionGraphFunction", 1), 4},
      {"no success output yet", "zemInternalSendOutputData",
       SendOutput(plain, "t.success.value", R"("toEngine": true)"), 1},
      {"neither a target nor the engine nor a release", "zemInternalSendOutputData",
       SendOutput(plain, "t.success.value", ""), 1},
  };
  for (const auto& c : cases) {
    std::string kind;
    const Parameters error = server.Ask(c.function, c.message, kind);
    EXPECT_EQ(kind, "error") << c.what;
    EXPECT_EQ(ZEMErrorCode(error), c.code) << c.what;
    std::string text;
    error.ReadString("error", text);
    EXPECT_EQ(text, "Fatal unknown error during one of Direct Data steps") << c.what;
  }
}

TEST(DirectData, ABlockCallThatWaitedIsAnsweredWhenItsRunFails) {
  Server server;
  const uint32_t key = server.Prepare("t.call", kInputFlow);
  Answers executed;
  server.Send("zemInternalExecuteBlock", ExecuteMessage(key, "twice", 0), executed);
  std::string kind;
  server.Ask("zemInternalReceiveInputData",
             WithKey(key, R"({"from": "s.success.value", "to": "t.call.value", "data": {"value": 1}})"), kind);
  EXPECT_EQ(kind, "success") << "the input itself was delivered";
  ASSERT_TRUE(executed.WaitFinal());
  const Parameters error = executed.Final(&kind);
  EXPECT_EQ(kind, "error");
  EXPECT_EQ(ZEMErrorCode(error), 4);
  EXPECT_EQ(executed.FinalCount(), 1u);
}

}  // namespace
}  // namespace ZEM::ExecutionGraph
