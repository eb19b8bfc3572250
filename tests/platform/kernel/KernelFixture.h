// Shared pieces of the kernel suite: a scriptable node, a results object that records, and a fixture that runs
// every test over each transport.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>

#include "HX/Halvex.h"
#include "platform/kernel/NatsTransport.h"
#include "platform/kernel/SocketTransport.h"
#include "support/NatsServer.h"

namespace kernel_test {

using namespace std::chrono_literals;

/// Waits on a predicate with a deadline; every wait of the suite goes through it.
class Latch {
 public:
  void Notify() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }
  /// True when `done` held before the deadline.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(); });
  }
  /// Changes what the waits look at, under the latch's mutex, and wakes them.
  template <class Change>
  void Update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
      ++generation_;
    }
    changed_.notify_all();
  }
  std::mutex& Mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
};

/// Holds a node's compute thread in a task until the gate opens, so that what arrives for the node meanwhile queues
/// behind it. Shared with the nodes' tasks: the task that opens it may still be notifying as the test ends.
class ComputeGate {
 public:
  /// Posts to `node` a task that waits until the gate opens (10 s at most).
  long Hold(HX::Node& node) {
    return node.Post([state = state_] { state->latch.WaitFor([&] { return state->open; }, 10000ms); });
  }
  /// Posts to `node` a task that opens the gate.
  long OpenFrom(HX::Node& node) {
    return node.Post([state = state_] { state->latch.Update([&] { state->open = true; }); });
  }

 private:
  struct State {
    Latch latch;
    bool open = false;  // guarded by latch's mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// Polls `done` until it holds or the deadline passes, for states that no callback announces.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline HX::Binary Bytes(const std::string& text) { return HX::Binary(std::string_view(text)); }

/// A node whose callbacks are set by the test; it records what it saw and which thread it saw it on.
class ScriptedNode : public HX::BlockedNode {
 public:
  using HX::BlockedNode::BlockedNode;

  std::function<long(const HX::Binary&, HX::Channel&)> onBinary;
  std::function<long(const HX::ChannelId&, const HX::ChannelInfos&)> onConnect;
  std::function<void(const HX::ChannelId&)> onDisconnect;
  std::function<bool(const HX::StringView&)> onSubscribe;
  std::function<void()> onStopped;

  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
    CheckThread();
    long rc = onBinary ? onBinary(binary, channel) : S_OK;
    Record("binary:" + binary.ToString());  // after the hook, so that a waiter sees what the hook did
    return rc;
  }
  long OnText(const VELUnicodeString& text, HX::Channel&) override {
    Record("text:" + text.ToUTF8());
    return S_OK;
  }
  long OnStarted() override {
    computeThread_ = std::this_thread::get_id();
    Record("started");
    return S_OK;
  }
  void OnStopped() override {
    stoppedSawStopped_ = IsStopped();
    CheckThread();
    if (onStopped) onStopped();
    Record("stopped");
  }
  long OnConnect(const HX::ChannelId& peer, const HX::ChannelInfos& infos) override {
    CheckThread();
    long rc = onConnect ? onConnect(peer, infos) : S_OK;
    Record("connect:" + infos.CASUser().ToUTF8());
    return rc;
  }
  long OnDisconnect(const HX::ChannelId& peer) override {
    Record("disconnect");
    CheckThread();
    if (onDisconnect) onDisconnect(peer);
    return S_OK;
  }
  bool OnSubscribe(const HX::StringView& event) override {
    bool accepted = onSubscribe ? onSubscribe(event) : true;
    Record("subscribe:" + event.ToString());
    return accepted;
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(latch.Mutex());
    return events_;
  }
  size_t Count(const std::string& event) {
    std::lock_guard lock(latch.Mutex());
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
  }
  bool WaitFor(const std::string& event, size_t times = 1) {
    return latch.WaitFor([&] { return std::count(events_.begin(), events_.end(), event) >= static_cast<long>(times); });
  }
  bool offThread() const { return offThread_; }
  bool stoppedSawStopped() const { return stoppedSawStopped_; }

  Latch latch;

 private:
  void Record(const std::string& event) {
    {
      std::lock_guard lock(latch.Mutex());
      events_.push_back(event);
    }
    latch.Notify();
  }
  void CheckThread() {
    if (std::this_thread::get_id() != computeThread_) offThread_ = true;
  }

  std::vector<std::string> events_;  // guarded by latch's mutex
  std::thread::id computeThread_;
  std::atomic<bool> offThread_{false};
  std::atomic<bool> stoppedSawStopped_{false};
};

/// Records the answers of a multiplexer and counts its destructions.
class RecordingResults : public HX::Results {
 public:
  struct Log {
    Latch latch;
    std::vector<std::string> answers;  // guarded by latch's mutex
    std::atomic<int> destroyed{0};
    std::atomic<bool> offThread{false};
    std::thread::id computeThread;
  };

  RecordingResults(HX::Node& node, std::shared_ptr<Log> log) : HX::Results(node), log_(std::move(log)) {}
  ~RecordingResults() override {
    if (!GetNode().IsInsideCompute()) log_->offThread = true;
    ++log_->destroyed;
    log_->latch.Notify();
  }
  long OnBinary(const HX::Binary& binary, HX::Channel&) override {
    if (!GetNode().IsInsideCompute()) log_->offThread = true;
    log_->latch.Update([&] { log_->answers.push_back(binary.ToString()); });
    return S_OK;
  }
  long OnText(const HX::StringView& text, HX::Channel&) override {
    log_->latch.Update([&] { log_->answers.push_back("text:" + text.ToString()); });
    return S_OK;
  }

