// A root object over the shipped root and a temporary one holding pool Calc, a server node of Calc (which imports
// the introspection pool) and a client node that calls it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "HX/Criterion.h"
#include "HX/Files.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Morvane.h"
#include "runtime/request/RequestRegistry.h"
#include "runtime/request/RequestSender.h"
#include "tests/support/TempFolder.h"

namespace introspection {

/// A fresh installation root, removed at the end.
using TempRoot = test_support::TempFolder;

inline constexpr const char* kCalcPool = R"({"grammarVersion": 2, "desc": "Calculator"})";

/// A function exposed as calc/add, whose texts and defaults need escaping in both document forms.
inline constexpr const char* kAddFunction = R"({
  "grammarVersion": 3,
  "desc": "Adds \"two\" numbers:\nthe second defaults to 5",
  "implementation": {"name": "library", "version": 2, "settings": {"library": "Morvane"}},
  "RESTExposition": {"path": "calc/add", "HTTPMethod": "GET"},
  "onCall": {
    "in": {"parameters": [
      {"label": "a", "basic": "int32", "desc": "first"},
      {"label": "b", "basic": "int32", "desc": "second", "optional": {"default_value": "5"}},
      {"label": "note", "basic": "string", "desc": "a: note", "optional": {"default_value": "say \"hi\"\n"}},
      {"label": "blob", "basic": "buffer", "desc": "bytes", "optional": {"isOptional": true}},
      {"label": "where", "type": "Point", "desc": "a point"},
      {"label": "path", "typeArray": "Point", "desc": "points", "optional": {"isOptional": true}}
    ]},
    "out": {"parameters": [{"label": "sum", "basic": "int32", "desc": "the sum"}]}
  }
})";

inline constexpr const char* kPointType = R"({
  "grammarVersion": 2,
  "category": "Geometry",
  "desc": "A point",
  "definition": [{"label": "x", "basic": "double", "desc": "x"}, {"label": "y", "basic": "double", "desc": "y"}]
})";

/// What one function call received: its final answer and how many progress answers came before.
struct Outcome {
  std::string kind;  // "success", "error", or "none" when nothing came within the deadline
  ZEM::Parameters set;
  std::string text;
  size_t progress = 0;
};

/// Runs command `name` of `target` from `client` with `inputs` as its Do step; its success answers once it has ended.
inline std::vector<ZEM::Parameters> RunCommand(ZEM::Node& client, const HX::NodeId& target, const char* name,
                                               int version, const ZEM::Parameters& inputs) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<ZEM::Parameters> answers;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  ZEM::Request request = client.CreateRequest(target, name, version, [state](const ZEM::Parameters& answer) {
    std::lock_guard lock(state->mutex);
    state->answers.push_back(answer);
    return 0L;
  });
  request.OnTerminateCallback([state]() {
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->done.notify_all();
    return 0L;
  });
  const ZEM::Parameters empty = client.CreateParameters();
  EXPECT_EQ(request.Send(empty, inputs, empty), S_OK) << name;
  std::unique_lock lock(state->mutex);
  EXPECT_TRUE(state->done.wait_for(lock, std::chrono::seconds(10), [&] { return state->finished; })) << name;
  return state->answers;
}

/// The "name" of each set in the array `key` of `type` in `set`, in order.
inline std::vector<std::string> NamesIn(const ZEM::Parameters& set, const char* key, const char* type) {
  std::vector<ZEM::Parameters> sets;
  set.ReadParametersArray(key, type, sets);
  std::vector<std::string> names;
  for (const ZEM::Parameters& one : sets) {
    std::string name;
    one.ReadString("name", name);
    names.push_back(name);
  }
  return names;
}

struct Fixture : ::testing::Test {
  /// The root object over the shipped root and `root`, once Calc's files are written.
  std::unique_ptr<ZEM::Commands> MakeRoot() {
    root.Write("resources/ZEMDeployedCommands/Calc/Calc.json", kCalcPool);
    root.Write("resources/ZEMDeployedCommands/Calc/add_v1.json", kAddFunction);
    root.Write("resources/ZEMDeployedTypes/Point.json", kPointType);
    return std::make_unique<ZEM::Commands>(context,
                                           VELUnicodeString(std::string(MORVANE_SHIPPED_ROOT) + ":" + root.Path()));
  }

