// A block of a graph: its definition, its typed implementation and its local data.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZEM/Parameters.h"
#include "pools/executiongraph/definition/ControlPort.h"
#include "pools/executiongraph/definition/DefinitionContext.h"
#include "pools/executiongraph/definition/LocalData.h"

namespace HX {
class NodeId;
class ChannelInfos;
}  // namespace HX

namespace ZEM {
class Node;
class Channel;
class ErrorCollector;
}  // namespace ZEM

namespace ZEM::ExecutionGraph {

class Block;
class ExecutionContext;
class NodeConnections;
struct Selection;

enum class BlockType : uint32_t { None = 0, ExecutionGraph, Function, Logical, ArrayMap, CustomImpl };

/// Definitions nest no deeper than this (graphs in graphs); deeper ones are refused like any unreadable block.
inline constexpr int kMaxDefinitionDepth = 64;

/// Receives each answer of a block call with the exit port it belongs to.
using AnswerHandler = std::function<long(const ControlPort& port, const Parameters& data)>;
/// Receives a block's own failure: the port, the data concerned and a text.
using FailureHandler = std::function<long(const ControlPort& port, const Parameters& data, const std::string& text)>;

/// What a node selection for one block call needs and gives.
struct SelectRequest {
  Node* node = nullptr;
  NodeConnections* connections = nullptr;
  uint64_t engineInstance = 0;
  const HX::ChannelInfos* infos = nullptr;
  // Results.
  Selection* selection = nullptr;
  std::string* nodeName = nullptr;
};

/// Everything one call of a block is made with.
struct BlockCall {
  Node* node = nullptr;
  bool directData = false;
  ControlPort port;  // The port the block is called on.
  const Parameters* inputs = nullptr;
  ExecutionContext* context = nullptr;
  const Selection* selection = nullptr;  // The node selected for the call.
  Channel* channel = nullptr;            // The engine's answer channel.
  const AnswerHandler* onAnswer = nullptr;
  const FailureHandler* onError = nullptr;
};

/// The abstract base of the five block kinds; owned by its block.
class ZEM_INTERNAL BlockImplementation {
 public:
  BlockImplementation(Block& owner, ErrorCollector* errors, std::string kind)
      : context_(std::move(kind), errors), owner_(owner) {}
  virtual ~BlockImplementation() = default;

  /// Reads and checks the block's "implementation" object; false when it is unusable (errors are collected).
  virtual bool ReadDefinition(const Parameters& implementation) = 0;
  /// True only for a Logical block of mode waitAll.
  virtual bool IsWaitAll() const { return false; }
  /// The node selector the block runs with ("_" for the engine's node).
  virtual const std::string& GetNodeIdSelector() const = 0;
  /// Selects the node for a call: 0 selected, 1 wait for a free instance, negative failure.
  virtual long SelectNode(const SelectRequest& request) const = 0;
  /// Runs one call of the block; answers come through `call.onAnswer`.
  virtual long Execute(const BlockCall& call) const = 0;

  Block& Owner() const { return owner_; }
  const DefinitionContext& Context() const { return context_; }

 protected:
  DefinitionContext context_;
  Block& owner_;
};

class ZEM_INTERNAL Block {
 public:
  Block(ErrorCollector* errors, int depth = 0);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  /// Reads a "ZEMExecGraphBlock" definition; true when the block can run.
  bool Read(const Parameters& definition);

  const std::string& Id() const { return id_; }
  const std::string& DisplayName() const { return displayName_; }
  BlockType Type() const { return type_; }
  /// "<displayName> (<id>)", or "whose id is <id>" without a displayName.
  std::string Description() const;
  bool IsGraph() const { return type_ == BlockType::ExecutionGraph || type_ == BlockType::ArrayMap; }

  const Parameters* StoredDefinition() const { return definition_.get(); }
  const BlockImplementation* Implementation() const { return implementation_.get(); }
  const LocalData& GetLocalData() const { return localData_; }
  /// Writes the local data bound to `kind` into `target`; false when the block has no local data port.
  bool ApplyLocalData(Parameters& target, PortKind kind) const { return localData_.Apply(target, kind); }

  bool IsWaitAll() const { return implementation_ && implementation_->IsWaitAll(); }
  const std::string& GetNodeIdSelector() const;
  long SelectNode(const SelectRequest& request) const;
  long Execute(const BlockCall& call) const;

  ControlPort CallPort() const { return ControlPort(id_, PortKind::Call); }
  ControlPort SuccessPort() const { return ControlPort(id_, PortKind::Success); }
  ControlPort ErrorPort() const { return ControlPort(id_, PortKind::Error); }
  ControlPort ProgressPort() const { return ControlPort(id_, PortKind::Progress); }

  int Depth() const { return depth_; }
  ErrorCollector* Errors() const { return context_.Errors(); }

 private:
  DefinitionContext context_;
  int depth_;
  std::unique_ptr<Parameters> definition_;
  std::string displayName_;
  std::string id_;
  BlockType type_ = BlockType::None;
  std::unique_ptr<BlockImplementation> implementation_;
  LocalData localData_;
};

/// The implementation class of a block type (a graph for ExecutionGraph and ArrayMap); null for None. Defined beside
/// the kinds (blocks/BlockKinds.cpp): the block knows none of its implementation classes.
ZEM_INTERNAL std::unique_ptr<BlockImplementation> MakeBlockImplementation(BlockType type, Block& owner,
                                                                          ErrorCollector* errors);

/// One item of "controlFlows" or "dataFlows".
struct ZEM_INTERNAL Flow {
  std::string from;
  std::string to;

  /// Reads "from" and "to"; both must be non-empty.
  bool Read(const DefinitionContext& context, const Parameters& item);
};

}  // namespace ZEM::ExecutionGraph
