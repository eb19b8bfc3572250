// The in-process transport: a registry of the announced nodes of this process and pipes between their sinks.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/kernel/PoolWatches.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {
namespace {

// Senders enter and leave without a lock, so that no lock is held while a sink runs; `Close` sets the closed bit,
// waits for the senders inside to leave, and only then tells both sinks. State: bit 0 closed, the rest twice the
// number of senders inside.
class Pipe final : public InProcessPipe, public std::enable_shared_from_this<Pipe> {
 public:
  class Side final : public Stream {
   public:
    Side(std::shared_ptr<Pipe> pipe, int side) : pipe_(std::move(pipe)), side_(side) {}
    bool Send(Frame&& frame) override {
      JoinPayload(frame);  // the receiver reads the payload as it is handed on: in one piece
      return pipe_->Deliver(1 - side_, std::move(frame));
    }
    void Close(const std::string& reason) override { pipe_->Close(reason); }
    uint64_t WireSize(const Binary& payload) const override { return payload.GetSize(); }

   private:
    std::shared_ptr<Pipe> pipe_;
    int side_;
  };

  std::shared_ptr<Stream> End(int side) override { return std::make_shared<Side>(shared_from_this(), side); }

  void Attach(int side, std::shared_ptr<FrameSink> sink) override {
    bool closed;
    std::string reason;
    {
      std::lock_guard lock(mutex_);
      closed = closedDelivered_;
      reason = reason_;
      if (!closed) {
        sinks_[side] = sink;  // a closed pipe keeps no sink: that would hold the pipe alive
        delivered_[side].store(sink.get(), std::memory_order_release);
      }
    }
    if (closed) sink->OnClosed(reason);
  }

  bool Deliver(int side, Frame&& frame) {
    uint32_t state = state_.load(std::memory_order_acquire);
    do {
      if (state & 1u) return false;
    } while (!state_.compare_exchange_weak(state, state + 2, std::memory_order_acq_rel));
    // Inside, the sender holds off the close, which alone lets the sink go: the pointer stays good while it is used.
    FrameSink* sink = delivered_[side].load(std::memory_order_acquire);
    if (sink) sink->OnFrame(std::move(frame));
    if (state_.fetch_sub(2, std::memory_order_acq_rel) == 3) state_.notify_all();
    return sink != nullptr;
  }

  void Close(const std::string& reason) {
    uint32_t state = state_.fetch_or(1u, std::memory_order_acq_rel);
    if (state & 1u) return;
    for (state |= 1u; state != 1u; state = state_.load(std::memory_order_acquire)) state_.wait(state);
    std::shared_ptr<FrameSink> sinks[2];
    {
      std::lock_guard lock(mutex_);
      reason_ = reason;
      closedDelivered_ = true;
      // No sender is inside any more, and none comes in: nothing reads these now.
      delivered_[0].store(nullptr, std::memory_order_relaxed);
      delivered_[1].store(nullptr, std::memory_order_relaxed);
      sinks[0] = std::move(sinks_[0]);
      sinks[1] = std::move(sinks_[1]);
    }
    for (auto& sink : sinks) {
      if (sink) sink->OnClosed(reason);
    }
  }

 private:
  std::atomic<uint32_t> state_{0};
  std::mutex mutex_;
  std::shared_ptr<FrameSink> sinks_[2];  // guarded by mutex_; released at the close, which breaks the cycle
  // What sinks_ hold, for the senders, who read it without the lock. Each side is attached once, at the pipe's
  // making; the close clears it only once no sender is inside.
  std::atomic<FrameSink*> delivered_[2] = {nullptr, nullptr};
  bool closedDelivered_ = false;  // guarded by mutex_
  std::string reason_;            // guarded by mutex_
};

class Registry final : public Transport {
 public:
  std::string NewAddress() override {
    std::lock_guard lock(mutex_);
    return "inproc:" + std::to_string(++lastAddress_);
  }

  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) override {
    std::vector<std::function<void()>> toCall;
    {
      std::lock_guard lock(mutex_);
      nodes_.push_back({node, std::move(acceptor)});
      watches_.Matching([&](const std::string& pool) { return pool == node.pool; }, toCall);
    }
    for (auto& call : toCall) call();
  }

  void Withdraw(const std::string& address) override {
    std::lock_guard lock(mutex_);
    std::erase_if(nodes_, [&](const Entry& e) { return e.node.address == address; });
  }

  std::vector<NodeAddress> FindNodes(StringView pool) override {
    std::vector<NodeAddress> found;
    std::lock_guard lock(mutex_);
    for (auto& entry : nodes_) {
      if (StringView(entry.node.pool) == pool) found.push_back(entry.node);
    }
    return found;
  }

  bool FindNode(const std::string& address, NodeAddress& out) override {
    std::lock_guard lock(mutex_);
    for (auto& entry : nodes_) {
      if (entry.node.address == address) {
        out = entry.node;
        return true;
      }
    }
    return false;
  }

  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) override {
    std::lock_guard lock(mutex_);
    return watches_.Add(pool.ToString(), std::move(onAnnounced));
  }

  void Unwatch(uint64_t watch) override {
    std::function<void()> released;  // destroyed outside the lock: it may own what takes it again
    std::lock_guard lock(mutex_);
    released = watches_.Take(watch);
  }

  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                               std::shared_ptr<FrameSink> sink) override {
    std::shared_ptr<Acceptor> acceptor;
    {
      std::lock_guard lock(mutex_);
      for (auto& entry : nodes_) {
        if (entry.node.address == target) acceptor = entry.acceptor.lock();
      }
    }
    if (!acceptor) return nullptr;
    auto pipe = InProcessPipe::Make();
    auto serverSink = acceptor->Accept(caller, pipe->End(1));
    if (!serverSink) return nullptr;
    pipe->Attach(1, std::move(serverSink));
    pipe->Attach(0, std::move(sink));
    return pipe->End(0);
  }

 private:
  struct Entry {
    NodeAddress node;
    std::weak_ptr<Acceptor> acceptor;
  };

  std::mutex mutex_;
  std::vector<Entry> nodes_;  // guarded by mutex_, in announce order
  PoolWatches watches_;       // guarded by mutex_, by pool name
  uint64_t lastAddress_ = 0;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<InProcessPipe> InProcessPipe::Make() { return std::make_shared<Pipe>(); }

std::shared_ptr<Transport> InProcessTransport() {
  static const auto registry = std::make_shared<Registry>();
  return registry;
}

}  // namespace HX::kernel
