// The guarded link from objects that may outlive their node (channels, requests, balancers) to the node.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ZEM {

/// Shared by a node and everything that may outlive it. `Enter` succeeds while the node is running; `Detach` (when
/// the node stops) makes every later `Enter` fail and waits until the uses in progress on other threads end. It knows
/// nothing of the node: each user reaches it through a `HostLink` of the interface it needs.
class NodeLink {
 public:
  NodeLink() = default;
  NodeLink(const NodeLink&) = delete;
  NodeLink& operator=(const NodeLink&) = delete;

  /// A use of the node: empty once detached. Keep it only for the duration of one operation.
  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept : link_(std::exchange(other.link_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    ~Use() {
      if (link_) link_->Leave();
    }
    explicit operator bool() const { return link_ != nullptr; }

   private:
    friend class NodeLink;
    explicit Use(NodeLink* link) : link_(link) {}
    NodeLink* link_ = nullptr;
  };

  Use Enter() {
    // Each call enters the link a few times: a use is one atomic step, the mutex is left to the detach.
    uint64_t state = state_.load(std::memory_order_acquire);
    do {
      if (state & kDetached) return {};
    } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_acquire));
    Held().Add(this);
    return Use(this);
  }

  void Detach() {
    std::unique_lock lock(mutex_);
    state_.fetch_or(kDetached, std::memory_order_acq_rel);
    // The uses held by this very thread cannot end while it waits here.
    const uint64_t own = Held().Count(this);
    released_.wait(lock, [&] { return (state_.load(std::memory_order_acquire) & ~kDetached) <= own; });
  }

  bool IsAttached() const { return (state_.load(std::memory_order_acquire) & kDetached) == 0; }

 private:
  void Leave() {
    Held().Remove(this);
    // Before the detach, a use ends in one atomic step. Once detached, a waiter counts the uses under the mutex: a use
    // ends there too, so that none is missed and none touches the link once the detach has returned.
    uint64_t state = state_.load(std::memory_order_acquire);
    while ((state & kDetached) == 0) {
      if (state_.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel, std::memory_order_acquire)) return;
    }
    std::lock_guard lock(mutex_);
    state_.fetch_sub(1, std::memory_order_acq_rel);
    released_.notify_all();
  }

  static constexpr uint64_t kDetached = uint64_t{1} << 63;

  std::mutex mutex_;  // held by a detach while it waits; never held while a use runs
  std::condition_variable released_;
  std::atomic<uint64_t> state_{0};  // the uses in progress, and kDetached once the node has stopped

  /// The links whose uses this thread holds, a link once per use, in no order. Plain thread-locals: a use reaches
  /// them with no guard to pass and no destructor to register. Uses nested deeper than the room here go to a vector.
  struct HeldLinks {
    static constexpr size_t kRoom = 8;
    NodeLink* links[kRoom];
    size_t count;  // in `links` the first ones, the rest in `Spilled`

    void Add(NodeLink* link) {
      if (count < kRoom) {
        links[count] = link;
      } else {
        Spilled().push_back(link);
      }
      ++count;
    }
    /// Removes one use of `link`, the last one that came; none is there when a use was not counted here.
    void Remove(NodeLink* link) {
      if (count > kRoom) {
        std::vector<NodeLink*>& spilled = Spilled();
        if (auto it = std::find(spilled.rbegin(), spilled.rend(), link); it != spilled.rend()) {
          *it = spilled.back();
          spilled.pop_back();
          --count;
          return;
        }
      }
      for (size_t i = std::min(count, kRoom); i-- > 0;) {
        if (links[i] != link) continue;
        // The last use takes its place: from the spilled ones if any, else the last one here.
        if (count > kRoom) {
          links[i] = Spilled().back();
          Spilled().pop_back();
        } else {
          links[i] = links[count - 1];
        }
        --count;
        return;
      }
    }
    uint64_t Count(const NodeLink* link) const {
      uint64_t uses = static_cast<uint64_t>(std::count(links, links + std::min(count, kRoom), link));
      if (count > kRoom) uses += static_cast<uint64_t>(std::count(Spilled().begin(), Spilled().end(), link));
      return uses;
    }
    static std::vector<NodeLink*>& Spilled() {
      thread_local std::vector<NodeLink*> spilled;
      return spilled;
    }
  };
  /// This thread's links, found once a use: called, not inlined, so that its address is not computed again at each
  /// step of a use (a thread-local of a shared library costs a call to find).
  [[gnu::noinline]] static HeldLinks& Held() {
    static constinit thread_local HeldLinks held{};
    return held;
  }
};

/// A node's link as one of its users sees it: `Host` is the interface of the node that this user needs. An empty one
/// (no link yet, or released) enters nothing.
template <class Host>
class HostLink {
 public:
  /// The node while a use of it is held; empty once the link is detached.
  class Use {
   public:
    Use() = default;
    explicit operator bool() const { return host_ != nullptr; }
    Host* operator->() const { return host_; }
    Host& operator*() const { return *host_; }
    Host* get() const { return host_; }

   private:
    friend class HostLink;
    Use(NodeLink::Use use, Host* host) : use_(std::move(use)), host_(host) {}
    NodeLink::Use use_;
    Host* host_ = nullptr;
  };

  HostLink() = default;
  HostLink(std::shared_ptr<NodeLink> link, Host& host) : link_(std::move(link)), host_(&host) {}

  Use Enter() const {
    if (!link_) return {};
    NodeLink::Use use = link_->Enter();
    if (!use) return {};
    return Use(std::move(use), host_);
  }
  bool IsAttached() const { return link_ && link_->IsAttached(); }
  /// The node with no use held, for a caller on the one thread whose work no detach runs beside (the node's compute
  /// thread: its node detaches on it, or once it has ended); null once detached.
  Host* AttachedHost() const { return IsAttached() ? host_ : nullptr; }
  explicit operator bool() const { return link_ != nullptr; }
  void Reset() {
    link_.reset();
    host_ = nullptr;
  }

 private:
  std::shared_ptr<NodeLink> link_;
  Host* host_ = nullptr;
};

}  // namespace ZEM
