// A graph: blocks joined by control and data flows, with its selectors and runtime settings. Read once, then
// shared unchanged by every run.
#pragma once

#include "ZEM/Export.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pools/executiongraph/definition/Block.h"
#include "pools/executiongraph/definition/Selector.h"

namespace ZEM::ExecutionGraph {

/// A port together with the text it was parsed from.
struct Endpoint {
  ControlPort port;
  std::string text;
};

/// One data flow, as seen from one end: `near` is the end the table is keyed by.
struct FlowRecord {
  Endpoint near;
  Endpoint far;
};

struct ProgressSwitches {
  bool flowIn = false;
  bool flowOut = false;
  bool notPluggedProgress = false;
  bool select = false;
  bool timestamp = false;
};

class ZEM_INTERNAL GraphImplementation final : public BlockImplementation {
 public:
  GraphImplementation(Block& owner, ErrorCollector* errors);
  ~GraphImplementation() override;

  bool ReadDefinition(const Parameters& implementation) override;
  const std::string& GetNodeIdSelector() const override { return nodeIdSelector_; }
  long SelectNode(const SelectRequest& request) const override;
  long Execute(const BlockCall& call) const override;

  const std::string& Id() const { return owner_.Id(); }
  const Block& GraphBlock() const { return owner_; }
  /// The block of `id`, or null.
  const Block* FindBlock(const std::string& id) const;
  const std::map<std::string, std::unique_ptr<Block>>& Blocks() const { return blocks_; }

  bool HasControlFlowFrom(const ControlPort& source) const { return targetIndex_.count(source.Text()) != 0; }
  /// The targets of `source`, in definition order (empty when none).
  const std::vector<ControlPort>& TargetsOf(const ControlPort& source) const;
  const std::map<ControlPort, std::vector<ControlPort>>& ControlFlowsByTarget() const { return byTarget_; }
  /// Number of control flows that end exactly at `target`.
  size_t CountFlowsInto(const ControlPort& target) const;

  /// Data flows whose source (or target) has the block and kind of `key`; null when none.
  const std::vector<FlowRecord>* DataFlowsFrom(const ControlPort& key) const;
  const std::vector<FlowRecord>* DataFlowsInto(const ControlPort& key) const;

  /// True when a port with the block and kind of `to` is reachable through control flows from `from`.
  bool IsReachable(const ControlPort& from, const ControlPort& to) const;

  const std::map<std::string, std::unique_ptr<Selector>>& Selectors() const { return selectors_; }
  const ProgressSwitches& Progress() const { return progress_; }
  bool DirectData() const { return directData_; }
  bool MultipleCall() const { return multipleCall_; }
  uint32_t DefaultTimeout() const { return defaultTimeout_; }

  ControlPort LocalDataPort() const { return ControlPort(Id(), PortKind::LocalData); }

 private:
  bool ReadBlocks(const Parameters& implementation);
  bool ReadControlFlows(const Parameters& implementation);
  bool ReadDataFlows(const Parameters& implementation);
  bool ReadSelectors(const Parameters& implementation);
  /// Gives `selector` the blocks that use it, with the number of control flows into their call ports.
  void CollectSelectorBlocks(Selector& selector) const;
  bool ReadSettings(const Parameters& implementation);
  bool CheckReferences();
  bool CheckPlugsAndSelectors();
  void BuildReach();
  bool IsKnownBlock(const std::string& id) const { return id == Id() || blocks_.count(id) != 0; }

  std::string nodeIdSelector_;
  std::map<std::string, std::unique_ptr<Block>> blocks_;
  // Hashed views of the two tables that every port event consults.
  std::unordered_map<std::string, const Block*> blockIndex_;
  std::unordered_map<std::string, const std::vector<ControlPort>*> targetIndex_;
  std::map<ControlPort, std::vector<ControlPort>> bySource_;
  std::map<ControlPort, std::vector<ControlPort>> byTarget_;
  std::map<std::string, std::set<ControlPort>, std::less<>> exitIndex_;  // "block.kind" -> ports of control flows.
  // Reach: for each port of a control flow, the port keys ("block.kind") reachable from it, as bits over interned
  // keys, so that a long chain costs bits rather than sets of strings.
  std::unordered_map<std::string, uint32_t> reachPortIds_;  // Port text -> index into reach_.
  std::unordered_map<std::string, uint32_t> reachKeyIds_;   // "block.kind" -> bit.
  std::vector<std::vector<uint64_t>> reach_;
  std::map<std::string, std::vector<FlowRecord>, std::less<>> dataBySource_;  // "block.kind" of the source.
  std::map<std::string, std::vector<FlowRecord>, std::less<>> dataByTarget_;
  std::map<std::string, std::unique_ptr<Selector>> selectors_;
  ProgressSwitches progress_;
  bool directData_ = false;
  bool multipleCall_ = false;
  uint32_t defaultTimeout_ = 60;
};

}  // namespace ZEM::ExecutionGraph
