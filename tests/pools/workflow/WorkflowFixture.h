// Nodes of the fixture pools, and a caller that runs workflow commands and records what they answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "HX/Criterion.h"
#include "HX/Library.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Morvane.h"

namespace wf {

/// Every answer of one command call, in order, as "success|<json>" or "error|<json>", and its end.
class CommandAnswers {
 public:
  long Add(const char* kind, const ZEM::Parameters& set) {
    VELUnicodeString text;
    set.Stringify(text);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(kind) + "|" + text.ToUTF8());
    changed_.notify_all();
    return S_OK;
  }
  long Terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    changed_.notify_all();
    return S_OK;
  }
  /// True once the command has ended, within the deadline.
  bool WaitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return terminated_; });
  }
  bool WaitForLines(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool Ended() {
    std::lock_guard lock(mutex_);
    return terminated_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool terminated_ = false;
};

/// A root on the shipped root and the fixture root, with a server of WfServe, a ZEMWorkflow node and a caller.
struct Workflows : ::testing::Test {
  Workflows() {
    setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    context.SetErrorSink([this](HX::StringView domain, HX::StringView text) {
      std::lock_guard lock(publishedMutex);
      published.push_back(domain.ToString() + "|" + text.ToString());
    });
    root = std::make_unique<ZEM::Commands>(
        context, VELUnicodeString(MORVANE_SHIPPED_ROOT ":" MORVANE_SOURCE_DIR "/tests/pools/workflow/root"));
    server = root->CreateNode("WfServe");
    engine = root->CreateNode("ZEMWorkflow");
    client = root->CreateNode("WfClient");
    plugin = HX::Library::CreateLibrary("WfPlugin");
  }
  ~Workflows() override { AnswerHeld(); }

  void SetUp() override {
    ASSERT_NE(server, nullptr);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(plugin, nullptr);
  }

  ZEM::Parameters Set() { return client->CreateParameters(); }

  /// Runs ZEMWorkflowCmd with a command definition holding `script` and the input `dataIn`.
  ZEM::Request RunScript(const std::string& script, const ZEM::Parameters& dataIn, CommandAnswers& answers) {
    ZEM::Parameters begin = Set();
    begin.WriteString("definition", "{\"implementation\": {\"workflow\": " + script + "}}");
    ZEM::Parameters command = Set();
    command.WriteParameters("dataIn", dataIn);
    return Send("ZEMWorkflow", "ZEMWorkflowCmd", begin, command, answers);
  }

  ZEM::Request Send(const char* pool, const char* name, const ZEM::Parameters& begin, const ZEM::Parameters& command,
                    CommandAnswers& answers) {
    HX::NodeId target;
    EXPECT_EQ(client->Select(pool, target, HX::Criterion::Timeout(5)), S_OK);
    ZEM::Request request = client->CreateRequest(
        target, name, 1, [&answers](const ZEM::Parameters& p) { return answers.Add("success", p); });
    request.OnErrorCallback([&answers](const ZEM::Parameters& p) { return answers.Add("error", p); });
    request.OnTerminateCallback([&answers] { return answers.Terminate(); });
    EXPECT_EQ(request.Send(begin, command, Set()), S_OK);
    return request;
  }

  /// The calls that the "hold" function keeps, and how many of them were interrupted.
  std::pair<size_t, size_t> Held() {
    size_t count = 0, interrupted = 0;
    reinterpret_cast<void (*)(size_t&, size_t&)>(plugin->GetSymbolPtr("wfHeld"))(count, interrupted);
    return {count, interrupted};
  }
  /// True once `count` calls are held and `interrupted` of them interrupted, within the deadline.
  bool WaitForHeld(size_t count, size_t interrupted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto [c, i] = Held();
      if (c == count && i == interrupted) return true;
      std::this_thread::yield();
    }
    return false;
  }
  void AnswerHeld() {
    if (!plugin) return;
    ZEM::Parameters answer = Set();
    answer.WriteString("late", "yes");
    reinterpret_cast<void (*)(const ZEM::Parameters&)>(plugin->GetSymbolPtr("wfAnswerHeld"))(answer);
  }
  bool WasPublished(const std::string& part) {
    std::lock_guard lock(publishedMutex);
    for (const auto& line : published) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  HX::Context context;
  std::mutex publishedMutex;
  std::vector<std::string> published;
  std::unique_ptr<ZEM::Commands> root;
  ZEM::Node* server = nullptr;
  ZEM::Node* engine = nullptr;
  ZEM::Node* client = nullptr;
  std::unique_ptr<HX::Library> plugin;
};

}  // namespace wf
