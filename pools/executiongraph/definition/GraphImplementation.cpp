#include "pools/executiongraph/definition/GraphImplementation.h"

#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

const std::vector<ControlPort> kNoPorts;

std::string KeyText(const ControlPort& port) { return port.ShortText(); }

void ReadSwitches(const Parameters& events, ProgressSwitches& switches) {
  events.ReadBool("flowIn", switches.flowIn);
  events.ReadBool("flowOut", switches.flowOut);
  events.ReadBool("notPluggedProgress", switches.notPluggedProgress);
  events.ReadBool("select", switches.select);
  events.ReadBool("timestamp", switches.timestamp);
}

// "<graph>.progress.data" at the start of a target, "data" being a whole name, loses its "data".
std::string NormaliseTarget(const std::string& to, const std::string& graphId) {
  for (const char* kind : {".progress", ".error"}) {
    const std::string prefix = graphId + kind;
    const std::string withData = prefix + ".data";
    if (to.rfind(withData, 0) == 0 && (to.size() == withData.size() || to[withData.size()] == '.')) {
      return prefix + to.substr(withData.size());
    }
  }
  return to;
}

}  // namespace

GraphImplementation::GraphImplementation(Block& owner, ErrorCollector* errors)
    : BlockImplementation(owner, errors, "Graph") {
  selectors_.emplace(kLocalSelector, Selector::Local(errors));
}

GraphImplementation::~GraphImplementation() = default;

bool GraphImplementation::ReadDefinition(const Parameters& implementation) {
  if (!ReadBlocks(implementation)) return false;
  if (!ReadControlFlows(implementation)) return false;
  if (!ReadDataFlows(implementation)) return false;
  if (!ReadSelectors(implementation)) return false;
  implementation.ReadString("nodeIdSelector", nodeIdSelector_);
  if (!ReadSettings(implementation)) return false;
  const bool complete = !blocks_.empty() && !bySource_.empty() && !Id().empty();
  if (!context_.Check(complete, "Graph", "Missing block(s), control flow(s) or id")) return false;
  return CheckReferences() && CheckPlugsAndSelectors();
}

bool GraphImplementation::ReadBlocks(const Parameters& implementation) {
  std::vector<std::unique_ptr<Parameters>> items;
  if (implementation.ReadParametersArray("blocks", U("ZEMExecGraphBlock"), items) < 0) return true;
  bool ok = true;
  for (const auto& item : items) {
    auto block = std::make_unique<Block>(context_.Errors(), owner_.Depth() + 1);
    ok = block->Read(*item) && ok;
    // A block bearing the graph's own id would make the graph call itself.
    const bool fresh = block->Id() != Id() && blocks_.count(block->Id()) == 0;
    ok = context_.Check(fresh, "blocks", "An id appears twice") && ok;
    if (fresh) {
      blockIndex_.emplace(block->Id(), block.get());
      blocks_.emplace(block->Id(), std::move(block));
    }
  }
  return ok;
}

bool GraphImplementation::ReadControlFlows(const Parameters& implementation) {
  std::vector<std::unique_ptr<Parameters>> items;
  if (implementation.ReadParametersArray("controlFlows", U("ZEMExecGraphFlow"), items) < 0) return true;
  bool ok = true;
  for (const auto& item : items) {
    Flow flow;
    ok = flow.Read(context_, *item) && ok;
    auto from = ControlPort::Parse(flow.from);
    auto to = ControlPort::Parse(flow.to);
    const bool known = from.Kind() != PortKind::Unknown && to.Kind() != PortKind::Unknown;
    ok = context_.Check(known, "controlFlows", "Unknwon port name") && ok;
    if (!known) continue;
    bySource_[from].push_back(to);
    byTarget_[to].push_back(from);
  }
  for (const auto& [source, targets] : bySource_) targetIndex_.emplace(source.Text(), &targets);
  BuildReach();
  return ok;
}

