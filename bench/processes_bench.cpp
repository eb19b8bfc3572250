// Calls to a server in another process of this machine: the echo of the threads' figures, the same rate with 64
// calls in flight, and a 1 MiB buffer echoed. The server is the test host serving pool PxServe, reached through a
// socket folder of the benchmark's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Bench.h"
#include "Calls.h"
#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "Processors.h"
#include "Spawn.h"
#include "ZEM/Morvane.h"
#include "ZEM/Parameters.h"
#include "platform/kernel/SocketTransport.h"

namespace {

struct ProcessBench {
  ProcessBench() {
    folder = std::filesystem::temp_directory_path() / ("hx-bench-calls-" + std::to_string(::getpid()));
    std::string error;
    auto transport = HX::kernel::SocketTransport(folder, error);
    if (!transport) return;
    StartServer();
    ::setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    root = std::make_unique<ZEM::Commands>(HX::kernel::ContextOver(transport), VELUnicodeString(kRoots));
    client = root->CreateNode("PxBench");
    if (!client || FAILED(client->Select("PxServe", target, HX::Criterion::Timeout(10)))) client = nullptr;
  }
  ~ProcessBench() {
    root.reset();
    if (input >= 0) ::close(input);  // the server stops when its input closes
    if (server > 0) ::waitpid(server, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void StartServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    server = bench::Spawn(MORVANE_TEST_PLUGIN_DIR "/zem_test_host", {"serve", "PxServe"}, {{"HX_RUNTIME_DIR", folder}},
                          fds[0]);
    ::close(fds[0]);
    input = fds[1];
  }

  static constexpr const char* kRoots =
      MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR "/tests/runtime/processes/root";
  std::string folder;
  pid_t server = -1;
  int input = -1;
  std::unique_ptr<ZEM::Commands> root;
  ZEM::Node* client = nullptr;
  HX::NodeId target;
};

ProcessBench& Shared() {
  static ProcessBench bench;
  return bench;
}

using bench::EchoInputs;

// Microseconds per waiting call, over one batch of `kCalls` of `name` with `inputs`.
double WaitingCalls(const char* name, const ZEM::Parameters& inputs, int kCalls) {
  ProcessBench& b = Shared();
  long failures = 0;
  ZEM::Callbacks callbacks(ZEM::OnSuccess([](const ZEM::Parameters&) { return S_OK; }),
                           ZEM::OnError([&](const ZEM::Parameters&) {
                             ++failures;
                             return S_OK;
                           }));
  for (int i = 0; i < kCalls / 10 + 1; ++i) b.client->CallAndWait(b.target, name, 1, inputs, callbacks);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) b.client->CallAndWait(b.target, name, 1, inputs, callbacks);
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return failures ? -1 : elapsed / kCalls;
}

double RoundTrip() {
  ProcessBench& b = Shared();
  return b.client ? WaitingCalls("echo", EchoInputs(*b.client), 2000) : -1;
}

double Bulk() {
  ProcessBench& b = Shared();
  if (!b.client) return -1;
  constexpr size_t kSize = 1 << 20;
  ZEM::Parameters inputs = b.client->CreateParameters();
  inputs.WriteBuffer("b", HX::Binary(std::string(kSize, 'x')));
  double micros = WaitingCalls("bulk", inputs, 200);
  return micros < 0 ? -1 : 2.0 * kSize / micros;
}

// Calls a second with 64 calls in flight.
double Rate() {
  ProcessBench& b = Shared();
  return b.client ? bench::CallsPerSecond(*b.client, b.target, EchoInputs(*b.client)) : -1;
}

// The same work with the benchmark and the server on two processors, so that every thread of both competes for
// them.
double OnTwoProcessors(double (*measure)()) {
  ProcessBench& b = Shared();
  if (!b.client) return -1;
  bench::OnTwoProcessors confined({b.server});
  return confined ? measure() : -1;
}

MORVANE_BENCH("call.processes.rtt", "us", RoundTrip);
MORVANE_BENCH("call.processes.rtt.cpus2", "us", [] { return OnTwoProcessors(RoundTrip); });
MORVANE_BENCH("call.processes.rate", "calls/s", Rate);
MORVANE_BENCH("call.processes.rate.cpus2", "calls/s", [] { return OnTwoProcessors(Rate); });
MORVANE_BENCH("call.processes.bulk", "MB/s", Bulk);

}  // namespace
