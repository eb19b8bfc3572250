// Calls from a host node to functions and commands of a plug-in, through every implementation convention.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Library.h"

#include "HX/NodeId.h"
#include "HX/Result.h"
#include "TempRoot.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Commands.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "ZEM/Request.h"

namespace ZEM {
namespace {

constexpr const char* kPools = "resources/ZEMDeployedCommands/";

const char* kSignatures = R"("onCall": {
    "in": {"parameters": [{"label": "a", "desc": "a", "basic": "int32"}, {"label": "b", "desc": "b", "basic": "int32"}]},
    "out": {"parameters": [{"label": "sum", "desc": "sum", "basic": "int32"}]}},
  "progress": {"parameters": [{"label": "percent", "desc": "p", "basic": "int32"}]})";

std::string Function(const std::string& implementation) {
  return R"({"grammarVersion": 3, "desc": "d", "implementation": )" + implementation + ", " + kSignatures + "}";
}

std::string Command(const std::string& implementation) {
  const char* stage = R"({"in": {"type": "Parameters"}, "answers": {"type": "Parameters"}})";
  return R"({"grammarVersion": 2, "desc": "d", "implementation": )" + implementation +
         R"(, "onBeginParameters": {"in": {"parameters": [{"label": "who", "desc": "w", "basic": "string"}]},
                                    "answers": {"type": "Parameters"}},
            "onCommandParameters": )" +
         stage + R"(, "onEndParameters": )" + stage + "}";
}

// What one call received.
struct Answers {
  std::vector<int32_t> progress;
  int32_t sum = -1;
  std::string error;
};

template <class Entry>
Entry PluginEntry(const char* name) {
  static const std::unique_ptr<HX::Library> plugin = HX::Library::CreateLibrary(TestPlugin("repository_plugin"));
  return reinterpret_cast<Entry>(plugin->GetSymbolPtr(name));
}

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginEntry<void (*)()>("RepositoryPluginForgetEvents")();  // what an earlier test left in the plug-in
    const std::string plugin = TestPlugin("repository_plugin");
    root_.Write(std::string(kPools) + "Calc/Calc.json",
                R"({"grammarVersion": 2, "desc": "Arithmetic", "imports": [],
                    "implementation": {"library": ")" +
                    plugin + R"(", "version": 2}})");
    const auto write = [&](const std::string& file, const std::string& content) {
      root_.Write(std::string(kPools) + "Calc/" + file, content);
    };
    write("add_v1.json",
          Function(R"({"name": "library", "version": 2, "settings": {"library": ")" + plugin + R"("}})"));
    write("add_v2.json",
          Function(R"({"name": "library", "version": 1, "settings": {"release": ")" + plugin + R"("}})"));
    write("java_v1.json", Function(R"({"name": "java", "version": 1, "settings": {"javaClassPath": "a.B"}})"));
    write("lost_v1.json",
          Function(R"({"name": "library", "version": 2, "settings": {"library": "/nowhere/libx.so"}})"));
    write("sub_v1.json",
          Function(R"({"name": "library", "version": 2, "settings": {"library": ")" + plugin + R"("}})"));
    write("broken_v1.json",
          Function(R"({"name": "library", "version": 2, "settings": {"library": ")" + plugin + R"("}})"));
    write("count_v1.json", Command(R"({"library": ")" + plugin + R"(", "version": 2})"));
    write("count_v2.json", Command(R"({"library": ")" + plugin + R"("})"));
    write("hold_v1.json", Command(R"({"library": ")" + plugin + R"(", "version": 2})"));
    root_.Write("resources/ZEMCustomImplementations/calc_v1.json",
                R"({"library": ")" + plugin + R"(", "desc": "Sums scaled by a factor",
                    "definition": [{"label": "factor", "desc": "f", "basic": "int32"}],
                    "customImplProgress": {"parameters": [{"label": "percent", "desc": "p", "basic": "int32"}]}})");
    // Declares no progress of its own: the kind's progress signature admits the plug-in's progress answers.
    write("scaled_v1.json", R"({"grammarVersion": 3, "desc": "d",
        "implementation": {"name": "calc", "version": 1, "settings": {"factor": 10}},
        "onCall": {"in": {"parameters": [{"label": "a", "desc": "a", "basic": "int32"},
                                         {"label": "b", "desc": "b", "basic": "int32"}]},
                   "out": {"parameters": [{"label": "sum", "desc": "sum", "basic": "int32"}]}}})");
    root_.Write(std::string(kPools) + "Host/Host.json", R"({"grammarVersion": 2, "desc": "Caller", "imports": []})");

    commands_ =
        std::make_unique<Commands>(VELUnicodeString((root_.Path() + ":" + MORVANE_SOURCE_DIR + "/resources").c_str()));
    server_ = commands_->CreateNode("Calc");
    client_ = commands_->CreateNode("Host");
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    ASSERT_EQ(client_->Select("Calc", target_), S_OK);
  }

  void TearDown() override {
    if (client_) client_->Stop();
    if (server_) server_->Stop();
    if (commands_) commands_->WaitAll();
  }

  Answers Call(const char* name, int version, int32_t a = 2, int32_t b = 3) {
    Answers answers;
    Parameters inputs = client_->CreateParameters();
    inputs.WriteInt32("a", a);
    inputs.WriteInt32("b", b);
    client_->CallAndWait(target_, name, version, inputs,
                         Callbacks(OnSuccess([&](const Parameters& answer) {
                                     answer.ReadInt32("sum", answers.sum);
                                     return S_OK;
                                   }),
                                   OnError([&](const Parameters& error) {
                                     error.ReadString("error", answers.error);
                                     return S_OK;
                                   }),
                                   OnProgress([&](const Parameters& progress) {
                                     int32_t percent = -1;
                                     progress.ReadInt32("percent", percent);
                                     answers.progress.push_back(percent);
                                     return S_OK;
                                   })));
    return answers;
  }

  TempRoot root_;
  std::unique_ptr<Commands> commands_;
  Node* server_ = nullptr;
  Node* client_ = nullptr;
  HX::NodeId target_;
};

