// A host that serves a node of a pool of the record tests' roots as a process of its own:
//   rc_test_host <pool>
// It prints "ready" once the node runs, and stops when its standard input closes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "VEL/UnicodeString.h"
#include "ZEM/Commands.h"
#include "ZEM/Node.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ::setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  ZEM::Commands root{VELUnicodeString(RC_ROOTS)};
  if (root.CreateNode(VELUnicodeString(argv[1])) == nullptr) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