 private:
  std::shared_ptr<Log> log_;
};

/// How a test reaches a transport: contexts whose nodes reach each other through it.
struct TransportCase {
  std::string name;
  std::function<HX::Context()> makeContext;
  /// Why the transport cannot be tried here; empty when it can.
  std::function<std::string()> unavailable = [] { return std::string(); };
};

/// Shown by its name in test listings and failures, not as the bytes of the struct.
inline void PrintTo(const TransportCase& transport, std::ostream* out) { *out << transport.name; }

/// A socket transport of its own for each test, in a fresh folder: its nodes reach each other through sockets
/// even within this process. The contexts of one test share it.
inline HX::Context SocketContext() {
  static std::mutex mutex;
  static std::string test;
  static std::weak_ptr<HX::kernel::Transport> shared;
  static int next = 0;
  std::string current = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::lock_guard lock(mutex);
  auto transport = shared.lock();
  if (!transport || test != current) {
    std::string folder = std::string(std::getenv("HX_RUNTIME_DIR")) + "/sockets" + std::to_string(++next);
    std::string error;
    transport = HX::kernel::SocketTransport(folder, error);
    EXPECT_TRUE(transport) << error;
    shared = transport;
    test = current;
  }
  return HX::kernel::ContextOver(std::move(transport));
}

/// A network transport of its own for each test, through this process's server, under subjects of its own: its
/// nodes reach each other through the server even within this process. The contexts of one test share it.
inline HX::Context NatsContext() {
  static std::mutex mutex;
  static std::string test;
  static std::weak_ptr<HX::kernel::Transport> shared;
  static int next = 0;
  std::string current = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::lock_guard lock(mutex);
  auto transport = shared.lock();
  if (!transport || test != current) {
    HX::kernel::NatsSettings settings;
    settings.url = test_support::NatsServer::Shared()->Url();
    settings.subjects = "test" + std::to_string(::getpid()) + "-" + std::to_string(++next);
    transport = HX::kernel::NatsTransport(settings);
    shared = transport;
    test = current;
  }
  return HX::kernel::ContextOver(std::move(transport));
}

inline std::string NatsUnavailable() {
  if (test_support::NatsServer::Program().empty()) return "nats-server is not installed";
  return test_support::NatsServer::Shared() ? std::string() : "nats-server does not start";
}

inline std::vector<TransportCase> Transports() {
  return {{"InProcess", [] { return HX::Context(); }},
          {"Sockets", [] { return SocketContext(); }},
          {"Nats", [] { return NatsContext(); }, NatsUnavailable}};
}

/// Waits until `node`, unblocked, is started and announced as a node of `pool`.
inline void WaitUntilAnnounced(ScriptedNode& node, const std::string& pool) {
  EXPECT_TRUE(node.WaitFor("started"));
  // The node is announced once `OnStarted` has returned, before its mailbox runs: work posted to it runs once
  // it is selectable. Seeing "started", or the pool selectable through an earlier node of it, is not enough.
  auto announced = std::make_shared<std::atomic<bool>>(false);
  long posted = node.Post([announced, &node] {
    *announced = true;
    node.latch.Notify();
  });
  EXPECT_EQ(posted, S_OK);
  EXPECT_TRUE(node.latch.WaitFor([&] { return announced->load(); }));
  EXPECT_TRUE(node.IsPoolSelectable(pool));
}

class KernelTest : public ::testing::TestWithParam<TransportCase> {
 protected:
  void SetUp() override {
    if (std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
    context = GetParam().makeContext();
    context.SetErrorSink([this](HX::StringView domain, HX::StringView text) {
      std::lock_guard lock(errorsMutex);
      errors.push_back(domain.ToString() + ": " + text.ToString());
    });
    launcher = std::make_unique<HX::NodesLauncher>(context);
  }
  void TearDown() override {
    // What the transport published explains most failures that a deadline reports.
    if (HasFailure()) {
      for (auto& error : Errors()) std::cerr << "published: " << error << "\n";
    }
  }

  /// A pool name that no other test uses.
  std::string Pool(const std::string& name) {
    static std::atomic<int> next{0};
    return name + std::to_string(++next) + "_" + std::to_string(::getpid());
  }

  /// Launches, unblocks and waits for the start of a node of `pool`.
  ScriptedNode* Start(const std::string& pool, const HX::NodeSettings& settings = {}, HX::NodesLauncher* on = nullptr) {
    auto node = std::make_unique<ScriptedNode>(pool, settings);
    ScriptedNode* raw = node.get();
    HX::NodesLauncher& l = on ? *on : *launcher;
    EXPECT_EQ(l.Launch(std::move(node)), S_OK);
    EXPECT_EQ(l.Unblock(*raw), S_OK);
    WaitUntilAnnounced(*raw, pool);
    return raw;
  }

  std::vector<std::string> Errors() {
    std::lock_guard lock(errorsMutex);
    return errors;
  }

  HX::Context context;
  std::unique_ptr<HX::NodesLauncher> launcher;
  std::mutex errorsMutex;
  std::vector<std::string> errors;  // guarded by errorsMutex
};

/// Selects `pool` from `client` and waits until the selection is connected.
inline HX::NodeId Connected(HX::Node& client, const std::string& pool, const HX::Criterion& criterion = {},
                            const HX::ChannelInfos& infos = {}) {
  HX::NodePool connection;
  EXPECT_EQ(client.Connect(pool, connection), S_OK);
  HX::NodeId id;
  EXPECT_EQ(connection.Select(id, criterion, infos), S_OK);
  EXPECT_TRUE(Eventually([&] { return id.GetStatus() == HX::connected; }));
  return id;
}

}  // namespace kernel_test
