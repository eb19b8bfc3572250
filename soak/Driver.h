// The soak's driver: starts the servers and the callers as processes of their own, kills and restarts servers at
// random, watches every process's memory and descriptors, and judges the run.
#pragma once
#include <cstdint>
#include <string>

namespace soak {

struct DriverSettings {
  std::string program;  // this executable, started again as each server and client
  int servers = 4;
  int clients = 8;
  int seconds = 300;        // the run stops at this time even if the budget is not reached
  int64_t calls = 1000000;  // the budget: the run stops once both figures are passed
  int kills = 100;
  int killMilliseconds = 900;  // mean time between two kills
  int hangSeconds = 30;
  int lanes = 4;
  int batch = 16;
};

/// Runs the soak and prints its counts; 0 when it held, 1 when any check failed.
int RunDriver(const DriverSettings& settings);

}  // namespace soak
