#include "GraphRun.h"

#include <cstdlib>
#include <thread>

#include "GraphJson.h"

namespace ZEM::ExecutionGraph::Testing {

Callbacks Answers::Handlers() {
  OnSuccess success = [this](const Parameters& p) { return Add("success", p); };
  OnError error = [this](const Parameters& p) { return Add("error", p); };
  OnProgress progress = [this](const Parameters& p) { return Add("progress", p); };
  return Callbacks(success, error, progress);
}

long Answers::Add(const char* kind, const Parameters& answer) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(kind, answer);
  changed_.notify_all();
  return S_OK;
}

bool Answers::WaitFinal(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] {
    for (const auto& [kind, answer] : answers_) {
      if (kind != "progress") return true;
    }
    return false;
  });
}

size_t Answers::FinalCount(std::chrono::milliseconds settle) {
  if (settle.count() > 0) std::this_thread::sleep_for(settle);
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [kind, answer] : answers_) count += kind != "progress";
  return count;
}

std::vector<std::pair<std::string, Parameters>> Answers::All() {
  std::lock_guard lock(mutex_);
  return answers_;
}

Parameters Answers::Final(std::string* kind) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, answer] : answers_) {
    if (k == "progress") continue;
    if (kind != nullptr) *kind = k;
    return answer;
  }
  if (kind != nullptr) kind->clear();
  return NewSet();
}

std::vector<Parameters> Answers::Progress() {
  std::lock_guard lock(mutex_);
  std::vector<Parameters> progress;
  for (const auto& [kind, answer] : answers_) {
    if (kind == "progress") progress.push_back(answer);
  }
  return progress;
}

GraphRun::GraphRun() {
  setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  root_ = std::make_unique<Commands>(context_, VELUnicodeString(MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR
                                                                                   "/tests/pools/executiongraph/root"));
  client_ = root_->CreateNode(VELUnicodeString("EgClient"));
  if (client_ != nullptr) client_->SelectMyself(self_);
}

GraphRun::~GraphRun() { root_.reset(); }

Node& GraphRun::AddServer() { return *root_->CreateNode(VELUnicodeString("EgServe")); }

long GraphRun::Run(const std::string& graph, const std::string& inputs, Answers& answers,
                   const std::string& debugConfig, HX::Interruption* interruption) {
  Parameters arguments = client_->CreateParameters();
  arguments.WriteParameters("definition", VELUnicodeString("ZEMExecGraphBlock"), FromJson(graph));
  arguments.WriteParameters("inputs", FromJson(inputs));
  if (!debugConfig.empty()) arguments.WriteParameters("debugConfig", FromJson(debugConfig));
  const VELUnicodeString name("zemExecutionGraphFunction");
  if (interruption != nullptr) {
    return client_->Call(self_, name, 1, arguments, answers.Handlers(), *interruption);
  }
  return client_->Call(self_, name, 1, arguments, answers.Handlers());
}

long GraphRun::Call(const char* function, const std::string& inputs, Answers& answers) {
  return client_->Call(self_, VELUnicodeString(function), 1, FromJson(inputs), answers.Handlers());
}

int32_t ErrorCode(const Parameters& error) {
  int32_t code = 0;
  error.ReadInt32("code", code);
  return code;
}

std::string Description(const Parameters& error) {
  std::string text;
  error.ReadString("description", text);
  return text;
}

}  // namespace ZEM::ExecutionGraph::Testing
