/*
 * Runs one node and blocks on standard input, whose bytes are discarded, until it closes; then the
 * node is stopped before WaitAll.
 */
#include "Server.h"

#include <unistd.h>

#include <cstdio>

#include "VEL/UnicodeString.h"
#include "ZEM/Commands.h"
#include "ZEM/Node.h"

namespace soak {

int RunServer(const std::string& roots) {
  ZEM::Commands root(VELUnicodeString(roots.c_str()));
  ZEM::Node* node = root.CreateNode("SoakServer");
  if (!node) {
    std::fprintf(stderr, "soak server: could not create the node\n");
    return 2;
  }
  std::printf("ready\n");
  // Standard output to a pipe is buffered in full, so "ready" would stay here without the flush.
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  node->Stop();
  root.WaitAll();
  return 0;
}

}  // namespace soak
