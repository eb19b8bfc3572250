// Kernel figures: a send and its answer between two nodes of one process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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

// The server answers every send with the same bytes. What it posts as it starts runs once its node was announced:
// from then on the client finds it within the process, not over the sockets.
class Echo : public HX::CallbackNode {
 public:
  using HX::CallbackNode::CallbackNode;
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override { return channel.AnswerBinary(binary); }
  long OnStarted() override {
    return Post([this] {
      {
        std::lock_guard lock(mutex_);
        announced_ = true;
      }
      announcedCv_.notify_all();
    });
  }

  bool WaitAnnounced(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return announcedCv_.wait_until(lock, deadline, [this] { return announced_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable announcedCv_;
  bool announced_ = false;  // guarded by mutex_
};

// The client sends the next message from its compute thread as soon as the answer to the last one arrived, so that
// each trip costs what the floor's does: one hand-over each way. A chain that breaks (a send refused, the target
// gone, or no answer for a long while) ends the run at once, which then counts as failed: nothing waits for an
// answer that cannot come.
class Pinger : public HX::CallbackNode {
 public:
  using HX::CallbackNode::CallbackNode;

  long OnBinary(const HX::Binary& binary, HX::Channel&) override {
    answered_.fetch_add(1, std::memory_order_relaxed);
    if (--left_ > 0) return Send(binary);
    Finish(nullptr);
    return S_OK;
  }

  /// False when the chain broke before its last answer.
  bool Run(const HX::NodeId& target, int trips, const HX::Binary& message = HX::Binary(std::string_view("ping"))) {
    target_ = target;
    left_ = trips;
    {
      std::lock_guard lock(mutex_);
      done_ = false;
      broken_ = nullptr;
    }
    target_.OnStatusChange([this](const HX::NodeId& id, const HX::StringView&) {
      if (id.GetStatus() == HX::disconnected) Finish("the target went");
    });
    if (Post([this, message] { Send(message); }) != S_OK) return Broke("the client could not post");
    std::unique_lock lock(mutex_);
    for (uint64_t seen = answered_.load(); !done_;) {
      if (finished_.wait_for(lock, kStall, [this] { return done_; })) break;
      const uint64_t now = answered_.load();
      if (now == seen) {
        lock.unlock();
        Finish("no answer came for a while");
        lock.lock();
      }
      seen = now;
    }
    return broken_ == nullptr || Broke(broken_);
  }

 private:
  static constexpr auto kStall = std::chrono::seconds(10);

  long Send(const HX::Binary& message) {
    const long result = SendBinary(target_, message);
    if (result != S_OK) Finish("a send was refused");
    return result;
  }

  // The first end counts: a chain ends once.
  void Finish(const char* broken) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      broken_ = broken;
    }
    finished_.notify_all();
  }

  static bool Broke(const char* why) {
    std::fprintf(stderr, "kernel bench: the ping chain broke: %s\n", why);
    return false;
  }

  HX::NodeId target_;
  std::atomic<int> left_{0};
  std::atomic<uint64_t> answered_{0};
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;             // guarded by mutex_
  const char* broken_ = nullptr;  // guarded by mutex_: why the chain ended early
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
  // A pool of this run's own: the machine's sockets show the nodes of every process, and an echo of a bench running
  // beside this one would be measured instead (over the sockets), until its process went and took the answers.
  static int run = 0;
  const std::string name = "BenchEcho-" + std::to_string(::getpid()) + "-" + std::to_string(++run);
  auto echo = std::make_unique<Echo>(name);
  auto pinger = std::make_unique<Pinger>("BenchPinger");
  Echo* server = echo.get();
  Pinger* client = pinger.get();
  launcher.Launch(std::move(echo));
  launcher.Launch(std::move(pinger));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  if (!server->WaitAnnounced(deadline)) return -1;
  while (!client->IsPoolSelectable(name)) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::yield();
  }
  HX::NodePool pool;
  client->Connect(name, pool);
  HX::NodeId target;
  pool.Select(target);
  HX::Binary message = size ? HX::Binary(std::string(size, 'x')) : HX::Binary(std::string_view("ping"));
  if (!client->Run(target, std::min(kTrips, 1000), message)) return -1;  // warm up: links open, caches filled
  auto start = std::chrono::steady_clock::now();
  if (!client->Run(target, kTrips, message)) return -1;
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
