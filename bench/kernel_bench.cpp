// Kernel figures: a send and its answer between two nodes of one process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Bench.h"
#include "HX/Halvex.h"
#include "platform/kernel/NatsTransport.h"
#include "platform/kernel/SocketTransport.h"
#include "support/NatsServer.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The server answers every send with the same bytes.
class Echo : public HX::CallbackNode {
 public:
  using HX::CallbackNode::CallbackNode;
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override { return channel.AnswerBinary(binary); }
};

// The client sends the next message from its compute thread as soon as the answer to the last one arrived, so that
// each trip costs what the floor's does: one hand-over each way.
class Pinger : public HX::CallbackNode {
 public:
  using HX::CallbackNode::CallbackNode;

  long OnBinary(const HX::Binary& binary, HX::Channel&) override {
    if (--left_ > 0) return SendBinary(target_, binary);
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    return S_OK;
  }

  void Run(const HX::NodeId& target, int trips, const HX::Binary& message = HX::Binary(std::string_view("ping"))) {
    target_ = target;
    left_ = trips;
    done_ = false;
    Post([this, message] { SendBinary(target_, message); });
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
  }

 private:
  HX::NodeId target_;
  std::atomic<int> left_{0};
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;  // guarded by mutex_
};

double RoundTripOn(HX::NodesLauncher& launcher, int kTrips, size_t size = 0);

double KernelRoundTrip() {
  HX::NodesLauncher launcher;
  return RoundTripOn(launcher, 20000);
}

// The same between two nodes that reach each other through the machine's sockets, as two processes do; with
// `size` bytes echoed, in MB/s both ways.
double SocketsRoundTrip(size_t size) {
  // A folder of each run's own: the last run's transport may still be going, and it removes the folder it made.
  static int run = 0;
  std::string folder =
      std::filesystem::temp_directory_path() / ("hx-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++run));
  std::string error;
  auto transport = HX::kernel::SocketTransport(folder, error);
  if (!transport) return -1;
  double figure;
  {
    HX::NodesLauncher launcher(HX::kernel::ContextOver(transport));
    figure = size ? RoundTripOn(launcher, 500, size) : RoundTripOn(launcher, 20000);
  }
  if (figure < 0) return -1;
  return size ? 2.0 * static_cast<double>(size) / figure : figure;
}

// The same between two nodes of this process that reach each other through a message server on loopback: what
// the network transport costs below the calls.
double NatsRoundTrip() {
  static test_support::NatsServer server;
  if (!server.Running()) return -1;
  HX::kernel::NatsSettings settings;
  settings.url = server.Url();
  HX::NodesLauncher launcher(HX::kernel::ContextOver(HX::kernel::NatsTransport(settings)));
  return RoundTripOn(launcher, 5000);
}

double RoundTripOn(HX::NodesLauncher& launcher, int kTrips, size_t size) {
  auto echo = std::make_unique<Echo>("BenchEcho");
  auto pinger = std::make_unique<Pinger>("BenchPinger");
  Pinger* client = pinger.get();
  launcher.Launch(std::move(echo));
  launcher.Launch(std::move(pinger));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!client->IsPoolSelectable("BenchEcho")) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::yield();
  }
  HX::NodePool pool;
  client->Connect("BenchEcho", pool);
  HX::NodeId target;
  pool.Select(target);
  HX::Binary message = size ? HX::Binary(std::string(size, 'x')) : HX::Binary(std::string_view("ping"));
  client->Run(target, std::min(kTrips, 1000), message);  // warm up: links open, caches filled
  auto start = std::chrono::steady_clock::now();
  client->Run(target, kTrips, message);
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return elapsed / kTrips;
}

MORVANE_BENCH("kernel.threads.rtt", "us", KernelRoundTrip, 1);
MORVANE_BENCH(
    "kernel.sockets.rtt", "us", [] { return SocketsRoundTrip(0); }, 1);
MORVANE_BENCH(
    "kernel.sockets.bulk", "MB/s", [] { return SocketsRoundTrip(1 << 20); }, 1);
MORVANE_BENCH("kernel.nats.rtt", "us", NatsRoundTrip, 1);

}  // namespace
