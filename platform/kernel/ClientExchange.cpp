// What a node keeps of the exchanges it sent: results holders, waiters; and subscription waits.
#include "platform/kernel/ClientExchange.h"

#include "platform/kernel/LinkOwner.h"
#include "platform/kernel/UserScope.h"

namespace HX::kernel {

ResultsHolder::ResultsHolder(std::unique_ptr<Results> results, std::weak_ptr<LinkOwner> core)
    : results_(std::move(results)), core_(std::move(core)) {}

ResultsHolder::~ResultsHolder() {
  if (!results_) return;
  auto core = core_.lock();
  // Inside the kernel's own work on the compute thread it can go now; anywhere else it goes through the mailbox,
  // so that it never runs on the stack of the caller who let it go.
  if (core && core->InsideCompute() && !UserScope::Active()) {
    results_.reset();
    return;
  }
  std::shared_ptr<Results> results(std::move(results_));
  // Moved into the task, so that no copy is left here to go last on this thread. When the task cannot be queued it
  // is dropped, and the results with it, here: the node's thread is gone.
  if (core) core->Post([results = std::move(results)]() mutable { results.reset(); });
}

void Waiter::Release() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  released_.notify_all();
  if (auto core = compute_.lock()) core->Wake();
}

void Waiter::NotSent() {
  std::lock_guard lock(mutex_);
  notSent_ = true;
}

bool Waiter::Done() {
  std::lock_guard lock(mutex_);
  return done_;
}

long Waiter::Wait() {
  // A compute thread waits in its node's own wait, which a stop of the node ends, reading the node's links meanwhile:
  // the end it waits for wakes it.
  if (auto core = compute_.lock(); core && core->InsideCompute()) {
    core->WaitInsideCallback([this] { return Done(); });
  } else {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return done_; });
  }
  std::lock_guard lock(mutex_);
  return notSent_ ? E_FAIL : S_OK;
}

ClientExchange::~ClientExchange() {
  if (interruption && watch) interruption->Unwatch(watch);
  if (waiter) waiter->Release();
}

void SubscribeWait::Set(bool accepted) {
  {
    std::lock_guard lock(mutex_);
    accepted_.store(accepted, std::memory_order_release);
    done_.store(true, std::memory_order_release);
  }
  set_.notify_all();
  if (auto core = core_.lock()) core->Wake();
}

void SubscribeWait::Wait() {
  std::unique_lock lock(mutex_);
  set_.wait(lock, [this] { return Done(); });
}

}  // namespace HX::kernel