bool GraphImplementation::ReadDataFlows(const Parameters& implementation) {
  std::vector<std::unique_ptr<Parameters>> items;
  if (implementation.ReadParametersArray("dataFlows", U("ZEMExecGraphFlow"), items) < 0) return true;
  bool ok = true;
  for (const auto& item : items) {
    Flow flow;
    ok = flow.Read(context_, *item) && ok;
    const std::string to = NormaliseTarget(flow.to, Id());
    Endpoint source{ControlPort::Parse(flow.from), flow.from};
    Endpoint target{ControlPort::Parse(to), to};
    const bool known = source.port.Kind() != PortKind::Unknown && target.port.Kind() != PortKind::Unknown;
    ok = context_.Check(known, "dataFlow", "Unknwon port name") && ok;
    if (!known) continue;
    dataBySource_[KeyText(source.port)].push_back({source, target});
    dataByTarget_[KeyText(target.port)].push_back({target, source});
  }
  return ok;
}

void GraphImplementation::CollectSelectorBlocks(Selector& selector) const {
  for (const auto& [id, block] : blocks_) {
    if (block->Implementation() == nullptr || block->GetNodeIdSelector() != selector.Id()) continue;
    const size_t flows = CountFlowsInto(block->CallPort());
    if (flows != 0) selector.AddBlock(block->CallPort(), flows);
  }
}

bool GraphImplementation::ReadSelectors(const Parameters& implementation) {
  std::vector<std::unique_ptr<Parameters>> items;
  if (implementation.ReadParametersArray("nodeIdSelectors", U("ZEMExecGraphSelector"), items) < 0) return true;
  bool ok = true;
  for (const auto& item : items) {
    auto selector = std::make_unique<Selector>(context_.Errors());
    ok = selector->Read(*item) && ok;
    CollectSelectorBlocks(*selector);
    const bool fresh = selectors_.count(selector->Id()) == 0;
    ok = context_.Check(fresh, "nodeIdSelectors", "An id appears twice") && ok;
    if (fresh) selectors_.emplace(selector->Id(), std::move(selector));
  }
  return ok;
}

bool GraphImplementation::ReadSettings(const Parameters& implementation) {
  bool ok = true;
  bool topLevel = false;
  Parameters events = implementation.CreateEmptyParameters();
  if (implementation.ReadParameters("progressEvents", U("ZEMExecGraphProgressEvents"), events) >= 0 &&
      !events.IsEmpty()) {
    ReadSwitches(events, progress_);
    topLevel = true;
  }
  Parameters settings = implementation.CreateEmptyParameters();
  if (implementation.ReadParameters("runtimeSettings", U("ZEMExecGraphRuntimeSettings"), settings) < 0) return ok;
  settings.ReadBool("directData", directData_);
  settings.ReadBool("multipleCall", multipleCall_);
  if (settings.Exists("defaultTimeout")) settings.ReadUint32("defaultTimeout", defaultTimeout_);
  Parameters inner = implementation.CreateEmptyParameters();
  if (settings.ReadParameters("progressEvents", U("ZEMExecGraphProgressEvents"), inner) >= 0 && !inner.IsEmpty()) {
    ReadSwitches(inner, progress_);
    ok = context_.Check(!topLevel, "progressEvents", "Appearing twice, outside runtimeSettings is deprecated");
  }
  return ok;
}

bool GraphImplementation::CheckReferences() {
  bool ok = true;
  for (const auto& [source, targets] : bySource_) {
    ok = context_.Check(IsKnownBlock(source.Block()), "Graph",
                        "Unknown block " + source.Block() + " referenced in control flow(s)") &&
         ok;
    for (const auto& target : targets) {
      ok = context_.Check(IsKnownBlock(target.Block()), "Graph",
                          "Unknown block " + target.Block() + " referenced in control flow(s)") &&
           ok;
    }
  }
  if (!ok) return false;
  for (const auto& [key, records] : dataBySource_) {
    const std::string block = records.front().near.port.Block();
    ok = context_.Check(IsKnownBlock(block), "Graph", "Unknown block " + block + " referenced in data flow(s)") && ok;
    for (const auto& record : records) {
      for (const auto* end : {&record.near.port, &record.far.port}) {
        ok = context_.Check(IsKnownBlock(end->Block()), "Graph",
                            "Unknown block " + end->Block() + " referenced in data flow(s)") &&
             ok;
      }
      const bool intoLocalData = record.far.port.Block() == Id() && record.far.port.Kind() == PortKind::LocalData;
      ok = context_.Check(!intoLocalData, "Graph", "The localData cannot be referenced as \"to\" of a data flow") && ok;
    }
  }
  return ok;
}

