#include "pools/executiongraph/values/DottedPath.h"

#include <optional>

namespace ZEM::ExecutionGraph {

long ReadAtPath(const ControlPort& from, const Parameters& data, const ControlPort& to, Parameters& out) {
  const auto& names = from.Names();
  if (names.empty()) {
    out = data;
    return S_OK;
  }
  // Walk down without copying the levels that are left behind.
  std::optional<Parameters> nested;
  const Parameters* level = &data;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    Parameters next = data.CreateEmptyParameters();
    if (level->ReadParameters(names[i].c_str(), next) < 0) return S_FALSE;  // Absent, or no object on the way.
    nested = std::move(next);
    level = &*nested;
  }
  const char* last = names.back().c_str();
  if (to.Names().empty()) {
    if (!level->Exists(last)) return S_FALSE;
    Parameters object = data.CreateEmptyParameters();
    if (level->ReadParameters(last, object) < 0) return E_FAIL;
    out = std::move(object);
    return S_OK;
  }
  Parameters single = data.CreateEmptyParameters();
  if (level->Extract(last, single, last) < 0) return S_FALSE;
  out = std::move(single);
  return S_OK;
}

long UpdateNested(Parameters& target, const std::vector<std::string>& path,
                  const std::function<long(Parameters& level)>& store) {
  std::vector<Parameters> levels;
  levels.reserve(path.size());
  for (const auto& name : path) {
    const Parameters& parent = levels.empty() ? target : levels.back();
    Parameters level = target.CreateEmptyParameters();
    if (parent.ReadParameters(name.c_str(), level) < 0) level = target.CreateEmptyParameters();
    levels.push_back(std::move(level));
  }
  const long result = store(levels.empty() ? target : levels.back());
  for (size_t k = levels.size(); k-- > 0;) {
    Parameters& parent = k == 0 ? target : levels[k - 1];
    parent.WriteParameters(path[k].c_str(), levels[k]);
  }
  return result;
}

long WriteAtPath(const ControlPort& from, const Parameters& value, const ControlPort& to, Parameters& target) {
  const auto& names = to.Names();
  if (names.empty()) {
    target = value;
    return S_OK;
  }
  const std::vector<std::string> path(names.begin(), names.end() - 1);
  const std::string& last = names.back();
  return UpdateNested(target, path, [&](Parameters& level) -> long {
    if (from.Names().empty()) return level.WriteParameters(last.c_str(), value);
    return value.Extract(from.Names().back().c_str(), level, last.c_str());
  });
}

}  // namespace ZEM::ExecutionGraph
