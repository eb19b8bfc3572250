// A serving process of the soak: one node of pool SoakServer.
#pragma once
#include <string>

namespace soak {

/// Serves until its standard input closes (or the process is killed). Writes "ready" once the node runs.
int RunServer(const std::string& roots);

}  // namespace soak