TEST_F(ServingTest, BothLibraryKindsServeACallWithProgress) {
  for (int version : {1, 2}) {
    const Answers answers = Call("add", version, 20, 22);
    EXPECT_EQ(answers.error, "") << version;
    EXPECT_EQ(answers.progress, std::vector<int32_t>{50}) << version;
    EXPECT_EQ(answers.sum, 42) << version;
  }
}

TEST_F(ServingTest, APlugInsOwnImplementationKindServesItsFunctions) {
  const Answers answers = Call("scaled", 1, 1, 2);
  EXPECT_EQ(answers.error, "");
  EXPECT_EQ(answers.progress, std::vector<int32_t>{50});
  EXPECT_EQ(answers.sum, 30);
}

TEST_F(ServingTest, EveryCallOfAFunctionWhoseKindMakesNoInstanceFails) {
  for (int round = 0; round < 2; ++round) {
    const Answers answers = Call("java", 1);
    EXPECT_EQ(answers.sum, -1);
    EXPECT_NE(answers.error.find("Unable to instantiate function <java_v1 (guid: "), std::string::npos)
        << answers.error;
    EXPECT_NE(answers.error.find("> from pool Calc"), std::string::npos) << answers.error;
  }
}

TEST_F(ServingTest, AFunctionLibraryThatCannotLoadIsReportedOnceByItsFactory) {
  const Answers first = Call("lost", 1);
  EXPECT_NE(first.error.find("Unable to load library /nowhere/libx.so at path "), std::string::npos) << first.error;
  EXPECT_NE(first.error.find("Unable to instantiate function <lost_v1"), std::string::npos) << first.error;
  // The kind tries its library once per factory: the second call says only that no instance came.
  const Answers second = Call("lost", 1);
  EXPECT_EQ(second.error.find("Unable to load library"), std::string::npos) << second.error;
  EXPECT_NE(second.error.find("Unable to instantiate function <lost_v1"), std::string::npos) << second.error;
}

