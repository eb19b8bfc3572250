// The guarded link from objects that may outlive their node (channels, requests, balancers) to the node.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ZEM {

class NodeImpl;

/// Shared by a node and everything that may outlive it. `Enter` gives the node while it is running; `Detach`
/// (when the node stops) makes every later `Enter` fail and waits until the uses in progress on other threads end.
class NodeLink {
 public:
  explicit NodeLink(NodeImpl& node) : node_(&node) {}
  NodeLink(const NodeLink&) = delete;
  NodeLink& operator=(const NodeLink&) = delete;

  /// A use of the node: empty once detached. Keep it only for the duration of one operation.
  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept : link_(other.link_), node_(other.node_) { other.link_ = nullptr; }
    Use& operator=(Use&&) = delete;
    ~Use() {
      if (link_) link_->Leave();
    }
    explicit operator bool() const { return node_ != nullptr; }
    NodeImpl* operator->() const { return node_; }
    NodeImpl& operator*() const { return *node_; }
    NodeImpl* get() const { return node_; }

   private:
    friend class NodeLink;
    Use(NodeLink* link, NodeImpl* node) : link_(link), node_(node) {}
    NodeLink* link_ = nullptr;
    NodeImpl* node_ = nullptr;
  };

  Use Enter() {
    std::lock_guard lock(mutex_);
    if (!node_) return {};
    ++uses_;
    HeldHere().push_back(this);
    return Use(this, node_);
  }

  void Detach() {
    std::unique_lock lock(mutex_);
    node_ = nullptr;
    // The uses held by this very thread cannot end while it waits here.
    const auto own = std::count(HeldHere().begin(), HeldHere().end(), this);
    released_.wait(lock, [&] { return uses_ <= own; });
  }

  bool IsAttached() {
    std::lock_guard lock(mutex_);
    return node_ != nullptr;
  }

 private:
  void Leave() {
    std::lock_guard lock(mutex_);
    --uses_;
    auto& held = HeldHere();
    if (auto it = std::find(held.rbegin(), held.rend(), this); it != held.rend()) held.erase(std::next(it).base());
    released_.notify_all();
  }

  std::mutex mutex_;  // guards node_ and uses_; never held while a use runs
  std::condition_variable released_;
  NodeImpl* node_;  // guarded by mutex_
  long uses_ = 0;   // guarded by mutex_

  static std::vector<NodeLink*>& HeldHere() {
    thread_local std::vector<NodeLink*> held;  // The links whose uses this thread holds.
    return held;
  }
};

}  // namespace ZEM