bool GraphImplementation::CheckPlugsAndSelectors() {
  bool plugged = HasControlFlowFrom(ControlPort(Id(), PortKind::Call));
  if (owner_.Type() == BlockType::ArrayMap)
    plugged = plugged || HasControlFlowFrom(ControlPort(Id(), PortKind::Call, {"in"}));
  if (!context_.Check(plugged, "Graph", "Unplugged " + Id() + " Call")) return false;
  bool ok = true;
  for (const auto& [id, block] : blocks_) {
    if (block->Implementation() == nullptr) continue;
    const auto& selector = block->GetNodeIdSelector();
    ok = context_.Check(selector.empty() || selectors_.count(selector) != 0, "Graph", "Unknown " + id + " selector") &&
         ok;
  }
  return ok;
}

namespace {

using Bits = std::vector<uint64_t>;

bool TestAndSet(Bits& bits, uint32_t index) {
  uint64_t& word = bits[index / 64];
  const uint64_t mask = uint64_t{1} << (index % 64);
  const bool was = (word & mask) != 0;
  word |= mask;
  return was;
}

void Merge(Bits& into, const Bits& from) {
  for (size_t i = 0; i < into.size(); ++i) into[i] |= from[i];
}

}  // namespace

void GraphImplementation::BuildReach() {
  for (const auto& [source, targets] : bySource_) {
    exitIndex_[KeyText(source)].insert(source);
    for (const auto& target : targets) exitIndex_[KeyText(target)].insert(target);
  }
  // Intern the ports of the control flows, in text order, and their keys.
  std::vector<const ControlPort*> ports;
  std::map<ControlPort, uint32_t> ids;
  for (const auto& [key, set] : exitIndex_) {
    for (const auto& port : set) ids.emplace(port, 0);
  }
  for (auto& [port, id] : ids) {
    id = static_cast<uint32_t>(ports.size());
    ports.push_back(&port);
  }
  const size_t words = (ports.size() + 63) / 64;
  std::vector<std::vector<uint32_t>> targetsOf(ports.size());
  for (const auto& [source, targets] : bySource_) {
    for (const auto& target : targets) targetsOf[ids.at(source)].push_back(ids.at(target));
  }
  // The exits of each block (success, progress, error), each kind's ports in text order.
  std::unordered_map<std::string, std::vector<uint32_t>> exitsOf;
  for (const auto* port : ports) {
    if (port->Kind() != PortKind::Call || !blocks_.count(port->Block()) || exitsOf.count(port->Block())) continue;
    auto& exits = exitsOf[port->Block()];
    for (PortKind kind : {PortKind::Success, PortKind::Progress, PortKind::Error}) {
      auto index = exitIndex_.find(ControlPort(port->Block(), kind).ShortText());
      if (index == exitIndex_.end()) continue;
      for (const auto& exit : index->second) exits.push_back(ids.at(exit));
    }
  }
  // Per port: its block's number, and for a call port of a block of the table, that block's exits.
  std::unordered_map<std::string, uint32_t> blockNumbers;
  std::vector<uint32_t> blockOf(ports.size());
  std::vector<const std::vector<uint32_t>*> exitsAt(ports.size(), nullptr);
  for (size_t i = 0; i < ports.size(); ++i) {
    const ControlPort& port = *ports[i];
    blockOf[i] = blockNumbers.emplace(port.Block(), static_cast<uint32_t>(blockNumbers.size())).first->second;
    if (port.Kind() != PortKind::Call) continue;
    auto exits = exitsOf.find(port.Block());
    if (exits != exitsOf.end()) exitsAt[i] = &exits->second;
  }
  std::vector<Bits> reach(ports.size());
  std::vector<bool> hasReach(ports.size(), false);
  // The walk of each source is an explicit stack that visits in the order of the recursive definition, so a long
  // chain needs no deep stack.
  struct Step {
    enum Kind { Visit, Union, Expand } kind;
    uint32_t port;
  };
  std::vector<Step> stack;
  for (const auto& [source, targets] : bySource_) {
    const uint32_t from = ids.at(source);
    reach[from].assign(words, 0);
    hasReach[from] = true;
    Bits& set = reach[from];
    const auto& direct = targetsOf[from];
    for (auto it = direct.rbegin(); it != direct.rend(); ++it) stack.push_back({Step::Visit, *it});
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      if (step.kind == Step::Union) {
        if (step.port != from) Merge(set, reach[step.port]);
        continue;
      }
      if (step.kind == Step::Expand) {
        const auto& next = targetsOf[step.port];
        for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back({Step::Visit, *it});
        continue;
      }
      if (TestAndSet(set, step.port)) continue;
      const auto* exits = exitsAt[step.port];  // Null unless a call port of a block of the table.
      if (exits == nullptr || blockOf[step.port] == blockOf[from]) continue;
      for (auto it = exits->rbegin(); it != exits->rend(); ++it) {
        stack.push_back({hasReach[*it] ? Step::Union : Step::Expand, *it});
      }
    }
  }
  for (const auto& [source, targets] : bySource_) {
    for (const auto& target : targets) {
      if (target.Kind() != PortKind::Call || !blocks_.count(target.Block())) continue;
      const uint32_t into = ids.at(target);
      if (!hasReach[into]) {
        reach[into].assign(words, 0);
        hasReach[into] = true;
      }
      for (uint32_t exit : exitsOf[target.Block()]) {
        if (hasReach[exit] && exit != into) Merge(reach[into], reach[exit]);
      }
    }
  }
  // From ports to keys: the question is whether a port of a given block and kind is reached.
  std::vector<uint32_t> keyOf(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    keyOf[i] = reachKeyIds_.emplace(KeyText(*ports[i]), static_cast<uint32_t>(reachKeyIds_.size())).first->second;
  }
  const size_t keyWords = (reachKeyIds_.size() + 63) / 64;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (!hasReach[i]) continue;
    Bits keys(keyWords, 0);
    for (size_t w = 0; w < words; ++w) {
      for (uint64_t bits = reach[i][w]; bits != 0; bits &= bits - 1) {
        TestAndSet(keys, keyOf[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))]);
      }
    }
    reachPortIds_.emplace(ports[i]->Text(), static_cast<uint32_t>(reach_.size()));
    reach_.push_back(std::move(keys));
  }
}

