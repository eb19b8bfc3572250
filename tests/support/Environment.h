// The variables that a child process is started with.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

/// This process's variables as "name=value", with `overrides` set over them: made before a fork, so that the child
/// of a process with threads makes only system calls before its `execve` (setenv allocates, and another thread may
/// hold the allocator's lock as the process forks).
inline std::vector<std::string> VariablesWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> variables;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string_view entry(*at);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::none_of(overrides.begin(), overrides.end(), [&](const auto& v) { return v.first == name; })) {
      variables.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : overrides) variables.push_back(name + "=" + value);
  return variables;
}

}  // namespace test_support
