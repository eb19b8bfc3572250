// The network transport's connection to its server. Every process subscribes to two subjects: "<subjects>.dir", where
// each process states the nodes it announces (at once on a change, and again each heartbeat, so that a silent
// process's nodes expire), and "<subjects>.in.<process>", its inbox, which carries the messages of every link that
// ends there.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel/NatsLink.h"
#include "platform/kernel/NatsRegistry.h"
#include "platform/kernel/NatsSettings.h"
#include "platform/kernel/PoolWatches.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel::nats {

/// A new key naming this process's subjects.
std::string NewProcessKey();

class Core final : public Carrier, public std::enable_shared_from_this<Core> {
 public:
  explicit Core(NatsSettings settings)
      : settings_(std::move(settings)),
        key_(NewProcessKey()),
        dirSubject_(settings_.subjects + ".dir"),
        inbox_(InboxOf(key_)) {}

  void Begin() {
    Registry::Get().StopWorkersAtExit();
    closure_ = Registry::Get().Add(weak_from_this());
  }

  /// Stops the heartbeat and leaves the server; the links end. From the owner's thread, once.
  void Shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      worker.swap(worker_);
    }
    // The last owner may let go on the worker itself, or in a callback of the client library, from a link's
    // close: the worker then ends on its own.
    if (!worker.joinable()) {
      Registry::Get().Remove(closure_, false);  // never started: nothing was connected
    } else if (worker.get_id() == std::this_thread::get_id() || tInClientCallback) {
      worker.detach();
      Registry::Get().Remove(closure_, false);  // the library stays: this thread still uses it
    } else {
      worker.join();
      Registry::Get().Remove(closure_, true);
    }
    {
      std::lock_guard lock(mutex_);
      shutDown_ = true;
    }
    wake_.notify_all();
  }

  /// At the process's exit: asks the worker to end and waits for it until `deadline`, so that the exit always ends.
  /// An owner may be stopping it on another thread at that moment, having taken the worker to join it: then that
  /// stop is waited for, up to its release of the client library. The worker itself is never joined from itself.
  /// True once the worker is over and joined (or never started); false when it still runs, the client library with it.
  bool StopAtExit(Clock::time_point deadline) {
    std::thread worker;
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
      if (!started_) return true;
      if (worker_.get_id() == std::this_thread::get_id()) return false;
      const bool over =
          wake_.wait_until(lock, deadline, [this] { return ended_ && (worker_.joinable() || shutDown_); });
      worker.swap(worker_);
      if (!over) {
        if (worker.joinable()) worker.detach();  // stuck in the client library: the exit does not wait for it
        return false;
      }
    }
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    return true;
  }

  std::string InboxOf(const std::string& key) const { return settings_.subjects + ".in." + key; }
  const std::string& Key() const { return key_; }

  // The transport's operations.
  std::string NewAddress() { return "nats:" + key_ + ":" + std::to_string(++lastNode_); }
  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor);
  void Withdraw(const std::string& address);
  std::vector<NodeAddress> FindNodes(StringView pool);
  bool FindNode(const std::string& address, NodeAddress& out);
  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced);
  void Unwatch(uint64_t watch);
  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller, std::shared_ptr<FrameSink> sink);
  uint64_t ListenErrors(std::function<void(const std::string&)> onError);
  void StopListening(uint64_t listener);

  /// Publishes on the connection; false when there is none or the publication failed.
  bool Publish(const std::string& subject, const uint8_t* data, size_t size) override {
    std::shared_lock lock(connectionMutex_);
    if (!connection_) return false;
    return natsConnection_Publish(connection_, subject.c_str(), data, static_cast<int>(size)) == NATS_OK;
  }
  bool Loses(uint64_t seq, size_t size) const override { return settings_.losesData && settings_.losesData(seq, size); }
  /// The most bytes of data one message may carry.
  size_t MaxChunk() const override { return chunk_.load(std::memory_order_relaxed); }

  void Report(const std::string& text) override;

 private:
  struct Mine {
    NodeAddress node;
    std::weak_ptr<Acceptor> acceptor;
    uint64_t order;
  };
  struct Remote {
    std::vector<std::pair<uint64_t, NodeAddress>> nodes;  // with their order
    Clock::time_point heard;
  };

  void Run();
  void StartLocked() {
    if (started_ || stopping_) return;
    started_ = true;
    Registry::Get().WorkerStarts();
    worker_ = std::thread([self = shared_from_this()]() mutable {
      self->Run();
      self.reset();  // a core whose owner let it end on its own goes here
      Registry::Get().WorkerEnded();
    });
  }
  natsConnection* Connect(std::string& failure);
  void Disconnect(natsConnection* connection, natsSubscription* dir, natsSubscription* inbox);
  void PublishDirectory(bool query, bool gone = false);
  void OnDirectory(const uint8_t* data, size_t size);
  void OnInbox(const uint8_t* data, size_t size);
  void OnHello(const Header& header, const uint8_t* body, size_t size);
  void Heartbeat();
  void DropEverything();
  void NotifyWatchers(const std::vector<std::string>& pools);

  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure);
  static void OnDisconnected(natsConnection*, void* closure);
  static void OnReconnected(natsConnection*, void* closure);
  static void OnClosed(natsConnection*, void* closure);

  const NatsSettings settings_;
  const std::string key_;
  const std::string dirSubject_;
  const std::string inbox_;
  uintptr_t closure_ = 0;
  std::atomic<uint64_t> lastNode_{0};
  std::atomic<size_t> chunk_{64 * 1024};

  std::shared_mutex connectionMutex_;              // shared by publishers, taken alone to change the connection
  natsConnection* connection_ = nullptr;           // guarded by connectionMutex_
  natsSubscription* dirSubscription_ = nullptr;    // worker only
  natsSubscription* inboxSubscription_ = nullptr;  // worker only

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;                              // guarded by mutex_
  bool stopping_ = false;                             // guarded by mutex_
  bool ended_ = false;                                // guarded by mutex_: the worker has left the server
  bool shutDown_ = false;                             // guarded by mutex_: `Shutdown` is through
  bool lost_ = false;                                 // guarded by mutex_: the connection closed for good
  bool announceDue_ = false;                          // guarded by mutex_: our nodes changed, or a peer asked
  bool reported_ = false;                             // guarded by mutex_: this outage was reported
  bool droppedSinceConnect_ = false;                  // guarded by mutex_
  std::thread worker_;                                // guarded by mutex_
  std::map<std::string, Mine> mine_;                  // guarded by mutex_, by address
  std::map<std::string, Remote> remotes_;             // guarded by mutex_, by process key
  PoolWatches watches_;                               // guarded by mutex_, by pool name
  uint64_t lastLink_ = 0;                             // guarded by mutex_
  std::map<uint64_t, std::shared_ptr<Link>> opened_;  // guarded by mutex_
  std::map<std::pair<std::string, uint64_t>, std::shared_ptr<Link>> accepted_;  // guarded by mutex_

  // Listeners run under a shared lock, so that leaving (an exclusive lock) waits for the calls under way.
  std::shared_mutex listenersMutex_;
  std::map<uint64_t, std::function<void(const std::string&)>> listeners_;  // guarded by listenersMutex_
  uint64_t lastListener_ = 0;                                              // guarded by listenersMutex_
};

}  // namespace HX::kernel::nats