TEST_F(ServingTest, MissingOrFailingEntryPointsAreNamed) {
  const std::string plugin = TestPlugin("repository_plugin");
  const Answers missing = Call("sub", 1);
  EXPECT_NE(missing.error.find(
                "Unable to retrieve exported symbols <CFI_Calc_sub1()> or <DFI_Calc_sub1()> in library " + plugin),
            std::string::npos)
      << missing.error;
  const Answers broken = Call("broken", 1);
  EXPECT_NE(broken.error.find("Error FunctionLibraryFactory2: null pointer returned by exported symbol "
                              "<createFunctionInstance()> from library " +
                              plugin),
            std::string::npos)
      << broken.error;
}

TEST_F(ServingTest, InputsThatDoNotFitNeverReachThePlugin) {
  Answers answers;
  Parameters inputs = client_->CreateParameters();
  inputs.WriteString("a", "two");
  client_->CallAndWait(target_, "add", 1, inputs, Callbacks(OnError([&](const Parameters& error) {
                         error.ReadString("error", answers.error);
                         return S_OK;
                       })));
  EXPECT_NE(answers.error.find("Function add_v1 has received an erroneous parameters:"), std::string::npos)
      << answers.error;
}

TEST_F(ServingTest, ACommandRunsItsThreeStepsWithThePoolsData) {
  for (int version : {1, 2}) {
    std::vector<std::string> steps;
    bool poolData = false;
    IterativeRequest request =
        client_->CreateIterativeRequest(target_, "count", version, [&](const Parameters& answer) {
          std::string step;
          int32_t count = -1;
          answer.ReadString("step", step);
          answer.ReadInt32("count", count);
          answer.ReadBool("poolData", poolData);
          steps.push_back(step + std::to_string(count));
          return S_OK;
        });
    Parameters begin = client_->CreateParameters();
    begin.WriteString("who", "me");
    EXPECT_EQ(request.BeginAndWait(begin), S_OK);
    EXPECT_EQ(request.SendAndWait(client_->CreateParameters()), S_OK);
    EXPECT_EQ(request.SendAndWait(client_->CreateParameters()), S_OK);
    EXPECT_EQ(request.EndAndWait(client_->CreateParameters()), S_OK);
    EXPECT_EQ(steps, (std::vector<std::string>{"begin0", "do1", "do2", "end2"})) << version;
    // Version 1 is handed the declaring pool's data; version 2 asks the node for it.
    EXPECT_TRUE(poolData) << version;
  }
}

TEST_F(ServingTest, RefusedBeginInputsAnswerTheCheckAndRunNoStep) {
  std::string error;
  int answers = 0;
  IterativeRequest request = client_->CreateIterativeRequest(target_, "count", 1, [&](const Parameters&) {
    ++answers;
    return S_OK;
  });
  request.OnErrorCallback([&](const Parameters& answer) {
    answer.ReadString("error", error);
    return S_OK;
  });
  Parameters begin = client_->CreateParameters();
  begin.WriteInt32("who", 7);
  request.BeginAndWait(begin);
  EXPECT_EQ(answers, 0);
  EXPECT_NE(error.find("who"), std::string::npos) << error;
}

// The plug-in's own controls, reached as the test's host would reach any library.
TEST_F(ServingTest, ACommandFinishesOnlyOnceTheChannelItKeptIsReleased) {
  std::mutex mutex;
  std::condition_variable changed;
  bool terminated = false;
  IterativeRequest request =
      client_->CreateIterativeRequest(target_, "hold", 1, [](const Parameters&) { return S_OK; });
  request.OnTerminateCallback([&] {
    std::lock_guard lock(mutex);
    terminated = true;
    changed.notify_all();
    return S_OK;
  });
  Parameters begin = client_->CreateParameters();
  begin.WriteString("who", "me");
  request.BeginAndWait(begin);
  // The end step's exchange lasts as long as its channel: a waiting end would wait for the release.
  request.End(client_->CreateParameters());
  ASSERT_TRUE(PluginEntry<bool (*)(const char*, int, int)>("RepositoryPluginWaitFor")("held", 1, 10000));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(terminated);  // cannot have finished: the end step's channel is still held
  }
  // Released on this thread, not the server's compute thread.
  ASSERT_TRUE(PluginEntry<bool (*)()>("RepositoryPluginReleaseHeldChannel")());
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return terminated; }));
}

