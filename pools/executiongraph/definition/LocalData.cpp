#include "pools/executiongraph/definition/LocalData.h"

#include <algorithm>

#include "pools/executiongraph/values/DottedPath.h"
#include "pools/executiongraph/values/JsonValue.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

bool LocalData::Read(const std::string& blockId, const Parameters& implementation, bool isGraph) {
  std::vector<std::unique_ptr<Parameters>> items;
  if (implementation.ReadParametersArray("localDataPorts", U("ZEMExecGraphLocalDataPort"), items) < 0) return true;
  for (const auto& item : items) {
    if (!context_.Check(item->Exists("id") && item->Exists("value"), "localDataPort", "Missing id or value")) {
      return false;
    }
    std::string id;
    std::string value;
    item->ReadString("id", id);
    item->ReadString("value", value);
    if (!context_.Check(!id.empty() && !value.empty() && value != "{}", "localDataPort", "Invalid empty id or value")) {
      return false;
    }
    if (isGraph && id.rfind("localData", 0) != 0 && id.rfind("call", 0) != 0) id = "localData." + id;
    if (!AddPort(blockId, id, value, implementation)) return false;
  }
  return true;
}

bool LocalData::AddPort(const std::string& blockId, const std::string& id, const std::string& text,
                        const Parameters& registry) {
  const bool fresh = std::find(ids_.begin(), ids_.end(), id) == ids_.end();
  if (!context_.Check(fresh, "localDataPorts", "An id appears twice")) return false;
  ids_.push_back(id);
  auto parts = SplitDotted(id);
  const PortKind kind = parts.empty() ? PortKind::Unknown : PortKindFromWord(parts.front());
  std::vector<std::string> names;
  if (parts.size() > 1) names.assign(parts.begin() + 1, parts.end());
  const std::string property = names.empty() ? "call" : names.back();
  // The value set is bound to the registry of the definition it came from.
  Parameters value = registry.CreateEmptyParameters();
  if (!ParseValue(text, property, value)) return false;
  ports_.push_back({ControlPort(blockId, kind, std::move(names)), std::move(value)});
  return true;
}

bool LocalData::ParseValue(const std::string& text, const std::string& property, Parameters& value) const {
  if (value.ImportFromString(U(text))) return true;
  value = value.CreateEmptyParameters();
  return context_.Check(WriteTypedJsonValue(text, property, value), "localDataPorts", "Invalid JSON for " + property);
}

bool LocalData::Apply(Parameters& target, PortKind kind) const {
  for (const auto& entry : ports_) {
    const ControlPort& port = entry.port;
    const Parameters& value = entry.value;
    if (port.Names().empty()) {
      if (kind != PortKind::Call) continue;
      Parameters call = target.CreateEmptyParameters();
      if (value.ReadParameters("call", call) >= 0) target = std::move(call);
      continue;
    }
    if (port.Kind() != kind) continue;
    const auto& names = port.Names();
    const std::string& property = names.back();
    UpdateNested(target, std::vector<std::string>(names.begin(), names.end() - 1),
                 [&](Parameters& level) { return value.Extract(property.c_str(), level, property.c_str()); });
  }
  return !ports_.empty();
}

}  // namespace ZEM::ExecutionGraph
