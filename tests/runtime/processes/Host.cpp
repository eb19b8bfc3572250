// A Morvane host run by the tests as a process of its own; it stops when its standard input closes.
//   zem_test_host serve <pool>            serves a node of <pool>
//   zem_test_host begin <pool> <command>  begins <command> version 1 on a node of <pool>, and prints "begun"
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Commands.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "ZEM/Request.h"

namespace {

void WaitForInputToClose() {
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ::setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  ZEM::Commands root{VELUnicodeString(PX_ROOTS)};
  const std::string mode = argv[1];
  if (mode == "serve") {
    if (!root.CreateNode(argv[2])) return 3;
    WaitForInputToClose();
    return 0;
  }
  if (mode == "begin" && argc > 3) {
    ZEM::Node* client = root.CreateNode("PxClient");
    HX::NodeId target;
    if (!client || FAILED(client->Select(argv[2], target, HX::Criterion::Timeout(10)))) return 3;
    ZEM::IterativeRequest request =
        client->CreateIterativeRequest(target, argv[3], 1, [](const ZEM::Parameters&) { return S_OK; });
    if (request.IsNull() || FAILED(request.BeginAndWait(client->CreateParameters()))) return 4;
    std::printf("begun\n");
    std::fflush(stdout);
    WaitForInputToClose();
    return 0;
  }
  return 2;
}
