// A folder of the test's own, made fresh under the temporary folder and removed with everything in it at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "HX/Files.h"

namespace test_support {

class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvane-test-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "cannot make a temporary folder from " << pattern << ": " << std::strerror(errno);
    }
  }
  ~TempFolder() {
    if (!path_.empty()) HX::removePath(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }

  /// Writes `text` at `relative` below the folder ("resources/ZEMBundles/P.json"), creating the folders between.
  void Write(const std::string& relative, const std::string& text) const {
    const std::string full = path_ + "/" + relative;
    HX::createDirectories(full.substr(0, full.rfind('/')));
    HX::writeFile(full, text);
  }
  void MakeFolder(const std::string& relative) const { HX::createDirectories(path_ + "/" + relative); }

 private:
  std::string path_;
};

}  // namespace test_support
