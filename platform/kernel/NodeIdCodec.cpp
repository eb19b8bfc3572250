// BinaryWriter::WriteNodeId and BinaryReader::ReadNodeId: node ids carried inside messages.
#include "HX/BinaryReader.h"
#include "HX/BinaryWriter.h"
#include "HX/Node.h"
#include "platform/kernel/Access.h"
#include "platform/kernel/NodeCore.h"
#include "platform/kernel/Selection.h"

namespace HX {
namespace {

// A written id: this mark, then 0 for an id that is not selected, or 1 followed by the pool, the selected node's
// address (empty while the selection looks for one), the criterion (identifier, hypervisor rule, timeout, queuing)
// and the infos as JSON text.
constexpr uint32_t kNodeIdMark = 0x4E444931;  // "1IDN" read little-endian

}  // namespace

long BinaryWriter::WriteNodeId(const NodeId& id) {
  auto selection = kernel::Access::State(id)->Current();
  WriteUint32(kNodeIdMark);
  if (!selection) {
    WriteUint8(0);
    return S_OK;
  }
  const Criterion& criterion = selection->GetCriterion();
  WriteUint8(1);
  WriteString(selection->Pool());
  WriteString(selection->TargetAddress());
  WriteString(criterion.GetIdentifier());
  WriteUint8(static_cast<uint8_t>(criterion.GetHypervisor()));
  WriteDouble(criterion.GetTimeout());
  WriteBool(criterion.IsQueuing());
  WriteString(selection->Infos().ToJSON());
  return S_OK;
}

long BinaryReader::ReadNodeId(Node& node, NodeId& out) {
  uint64_t start = Tell();
  auto fail = [&] {
    Seek(start);
    return E_FAIL;
  };
  uint32_t mark = 0;
  uint8_t selected = 0;
  if (FAILED(ReadUint32(mark)) || mark != kNodeIdMark || FAILED(ReadUint8(selected)) || selected > 1) return fail();
  if (selected == 0) {
    out = NodeId();
    return S_OK;
  }
  std::string pool, address, identifier, infosText;
  uint8_t hypervisor = 0;
  double timeout = -1;
  bool queuing = true;
  if (FAILED(ReadString(pool)) || FAILED(ReadString(address)) || FAILED(ReadString(identifier)) ||
      FAILED(ReadUint8(hypervisor)) || hypervisor > 3 || FAILED(ReadDouble(timeout)) || FAILED(ReadBool(queuing)) ||
      FAILED(ReadString(infosText))) {
    return fail();
  }
  ChannelInfos infos;
  if (FAILED(ChannelInfos::FromJSON(infosText, infos))) return fail();

  Criterion criterion;
  switch (static_cast<Criterion::Hypervisor>(hypervisor)) {
    case Criterion::Hypervisor::Any:
      criterion = identifier.empty() ? Criterion() : Criterion::Identifier(identifier);
      break;
    case Criterion::Hypervisor::Prefer:
      criterion = Criterion::PreferMyHypervisor();
      break;
    case Criterion::Hypervisor::Only:
      criterion = Criterion::OnlyMyHypervisor();
      break;
    case Criterion::Hypervisor::Not:
      criterion = Criterion::NotMyHypervisor();
      break;
  }
  criterion = criterion.WithTimeout(timeout);
  if (!queuing) criterion = criterion.WithoutQueuing();

  auto& core = kernel::Access::Core(node);
  out = NodeId();
  auto& state = *kernel::Access::State(out);
  if (!address.empty()) return core->SelectAddress(state, address, pool, infos);
  return core->Select(state, pool, criterion, infos);
}

}  // namespace HX
