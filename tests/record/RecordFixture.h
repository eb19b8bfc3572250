// A root object whose records go to a folder of the test: pool RcServe records (it serves RtServe's callables and
// a few of its own), RtServe does not, and RtClient makes the calls.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HX/Criterion.h"
#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "tests/runtime/RuntimeFixture.h"

namespace record_test {

inline std::vector<std::string> Texts(const std::vector<VELUnicodeString>& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.ToUTF8());
  return out;
}

/// The graph of a record file: the blocks and flows of its function.
inline JSON::JIStream RecordedGraph(const JSON::JIStream& file) {
  return file.ReadObject("function").ReadObject("implementation").ReadObject("settings").ReadObject("implementation");
}

/// The control flows of a recorded graph, each as "from>to".
inline std::vector<std::string> ControlFlows(const JSON::JIStream& graph) {
  std::vector<std::string> flows;
  for (const auto& flow : graph.ReadObjects("controlFlows")) {
    flows.push_back(flow.ReadString("from") + ">" + flow.ReadString("to"));
  }
  return flows;
}

/// Runs a replay script under the stub host in `mode`; empty when Node.js is not there.
inline std::string Replay(const std::string& script, const std::string& mode, const std::string& folder) {
  if (std::system("node --version > /dev/null 2>&1") != 0) return {};
  const std::string out = folder + "/replay-" + mode + ".txt";
  const std::string command = "node '" MORVANE_SOURCE_DIR "/tests/record/replay/stub-host.js' '" + script + "' " +
                              mode + " > '" + out + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::string text;
  HX::readFile(out, text);
  return text;
}

struct Recording : ::testing::Test {
  std::string base = ::testing::TempDir() + "record-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  /// A root of definitions that a test writes.
  std::string deployed = base + "-deployed";
  std::unique_ptr<fixture::Runtime> runtime;
  ZEM::Node* client = nullptr;

  void SetUp() override {
    ASSERT_TRUE(HX::createDirectories(base));
    setenv("RWB_TLQ_TMP", base.c_str(), 1);
    Restart();
  }
  void TearDown() override {
    runtime.reset();
    HX::removePath(base);
    HX::removePath(deployed);
  }

  /// A new root object on the test roots and `extraRoot`, with one node of each pool.
  void Restart(const std::string& extraRoot = std::string()) {
    runtime.reset();
    setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    runtime = std::make_unique<fixture::Runtime>();
    std::string roots = MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR "/tests/runtime/root:" MORVANE_SOURCE_DIR
                                           "/tests/record/root";
    if (!extraRoot.empty()) roots += ":" + extraRoot;
    runtime->root = std::make_unique<ZEM::Commands>(runtime->context, VELUnicodeString(roots));
    runtime->Node("RcServe");
    runtime->Node("RtServe");
    client = &runtime->Node("RtClient");
  }

  /// Selects `pool` and calls echo on it once.
  void CallEcho(const char* pool, int32_t i = 7) {
    HX::NodeId target;
    ASSERT_EQ(client->Select(pool, target, HX::Criterion::Timeout(5)), S_OK) << pool;
    ZEM::Parameters inputs = client->CreateParameters();
    inputs.WriteInt32("i", i);
    inputs.WriteDouble("d", 2.5);
    inputs.WriteString("s", "sixteen chars ok");
    fixture::Answers answers;
    ASSERT_EQ(client->CallAndWait(target, "echo", 1, inputs, answers.Callbacks()), S_OK);
    ASSERT_THAT(answers.Events(), ::testing::ElementsAre(::testing::HasSubstr("success|")));
  }

  /// The folders made in the record folder so far.
  size_t FolderCount() const { return HX::Directory(base).size(); }
};

}  // namespace record_test
