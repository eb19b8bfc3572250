// Calls to a server on another machine, through a message server started by the benchmark on loopback: the echo
// of the processes' figures, waited for one at a time and with 64 in flight. The other machine is the test host
// serving pool PxServe under a machine name and a runtime folder of its own, so that only the network joins them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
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
#include "Spawn.h"
#include "ZEM/Morvane.h"
#include "ZEM/Parameters.h"
#include "platform/kernel/NatsTransport.h"
#include "platform/kernel/SocketTransport.h"
#include "support/NatsServer.h"

namespace {

struct NatsBench {
  NatsBench() {
    if (!server.Running()) return;
    folder = std::filesystem::temp_directory_path() / ("hx-bench-nats-" + std::to_string(::getpid()));
    ::mkdir(folder.c_str(), 0700);
    StartServer();
    ::setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    HX::kernel::NatsSettings settings;
    settings.url = server.Url();
    root = std::make_unique<ZEM::Commands>(HX::kernel::ContextOver(HX::kernel::NatsTransport(settings)),
                                           VELUnicodeString(kRoots));
    client = root->CreateNode("PxBench");
    if (!client || FAILED(client->Select("PxServe", target, HX::Criterion::Timeout(10)))) client = nullptr;
  }
  ~NatsBench() {
    root.reset();
    if (input >= 0) ::close(input);  // the host stops when its input closes
    if (host > 0) ::waitpid(host, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void StartServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    host = bench::Spawn(
        MORVANE_TEST_PLUGIN_DIR "/zem_test_host", {"serve", "PxServe"},
        {{"HX_NATS_URL", server.Url()}, {"HX_HYPERVISOR", "bench-other-machine"}, {"HX_RUNTIME_DIR", folder}}, fds[0]);
    ::close(fds[0]);
    input = fds[1];
  }

  static constexpr const char* kRoots =
      MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR "/tests/runtime/processes/root";
  test_support::NatsServer server;
  std::string folder;
  pid_t host = -1;
  int input = -1;
  std::unique_ptr<ZEM::Commands> root;
  ZEM::Node* client = nullptr;
  HX::NodeId target;
};

NatsBench& Shared() {
  static NatsBench bench;
  return bench;
}

using bench::EchoInputs;

// Microseconds per waiting call.
double RoundTrip() {
  NatsBench& b = Shared();
  if (!b.client) return -1;
  constexpr int kCalls = 2000;
  ZEM::Parameters inputs = EchoInputs(*b.client);
  long failures = 0;
  ZEM::Callbacks callbacks(ZEM::OnSuccess([](const ZEM::Parameters&) { return S_OK; }),
                           ZEM::OnError([&](const ZEM::Parameters&) {
                             ++failures;
                             return S_OK;
                           }));
  for (int i = 0; i < kCalls / 10; ++i) b.client->CallAndWait(b.target, "echo", 1, inputs, callbacks);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) b.client->CallAndWait(b.target, "echo", 1, inputs, callbacks);
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return failures ? -1 : elapsed / kCalls;
}

// Calls a second with 64 calls in flight.
double Rate() {
  NatsBench& b = Shared();
  return b.client ? bench::CallsPerSecond(*b.client, b.target, EchoInputs(*b.client)) : -1;
}

// Without the server's program the two figures are skipped, and the run says why.
bool Available() {
  if (!test_support::NatsServer::Program().empty()) return true;
  std::printf("call.nats.rtt and call.nats.rate skipped: nats-server is not installed\n");
  return false;
}

[[maybe_unused]] const bool kRegistered = [] {
  if (!Available()) return false;
  static bench::Register rtt("call.nats.rtt", "us", RoundTrip);
  static bench::Register rate("call.nats.rate", "calls/s", Rate);
  return true;
}();

}  // namespace
