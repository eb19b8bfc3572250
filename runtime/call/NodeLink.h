// The guarded link from objects that may outlive their node (channels, requests, balancers) to the node.
#pragma once

#include <algorithm>
#include <condition_variable>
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
    std::lock_guard lock(mutex_);
    if (!attached_) return {};
    ++uses_;
    HeldHere().push_back(this);
    return Use(this);
  }

  void Detach() {
    std::unique_lock lock(mutex_);
    attached_ = false;
    // The uses held by this very thread cannot end while it waits here.
    const auto own = std::count(HeldHere().begin(), HeldHere().end(), this);
    released_.wait(lock, [&] { return uses_ <= own; });
  }

  bool IsAttached() {
    std::lock_guard lock(mutex_);
    return attached_;
  }

 private:
  void Leave() {
    std::lock_guard lock(mutex_);
    --uses_;
    auto& held = HeldHere();
    if (auto it = std::find(held.rbegin(), held.rend(), this); it != held.rend()) held.erase(std::next(it).base());
    released_.notify_all();
  }

  std::mutex mutex_;  // guards attached_ and uses_; never held while a use runs
  std::condition_variable released_;
  bool attached_ = true;  // guarded by mutex_
  long uses_ = 0;         // guarded by mutex_

  static std::vector<NodeLink*>& HeldHere() {
    thread_local std::vector<NodeLink*> held;  // The links whose uses this thread holds.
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
