// Fixtures of the repository suite: a root of the test's own and the test plug-ins.
#pragma once

#include <string>

#include "tests/support/TempFolder.h"

/// An installation root of the test's own.
using TempRoot = test_support::TempFolder;

/// The path of a test plug-in library.
inline std::string TestPlugin(const std::string& name) {
  return std::string(MORVANE_TEST_PLUGIN_DIR) + "/lib" + name + ".so";
}
