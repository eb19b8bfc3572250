// ZEM::NodeCaller: the calling side of a node, selecting nodes and calling their functions, remotely or in process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HX/Criterion.h"
#include "HX/Interruption.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "ZEM/Export.h"
#include "parameters/KeptSet.h"
#include "runtime/call/AnswerHandlers.h"
#include "runtime/node/CallExecution.h"
#include "runtime/node/NodeFacts.h"

namespace ZEM {

class AnswerWriter;
class CallArguments;
class Channel;
class DeclarativeFunctionDefinition;
class NodeCallableTables;
class NodeRecordState;
class Parameters;
class Types;

/// Held by its node, which it reaches through `Host`. Calls come from any thread; an in-process call runs on the
/// calling thread, which is the node's compute thread.
class ZEM_INTERNAL NodeCaller {
 public:
  /// What the caller needs of its node.
  class Host : public NodeFacts {
   public:
    /// The guid of a new remote call, and of a new in-process one; the two never collide.
    virtual uint64_t NextGuid() = 0;
    virtual uint64_t NextLocalGuid() = 0;
    /// Runs a function call as the node serves one.
    virtual long ExecuteCall(CallExecution run) = 0;

   protected:
    ~Host() = default;
  };

  NodeCaller(Host& host, NodeRecordState& record, AnswerWriter& answers, const NodeCallableTables& tables);
  NodeCaller(const NodeCaller&) = delete;
  NodeCaller& operator=(const NodeCaller&) = delete;

  /// Sends a call to `target`; with `wait`, returns once its final answer has been handled.
  long Call(bool wait, const HX::NodeId& target, const std::string& name, int version, const CallArguments& inputs,
            AnswerHandlers handlers, HX::Interruption* interruption, bool debug);
  long Select(const std::string& pool, HX::NodeId& target, const HX::Criterion* criterion,
              const HX::ChannelInfos* infos);
  long SelectMyself(HX::NodeId& target, const HX::ChannelInfos* infos);
  /// Calls a function that this node serves, in this process, as if it came on `caller`.
  long CallLocalFunction(const std::string& name, int version, const Parameters& inputs, const AnswerHandlers& handlers,
                         const Channel& caller, bool debug);
  long CallLocalFunctionDefinition(const std::string& name, int version,
                                   std::shared_ptr<const DeclarativeFunctionDefinition> definition,
                                   const Parameters& inputs, const AnswerHandlers& handlers, const Channel& caller,
                                   bool debug);

 private:
  Host& host_;
  NodeRecordState& record_;
  AnswerWriter& answers_;
  const NodeCallableTables& tables_;  // compute thread only
  KeptSet answerSet_;                 // compute thread only: what the answers of this node's calls are read into
};

}  // namespace ZEM
