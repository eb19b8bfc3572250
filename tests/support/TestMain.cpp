#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Nodes announce themselves to the machine: each test process gets a runtime folder of its own, so that tests
  // running side by side never find each other's nodes.
  std::string folder = "/tmp/hx-test-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("HX_RUNTIME_DIR", folder.c_str(), 1);
  int rc = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return rc;
}
