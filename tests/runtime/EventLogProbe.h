// Reads back what the stub event-log library received. Call `EnableEventLog` before anything logs: the library is
// looked for once per process, and the stub keeps every line of the process. So a test that sets the switch either
// way runs its checks `InFreshProcess`, where neither an earlier test nor an earlier round of a repeated run has
// decided it.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HX/Library.h"

namespace probe {

/// Runs `checks`, writes what failed in them on the standard error, and tells whether all passed.
inline bool PassesReportingFailures(const std::function<void()>& checks) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter intercepted(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    checks();
  }
  bool passed = true;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    passed = false;
    std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                 result.message());
  }
  return passed;
}

/// Runs `checks` in a new process of this test binary and expects them all to pass there; what failed in that
/// process shows in the failure here.
inline void InFreshProcess(const std::function<void()>& checks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the binary rather than forking this process
  EXPECT_EXIT(std::exit(PassesReportingFailures(checks) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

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
