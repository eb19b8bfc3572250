// What a run asks of the debugger attached to it. The debugger (debugger/Debugger.h) implements it and drives the
// engine, so that the engine and the blocks include no debugger.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ZEM {
class Parameters;
}

namespace ZEM::ExecutionGraph {

class Block;

class RunDebugger {
 public:
  virtual ~RunDebugger() = default;

  /// Asked before every block start; true holds the start back. `onUnbreak` is told the block that was held, which
  /// need not be the one starting now (starts that waited for a node may come first).
  virtual bool ShouldBreakBefore(const Block& block, const std::function<void()>& onBreak,
                                 const std::function<void(const Block& held)>& onUnbreak) = 0;
  virtual long HandleRequest(const Parameters& request) = 0;
  virtual void BreakAll() = 0;
  /// Registers the debug session of the graph that `block` runs for `execution`; false when it has one already.
  virtual bool AddNestedSession(uint32_t execution, const Block& block, uint32_t debugId) = 0;
  virtual void DropNestedSession(uint32_t execution, const std::string& blockId) = 0;
  /// Moves the replacement input data into `data`; false when none is set.
  virtual bool TakeReplacementData(Parameters& data) = 0;
  /// Writes the configuration that a nested graph's debugger starts from.
  virtual void WriteNestedConfig(Parameters& config) = 0;

  // What the debug client asked to be told of.
  virtual bool BlockDebugCall() const = 0;
  virtual bool ProgressEvents() const = 0;
  virtual bool RunState() const = 0;
  virtual bool BlockState() const = 0;
  virtual bool ConnectionState() const = 0;
};

}  // namespace ZEM::ExecutionGraph