const Block* GraphImplementation::FindBlock(const std::string& id) const {
  auto it = blockIndex_.find(id);
  return it == blockIndex_.end() ? nullptr : it->second;
}

const std::vector<ControlPort>& GraphImplementation::TargetsOf(const ControlPort& source) const {
  auto it = targetIndex_.find(source.Text());
  return it == targetIndex_.end() ? kNoPorts : *it->second;
}

size_t GraphImplementation::CountFlowsInto(const ControlPort& target) const {
  auto it = byTarget_.find(target);
  return it == byTarget_.end() ? 0 : it->second.size();
}

const std::vector<FlowRecord>* GraphImplementation::DataFlowsFrom(const ControlPort& key) const {
  auto it = dataBySource_.find(key.ShortView());
  return it == dataBySource_.end() ? nullptr : &it->second;
}

const std::vector<FlowRecord>* GraphImplementation::DataFlowsInto(const ControlPort& key) const {
  auto it = dataByTarget_.find(key.ShortView());
  return it == dataByTarget_.end() ? nullptr : &it->second;
}

bool GraphImplementation::IsReachable(const ControlPort& from, const ControlPort& to) const {
  auto port = reachPortIds_.find(from.Text());
  if (port == reachPortIds_.end()) return false;
  auto key = reachKeyIds_.find(std::string(to.ShortView()));
  if (key == reachKeyIds_.end()) return false;
  return (reach_[port->second][key->second / 64] >> (key->second % 64)) & 1;
}

}  // namespace ZEM::ExecutionGraph