TEST_F(ServingTest, ADisconnectedCallerEndsItsOpenCommand) {
  const auto waitFor = PluginEntry<bool (*)(const char*, int, int)>("RepositoryPluginWaitFor");
  IterativeRequest request =
      client_->CreateIterativeRequest(target_, "count", 1, [](const Parameters&) { return S_OK; });
  Parameters begin = client_->CreateParameters();
  begin.WriteString("who", "me");
  ASSERT_EQ(request.BeginAndWait(begin), S_OK);
  client_->Stop();
  EXPECT_TRUE(waitFor("disconnects", 1, 10000));
  EXPECT_TRUE(waitFor("automaticEnds", 1, 10000));
}

TEST_F(ServingTest, HooksRunImportedPoolsFirstForNodesAndTheOwnLibraryFirstForPeers) {
  const std::string plugin = TestPlugin("repository_plugin");
  for (const char* pool : {"Alpha", "Beta", "Gate"}) {
    const std::string imports = std::string(pool) == "Gate" ? R"([{"pool": "Alpha"}, {"pool": "Beta"}])" : "[]";
    root_.Write(std::string(kPools) + pool + "/" + pool + ".json",
                R"({"grammarVersion": 2, "desc": "d", "imports": )" + imports + R"(, "implementation": {"library": ")" +
                    plugin + R"(", "version": 2}})");
  }
  Node* gate = commands_->CreateNode("Gate");
  ASSERT_NE(gate, nullptr);
  // A refused peer: Beta's hook aborts after Alpha's failed, so the call never reaches Gate.
  HX::NodeId target;
  client_->Select("Gate", target);
  std::string error;
  Parameters inputs = client_->CreateParameters();
  client_->CallAndWait(target, "anything", 1, inputs, Callbacks(OnError([&](const Parameters& answer) {
                         answer.ReadString("error", error);
                         return S_OK;
                       })));
  char order[512] = {};
  EXPECT_TRUE(PluginEntry<bool (*)(const char*, char*, int)>("RepositoryPluginHookOrder")("connect Beta", order,
                                                                                          sizeof(order)));
  gate->Stop();
  // Alpha's failing created hook does not count: only the own result does, so the node started.
  EXPECT_TRUE(std::string(order).starts_with(
      "created Alpha;created Beta;created Gate;connect Gate;connect Alpha;connect Beta;"))
      << order;
  EXPECT_EQ(error.find("Unknown function"), std::string::npos) << error;
}

TEST_F(ServingTest, AVersionOneLibraryIsToldItsPoolAndCanRefusePeers) {
  root_.Write(std::string(kPools) + "Guarded/Guarded.json",
              R"({"grammarVersion": 2, "desc": "d", "imports": [], "implementation": {"library": ")" +
                  TestPlugin("repository_plugin") + R"(", "version": 1}})");
  root_.Write(std::string(kPools) + "Guarded/add_v1.json",
              Function(R"({"name": "library", "version": 2, "settings": {"library": ")" +
                       TestPlugin("repository_plugin") + R"("}})"));
  Node* guarded = commands_->CreateNode("Guarded");
  ASSERT_NE(guarded, nullptr);
  EXPECT_FALSE(guarded->IsStopped());
  HX::NodeId target;
  client_->Select("Guarded", target);
  bool answered = false;
  Parameters inputs = client_->CreateParameters();
  inputs.WriteInt32("a", 1);
  inputs.WriteInt32("b", 1);
  client_->CallAndWait(target, "add", 1, inputs, Callbacks(OnSuccess([&](const Parameters&) {
                         answered = true;
                         return S_OK;
                       })));
  char order[512] = {};
  EXPECT_TRUE(PluginEntry<bool (*)(const char*, char*, int)>("RepositoryPluginHookOrder")("v1 access Guarded", order,
                                                                                          sizeof(order)));
  EXPECT_NE(std::string(order).find("v1 created Guarded;"), std::string::npos) << order;
  EXPECT_FALSE(answered);  // the peer was refused before its call was delivered
  guarded->Stop();
}

}  // namespace
}  // namespace ZEM
