#include "repository/Roots.h"

#include "HX/Files.h"

namespace ZEM {

std::vector<std::string> SplitRoots(std::string_view list) {
  std::vector<std::string> roots;
  for (const HX::StringView root : HX::Paths(list)) roots.push_back(root.ToString());
  return roots;
}

}  // namespace ZEM
