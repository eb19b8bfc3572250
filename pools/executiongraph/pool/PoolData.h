// The pool data of ZEMExecutionGraph: the debug sessions of the graphs running here, and the blocks prepared here
// for Direct Data. One object serves every node of the pool library, so each entry remembers its node and counts as
// unknown elsewhere; ids and keys come from counters and are never given twice.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ZEM/Parameters.h"
#include "pools/executiongraph/debugger/DebugSessions.h"
#include "pools/executiongraph/engine/BlockRuntime.h"

namespace ZEM {
class Channel;
class Node;
}  // namespace ZEM

namespace ZEM::ExecutionGraph {

class Debugger;
class Engine;

/// The serving node's record of one block prepared for Direct Data.
struct RemoteBlockExecution {
  ControlPort port;
  InputTable inputs;
  std::unique_ptr<Parameters> localData;
  std::unique_ptr<Parameters> successOutput;
  std::unique_ptr<Parameters> errorOutput;
  std::vector<Parameters> progressOutputs;
  std::string function;
  uint32_t version = 0;
  std::unique_ptr<Parameters> definition;
  std::string definitionType;
  std::map<std::string, Channel> channels;  // The waiting "zemInternalExecuteBlock" call, per "block.kind".
  bool multipleCall = false;
};

class ZEM_INTERNAL PoolData {
 public:
  PoolData();
  ~PoolData();
  PoolData(const PoolData&) = delete;
  PoolData& operator=(const PoolData&) = delete;

  /// A new record for `node`; its key.
  uint32_t CreateRemoteExecution(Node& node);
  /// The record of `key` made for `node`, or null. A record is used on its node's compute thread only.
  std::shared_ptr<RemoteBlockExecution> FindRemoteExecution(Node& node, uint32_t key);
  /// 0 when deleted, 1 when already released, E_FAIL for a key never given (or given to another node).
  long ReleaseRemoteExecution(Node& node, uint32_t key);

  /// Registers a debugged run; the debug id.
  uint32_t RegisterEngine(Debugger& debugger, Node& node, const std::shared_ptr<Engine>& engine);
  void UnregisterEngine(uint32_t debugId);
  /// Hands a request to the run named by its "debugId" on `node`; E_FAIL when there is none.
  long RouteDebugRequest(Node& node, const Parameters& request);

 private:
  struct Record {
    Node* node;
    std::shared_ptr<RemoteBlockExecution> execution;  // Null once released.
  };

  std::shared_ptr<DebugSessions> sessions_ = std::make_shared<DebugSessions>();
  std::mutex executionsLock_;
  std::map<uint32_t, Record> executions_;  // guarded by executionsLock_
  uint32_t nextKey_ = 0;                   // guarded by executionsLock_
};

}  // namespace ZEM::ExecutionGraph
