// An installation root of the test's own, in a fresh temporary folder removed at the end.
#pragma once

#include <stdlib.h>

#include <string>

#include "HX/Files.h"

class TempRoot {
 public:
  TempRoot() {
    char pattern[] = "/tmp/morvane-repository-XXXXXX";
    path_ = ::mkdtemp(pattern) ? pattern : "";
  }
  ~TempRoot() { HX::removePath(path_); }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Path() const { return path_; }

  /// Writes `text` at `relative` below the root ("resources/ZEMBundles/P.json"), creating the folders.
  void Write(const std::string& relative, const std::string& text) const {
    const std::string full = path_ + "/" + relative;
    HX::createDirectories(full.substr(0, full.rfind('/')));
    HX::writeFile(full, text);
  }
  void MakeFolder(const std::string& relative) const { HX::createDirectories(path_ + "/" + relative); }

 private:
  std::string path_;
};

/// The path of a test plug-in library.
inline std::string TestPlugin(const std::string& name) {
  return std::string(MORVANE_TEST_PLUGIN_DIR) + "/lib" + name + ".so";
}
