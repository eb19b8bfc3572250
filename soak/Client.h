// A caller process of the soak: lanes of mixed calls on the servers, each answer checked exactly.
#pragma once
#include <string>

namespace soak {

struct ClientSettings {
  std::string roots;     // installation roots: the soak's own, then the shipped one
  int index = 0;         // which client this is; it names the events' qualifiers
  int lanes = 4;         // threads, each with its own selection of a server
  int batch = 16;        // calls that a lane keeps open at once
  int hangSeconds = 30;  // a call still open after this long has hung
};

/// Runs until its standard input closes, writing "progress <calls> <answers>" lines to its standard output as it
/// goes, then the final counts ("count <name> <n>", "error <code> <n>", "end"). Returns the process's exit code.
int RunClient(const ClientSettings& settings);

}  // namespace soak
