// morvane-soak: with no argument, the driver; "server" and "client <index> <lanes> <batch> <hang s>" are the
// processes that it starts. The driver's settings come from the environment (see docs/soak.md).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Client.h"
#include "Driver.h"
#include "Server.h"

namespace {

std::string ProgramPath() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink writes no terminating zero, so the string is built from the returned length. A failed
  // call gives an empty string.
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Takes base 10 text that must be used up to its end. "250" gives 250 and "0" is accepted, while
// "5s" stops at the s and "-1" is negative, so both print the message and give the fallback. An
// unset or empty variable gives the fallback silently.
long long Setting(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 0) {
    std::fprintf(stderr, "soak: %s must be a whole number, not \"%s\"; using %lld\n", name, text, fallback);
    return fallback;
  }
  return value;
}

int Number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  const std::string program = ProgramPath();
  // The plug-in lies beside this program; a bare library name is looked for in HX_LIBRARY_PATH.
  ::setenv("HX_LIBRARY_PATH", program.substr(0, program.rfind('/')).c_str(), 0);
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "server") return soak::RunServer(SOAK_ROOTS);
  // Six counts the program name, the role and four numbers. A client started with any other count
  // falls through to the usage text and exit code 2.
  if (role == "client" && argc == 6) {
    soak::ClientSettings settings;
    settings.roots = SOAK_ROOTS;
    settings.index = Number(argv[2]);
    settings.lanes = Number(argv[3]);
    settings.batch = Number(argv[4]);
    settings.hangSeconds = Number(argv[5]);
    return soak::RunClient(settings);
  }
  if (!role.empty()) {
    std::fprintf(stderr, "usage: %s   (the driver; it starts \"server\" and \"client\" processes itself)\n", argv[0]);
    return 2;
  }
  soak::DriverSettings settings;
  settings.program = program;
  // The fallback is the field's own default, so the defaults stay in DriverSettings alone. The
  // numbers of servers and clients are not read from the environment.
  settings.seconds = static_cast<int>(Setting("SOAK_SECONDS", settings.seconds));
  settings.calls = Setting("SOAK_CALLS", settings.calls);
  settings.kills = static_cast<int>(Setting("SOAK_KILLS", settings.kills));
  settings.killMilliseconds = static_cast<int>(Setting("SOAK_KILL_MS", settings.killMilliseconds));
  settings.lanes = static_cast<int>(Setting("SOAK_LANES", settings.lanes));
  settings.batch = static_cast<int>(Setting("SOAK_BATCH", settings.batch));
  settings.hangSeconds = static_cast<int>(Setting("SOAK_HANG_SECONDS", settings.hangSeconds));
  return soak::RunDriver(settings);
}
