// ZEM::FunctionFactoryHolder: one function's factory, made on its first call, and the instances it hands out.
#pragma once

#include "ZEM/Export.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ZEM {

class CallId;
class DeclarativeFunctionDefinition;
class ErrorCollector;
class FunctionFactory;
class FunctionInterface;
class Node;

/// Made per function of a node's table, per uploaded function and per in-process call of a definition object.
/// Running calls and their channels keep the holder (and through it the definition) alive by sharing it, so an
/// instance that answers late never outlives what it reads. Creating a holder loads nothing: the custom
/// implementation's library and the factory come with the first call.
class ZEM_INTERNAL FunctionFactoryHolder {
 public:
  /// Serves a definition that someone else keeps alive for longer than every user of the holder (a pool's).
  explicit FunctionFactoryHolder(const DeclarativeFunctionDefinition& definition);
  /// Shares the ownership of the definition (uploaded functions, in-process calls).
  explicit FunctionFactoryHolder(std::shared_ptr<const DeclarativeFunctionDefinition> definition);
  /// Gives the factory back to the custom implementation that made it.
  ~FunctionFactoryHolder();
  FunctionFactoryHolder(const FunctionFactoryHolder&) = delete;
  FunctionFactoryHolder& operator=(const FunctionFactoryHolder&) = delete;

  /// One instance for the call, making the factory first when there is none yet; null with texts. Any thread.
  FunctionInterface* CreateFunctionInstance(ErrorCollector& errors, Node& node, const CallId& call, bool debug);
  /// Gives an instance back with the flag it was made with: S_OK, or E_FAIL when it was not taken back.
  long DeleteFunctionInstance(FunctionInterface* instance, bool debug);
  /// Instances handed out and not given back.
  int32_t GetInUseCount() const { return inUse_.load(); }

  const DeclarativeFunctionDefinition& GetDefinition() const { return *definition_; }

 private:
  std::shared_ptr<const DeclarativeFunctionDefinition> definition_;
  std::mutex mutex_;  // serialises the making of the factory
  // Null until made, then fixed for the holder's life: a reload or an upload makes a new holder, never a new
  // factory in this one. Stored with release once the factory is whole, so a thread that loads it sees it made.
  std::atomic<FunctionFactory*> factory_{nullptr};  // given back through the custom implementation
  std::atomic<int32_t> inUse_{0};
};

}  // namespace ZEM
