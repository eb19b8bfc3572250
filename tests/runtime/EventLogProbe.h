// Reads back what the stub event-log library received. Call `EnableEventLog` before anything logs: the library is
// looked for once per process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HX/Library.h"

namespace probe {

inline void EnableEventLog() {
  setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  setenv("HXLOG_ENABLED", "1", 1);
}

/// Every line recorded so far, "entry|arg|arg...".
inline std::vector<std::string> EventLogLines() {
  setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  static std::unique_ptr<HX::Library> stub = HX::Library::CreateLibrary("VUVudara");
  if (!stub) return {};
  auto count = reinterpret_cast<uint64_t (*)()>(stub->GetSymbolPtr("stubLogCount"));
  auto line = reinterpret_cast<const char* (*)(uint64_t)>(stub->GetSymbolPtr("stubLogLine"));
  std::vector<std::string> lines;
  for (uint64_t i = 0, n = count(); i < n; ++i) lines.emplace_back(line(i));
  return lines;
}

/// The lines of one entry point, without the entry's name.
inline std::vector<std::string> EventLogLines(const std::string& entry) {
  std::vector<std::string> lines;
  for (const auto& line : EventLogLines()) {
    if (line.rfind(entry + "|", 0) == 0) lines.push_back(line.substr(entry.size() + 1));
  }
  return lines;
}

}  // namespace probe
