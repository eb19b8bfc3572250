#include "pools/executiongraph/definition/Selector.h"

namespace ZEM::ExecutionGraph {

std::unique_ptr<Selector> Selector::Local(ErrorCollector* errors) {
  auto selector = std::make_unique<Selector>(errors);
  selector->id_ = kLocalSelector;
  selector->pool_ = "MySelf";
  return selector;
}

bool Selector::Read(const Parameters& item) {
  item.ReadString("id", id_);
  item.ReadString("pool", pool_);
  item.ReadString("identifier", identifier_);
  item.ReadString("displayName", displayName_);
  item.ReadBool("noQueuing", noQueuing_);
  item.ReadBool("onlyMyHypervisor", onlyMyHypervisor_);
  item.ReadBool("notMyHypervisor", notMyHypervisor_);
  item.ReadBool("preferMyHypervisor", preferMyHypervisor_);
  uint32_t timeout = 0;
  if (item.Exists("timeout") && item.ReadUint32("timeout", timeout) >= 0) timeout_ = static_cast<int32_t>(timeout);
  if (item.Exists("maxInstanceCount")) item.ReadUint32("maxInstanceCount", maxInstanceCount_);
  const bool valid = !id_.empty() && id_ != kLocalSelector && !pool_.empty() && maxInstanceCount_ != 0;
  return context_->Check(valid, "Missing id or pool, or invalid value for maxInstanceCount");
}

void Selector::AddBlock(const ControlPort& callPort, size_t incomingFlows) {
  blocks_.push_back(callPort);
  incomingCalls_ += static_cast<uint32_t>(incomingFlows);
}

}  // namespace ZEM::ExecutionGraph

#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "ZEM/Node.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

long Selector::Select(Node& caller, HX::NodeId& node, const HX::ChannelInfos& infos) const {
  std::optional<HX::Criterion> criterion;
  if (!identifier_.empty()) {
    criterion = HX::Criterion::Identifier(HX::StringView(identifier_));
  } else if (onlyMyHypervisor_) {
    criterion = HX::Criterion::OnlyMyHypervisor();
  } else if (notMyHypervisor_) {
    criterion = HX::Criterion::NotMyHypervisor();
  } else if (preferMyHypervisor_) {
    criterion = HX::Criterion::PreferMyHypervisor();
  }
  if (timeout_ >= 0) {
    const double seconds = timeout_;
    criterion = criterion ? criterion->WithTimeout(seconds) : HX::Criterion::Timeout(seconds);
  }
  if (noQueuing_) criterion = criterion ? criterion->WithoutQueuing() : HX::Criterion::NoQueuing();
  if (!criterion) return caller.Select(U(pool_), node, infos);
  return caller.Select(U(pool_), node, *criterion, infos);
}

}  // namespace ZEM::ExecutionGraph
