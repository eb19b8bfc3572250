/*
 * Runs graphs on a client node and collects what comes back. GraphRun builds the root object and
 * the client, and Run or Call passes JSON turned into parameter sets together with the handlers of
 * an Answers object. The handlers append to a state behind a mutex and wake the waiting test. An
 * answer may arrive after the call has returned, so a test waits with WaitFinal or WaitProgress
 * before it reads.
 */
#include "GraphRun.h"

#include <cstdlib>
#include <thread>

#include "GraphJson.h"

namespace ZEM::ExecutionGraph::Testing {

Callbacks Answers::Handlers() {
  // Copies the shared pointer into each handler, so the state lives at least as long as the last
  // handler. kind points to a literal and needs no copy.
  auto add = [state = state_](const char* kind) {
    return [state, kind](const Parameters& answer) -> long {
      std::lock_guard lock(state->mutex);
      state->answers.emplace_back(kind, answer);
      state->changed.notify_all();
      return S_OK;
    };
  };
  return Callbacks(OnSuccess(add("success")), OnError(add("error")), OnProgress(add("progress")));
}

bool Answers::WaitFinal(std::chrono::milliseconds deadline) {
  std::unique_lock lock(state_->mutex);
  // The condition is checked before the first wait, so an answer that is already there returns at
  // once.
  return state_->changed.wait_for(lock, deadline, [&] {
    for (const auto& [kind, answer] : state_->answers) {
      if (kind != "progress") return true;
    }
    return false;
  });
}

size_t Answers::FinalCount(std::chrono::milliseconds settle) {
  // Sleeps before taking the lock, otherwise the handlers could not add a second answer meanwhile.
  if (settle.count() > 0) std::this_thread::sleep_for(settle);
  std::lock_guard lock(state_->mutex);
  size_t count = 0;
  for (const auto& [kind, answer] : state_->answers) count += kind != "progress";
  return count;
}

std::vector<std::pair<std::string, Parameters>> Answers::All() {
  std::lock_guard lock(state_->mutex);
  return state_->answers;
}

Parameters Answers::Final(std::string* kind) {
  std::lock_guard lock(state_->mutex);
  for (const auto& [k, answer] : state_->answers) {
    if (k == "progress") continue;
    if (kind != nullptr) *kind = k;
    return answer;
  }
  // Without a final answer the caller gets an empty set and an empty kind.
  if (kind != nullptr) kind->clear();
  return NewSet();
}

std::vector<Parameters> Answers::Progress() {
  std::lock_guard lock(state_->mutex);
  std::vector<Parameters> progress;
  for (const auto& [kind, answer] : state_->answers) {
    if (kind == "progress") progress.push_back(answer);
  }
  return progress;
}

bool Answers::WaitProgress(const std::string& text, std::chrono::milliseconds deadline) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, deadline, [&] {
    for (const auto& [kind, answer] : state_->answers) {
      if (kind == "progress" && Description(answer) == text) return true;
    }
    return false;
  });
}

GraphRun::GraphRun() {
  // Set before the root object is built, so that it is in place for whatever the root loads.
  setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  root_ = std::make_unique<Commands>(context_, VELUnicodeString(MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR
                                                                                   "/tests/pools/executiongraph/root"));
  client_ = root_->CreateNode(VELUnicodeString("EgClient"));
  if (client_ != nullptr) client_->SelectMyself(self_);
}

// Releases the root first, while self_ and the context still exist.
GraphRun::~GraphRun() { root_.reset(); }

Node& GraphRun::AddServer() { return *root_->CreateNode(VELUnicodeString("EgServe")); }

long GraphRun::Run(const std::string& graph, const std::string& inputs, Answers& answers,
                   const std::string& debugConfig, HX::Interruption* interruption) {
  Parameters arguments = client_->CreateParameters();
  arguments.WriteParameters("definition", VELUnicodeString("ZEMExecGraphBlock"), FromJson(graph));
  arguments.WriteParameters("inputs", FromJson(inputs));
  // Left out altogether when empty, so the function sees no debugConfig rather than an empty one.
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
