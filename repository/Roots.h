// Paths under the installation roots: the root followed directly by the folder (which begins with "/") and the
// relative name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "definitions/TypesImpl.h"  // the folder names under a root

namespace ZEM {

/// The roots of a root list, in list order (split at ":", empty entries dropped).
std::vector<std::string> SplitRoots(std::string_view list);

/// root + folder + relative.
inline std::string UnderRoot(const std::string& root, std::string_view folder, std::string_view relative = {}) {
  std::string path = root;
  path += folder;
  path += relative;
  return path;
}

}  // namespace ZEM
