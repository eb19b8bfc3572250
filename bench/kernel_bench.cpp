// Kernel figures: a send and its answer between two nodes of one process.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Bench.h"
#include "HX/Halvex.h"
#include "platform/kernel/SocketTransport.h"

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

  void Run(const HX::NodeId& target, int trips) {
    target_ = target;
    left_ = trips;
    done_ = false;
    Post([this] { SendBinary(target_, HX::Binary(std::string_view("ping"))); });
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

double RoundTripOn(HX::NodesLauncher& launcher, int kTrips);

double KernelRoundTrip() {
  HX::NodesLauncher launcher;
  return RoundTripOn(launcher, 20000);
}

// The same between two nodes that reach each other through the machine's sockets, as two processes do.
double SocketsRoundTrip() {
  std::string folder = std::filesystem::temp_directory_path() / ("hx-bench-" + std::to_string(::getpid()));
  std::string error;
  auto transport = HX::kernel::SocketTransport(folder, error);
  if (!transport) return -1;
  double figure;
  {
    HX::NodesLauncher launcher(HX::kernel::ContextOver(transport));
    figure = RoundTripOn(launcher, 20000);
  }
  return figure;
}

double RoundTripOn(HX::NodesLauncher& launcher, int kTrips) {
  auto echo = std::make_unique<Echo>("BenchEcho");
  auto pinger = std::make_unique<Pinger>("BenchPinger");
  Pinger* client = pinger.get();
  launcher.Launch(std::move(echo));
  launcher.Launch(std::move(pinger));
  while (!client->IsPoolSelectable("BenchEcho")) std::this_thread::yield();
  HX::NodePool pool;
  client->Connect("BenchEcho", pool);
  HX::NodeId target;
  pool.Select(target);
  client->Run(target, 1000);  // warm up: links open, caches filled
  auto start = std::chrono::steady_clock::now();
  client->Run(target, kTrips);
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return elapsed / kTrips;
}

MORVANE_BENCH("kernel.threads.rtt", "us", KernelRoundTrip, 1);
MORVANE_BENCH("kernel.sockets.rtt", "us", SocketsRoundTrip, 1);

}  // namespace
