// The debugger of one graph run: breakpoints, a general break, stepping, replacement input data, debug events, and
// the forwarding of requests to the debug sessions of nested graphs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZEM/Parameters.h"
#include "pools/executiongraph/engine/RunDebugger.h"

namespace ZEM::ExecutionGraph {

class Block;
class Engine;
class DebugSessions;

enum class DebugState : uint32_t { Running = 0, Break = 1, StepOver = 2, StepInto = 3 };

class Debugger : public RunDebugger {
 public:
  /// Reads a "debugConfig".
  explicit Debugger(const Parameters& config);
  ~Debugger() override;
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  void SetRegistration(std::weak_ptr<DebugSessions> sessions, std::weak_ptr<Engine> engine, uint32_t debugId);
  uint32_t DebugId() const { return debugId_; }

  bool ShouldBreakBefore(const Block& block, const std::function<void()>& onBreak,
                         const std::function<void(const Block& held)>& onUnbreak) override;
  long HandleRequest(const Parameters& request) override;
  void BreakAll() override;
  void Continue();
  bool AddNestedSession(uint32_t execution, const Block& block, uint32_t debugId) override;
  void DropNestedSession(uint32_t execution, const std::string& blockId) override;
  bool TakeReplacementData(Parameters& data) override;
  void WriteNestedConfig(Parameters& config) override;

  bool BlockDebugCall() const override { return blockDebugCall_; }
  bool ProgressEvents() const override { return progressEvents_; }
  bool RunState() const override { return runState_; }
  bool BlockState() const override { return blockState_; }
  bool ConnectionState() const override { return connectionState_; }
  DebugState State() const { return state_; }

 private:
  struct NestedSession {
    const Block* block;
    uint32_t debugId;
  };

  // Every target of one port shares its execution: sessions are told apart by block as well.
  using SessionKey = std::pair<uint32_t, std::string>;
  long ForwardToNested(const SessionKey& key, const Parameters& request);
  void ForwardToAll(const Parameters& request);
  Parameters MakeRequest(const char* debugRequest) const;

  std::weak_ptr<DebugSessions> sessions_;  // The pool data's table, which may go first.
  std::weak_ptr<Engine> engine_;
  uint32_t debugId_ = 0;
  bool registered_ = false;
  DebugState state_ = DebugState::Running;
  std::map<SessionKey, NestedSession> nested_;
  const Block* held_ = nullptr;
  std::unique_ptr<Parameters> replacement_;
  std::unique_ptr<Parameters> blank_;  // An empty set on the registry of the configuration.
  std::vector<std::string> breakPoints_;
  bool blockDebugCall_ = false;
  bool progressEvents_ = false;
  bool runState_ = false;
  bool blockState_ = false;
  bool connectionState_ = false;
};

}  // namespace ZEM::ExecutionGraph
