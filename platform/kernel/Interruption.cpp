// HX::Interruption.
#include "HX/Interruption.h"

#include "platform/kernel/InterruptionState.h"

namespace HX {
namespace kernel {

void InterruptionState::Set() {
  std::vector<std::pair<uint64_t, std::function<void()>>> watchers;
  {
    std::lock_guard lock(mutex_);
    if (set_.exchange(true, std::memory_order_acq_rel)) return;
    watchers.swap(watchers_);
  }
  for (auto& [id, watcher] : watchers) watcher();
}

uint64_t InterruptionState::Watch(std::function<void()> watcher) {
  {
    std::lock_guard lock(mutex_);
    ++lastWatcher_;
    if (!set_.load(std::memory_order_acquire)) {
      watchers_.emplace_back(lastWatcher_, std::move(watcher));
      return lastWatcher_;
    }
  }
  watcher();
  return 0;
}

void InterruptionState::Unwatch(uint64_t id) {
  std::function<void()> released;
  std::lock_guard lock(mutex_);
  for (auto it = watchers_.begin(); it != watchers_.end(); ++it) {
    if (it->first == id) {
      released = std::move(it->second);
      watchers_.erase(it);
      return;
    }
  }
}

InterruptionState::~InterruptionState() {
  // A long-lived flag chained over and over would otherwise keep a watcher for each chained flag that went.
  if (parentWatcher_ == 0) return;
  if (auto parent = parent_.lock()) parent->Unwatch(parentWatcher_);
}

std::shared_ptr<InterruptionState> InterruptionState::Chain() {
  auto child = std::make_shared<InterruptionState>();
  // The child does not keep its parent alive, and the parent holds the child only weakly. Nobody else has the child
  // yet: its fields need no lock.
  child->parentWatcher_ = Watch([weak = std::weak_ptr<InterruptionState>(child)] {
    if (auto c = weak.lock()) c->Set();
  });
  if (child->parentWatcher_ != 0) child->parent_ = weak_from_this();
  return child;
}

size_t InterruptionState::Watchers() {
  std::lock_guard lock(mutex_);
  return watchers_.size();
}

}  // namespace kernel

Interruption::Interruption() : state_(std::make_shared<kernel::InterruptionState>()) {}
Interruption::Interruption(std::shared_ptr<kernel::InterruptionState> state) : state_(std::move(state)) {}

void Interruption::Interrupt() { state_->Set(); }
bool Interruption::IsInterrupted() const { return state_->IsSet(); }
Interruption Interruption::Chain() const { return Interruption(state_->Chain()); }

}  // namespace HX