  void SetUp() override {
    ASSERT_NE(server, nullptr);
    ASSERT_NE(clientNode, nullptr);
    ASSERT_EQ(client.Select("Calc", target, HX::Criterion::Timeout(5)), S_OK);
  }

  /// Calls a function of the server and waits for its final answer.
  Outcome Call(const char* name, int version, const ZEM::Parameters& inputs) {
    struct State {
      explicit State(ZEM::Parameters empty) : outcome{"none", std::move(empty), "", 0} {}
      std::mutex mutex;
      std::condition_variable done;
      Outcome outcome;
      bool finished = false;
    };
    auto state = std::make_shared<State>(client.CreateParameters());
    auto final = [state](const char* kind) {
      return [state, kind](const ZEM::Parameters& answer) {
        VELUnicodeString text;
        answer.Stringify(text);
        std::lock_guard lock(state->mutex);
        state->outcome.kind = kind;
        state->outcome.set = answer;
        state->outcome.text = text.ToUTF8();
        state->finished = true;
        state->done.notify_all();
        return 0L;
      };
    };
    ZEM::OnSuccess success = final("success");
    ZEM::OnError error = final("error");
    ZEM::OnProgress progress = [state](const ZEM::Parameters&) {
      std::lock_guard lock(state->mutex);
      ++state->outcome.progress;
      return 0L;
    };
    EXPECT_EQ(client.Call(target, name, version, inputs, ZEM::Callbacks(success, error, progress)), S_OK) << name;
    std::unique_lock lock(state->mutex);
    state->done.wait_for(lock, std::chrono::seconds(10), [&] { return state->finished; });
    return state->outcome;
  }

  /// Runs a command of the server with `inputs` as its Do step; its success answers once it has ended.
  std::vector<ZEM::Parameters> RunCommand(const char* name, int version, const ZEM::Parameters& inputs) {
    return introspection::RunCommand(client, target, name, version, inputs);
  }

  /// The command requests that the server has sent and that still wait for an end. A call answered first makes sure
  /// that the server has handled every answer that reached it before.
  size_t PendingRequestsOfServer() {
    ZEM::Parameters echo = client.CreateParameters();
    echo.WriteString("msg", "m");
    EXPECT_EQ(Call("zemEcho", 2, echo).kind, "success");
    return ZEM::RequestsOf(*server).Size();
  }

  /// The form of calc/add renamed f version 2, as an upload sends it.
  ZEM::Parameters UploadForm() {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteStringArray("pools", {"Calc"});
    const Outcome listed = Call("zemGetFunctions", 3, inputs);
    std::vector<ZEM::Parameters> functions;
    listed.set.ReadParametersArray("functions", "ZEMDeclarativeFunctionDefinitionV3", functions);
    EXPECT_THAT(functions, ::testing::SizeIs(1)) << listed.text;
    ZEM::Parameters form = functions.empty() ? client.CreateParameters() : functions[0];
    form.WriteString("name", "f");
    form.WriteUint32("version", 2);
    return form;
  }

  /// The names of the functions uploaded to the server.
  std::vector<std::string> UploadedNames() {
    const Outcome active = Call("zemGetActiveFunctions", 1, client.CreateParameters());
    return NamesIn(active.set, "uploadedFunctions", "ZEMDeclarativeFunctionDefinition");
  }

  /// The OpenAPI document of calc/add in one form.
  std::string Document(const char* function, const char* pool = "Calc", const char* name = "add", int version = 1) {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteString("pool", pool);
    inputs.WriteString("function", name);
    inputs.WriteInt32("version", version);
    const Outcome outcome = Call(function, 1, inputs);
    EXPECT_EQ(outcome.kind, "success") << outcome.text;
    std::string text;
    outcome.set.ReadString("function", text);
    return text;
  }

  TempRoot root;
  HX::Context context;
  std::unique_ptr<ZEM::Commands> commands = MakeRoot();
  ZEM::Node* server = commands->CreateNode("Calc");
  ZEM::Node* clientNode = commands->CreateNode("CalcClient");
  ZEM::Node& client = *clientNode;
  HX::NodeId target;
};

}  // namespace introspection
