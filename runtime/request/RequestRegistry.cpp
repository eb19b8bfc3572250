/*
 * Keeps a mutex-guarded map from guid to the handlers of a command request, with the state that
 * decides when each entry may go. `OpenStep` and `CloseStep` must come in pairs, since the count
 * of open steps protects an entry from the sweep. Lookups hand out shared pointers, so handlers
 * can run after the lock is released. Finish, refusal, loss and sweep pass over balanced entries;
 * `Drop` and `Clear` do not.
 */
#include "runtime/request/RequestRegistry.h"

#include <algorithm>

#include "HX/Result.h"
#include "runtime/request/CommandRefusal.h"
#include "runtime/request/CommandRequestCallbacks.h"

namespace ZEM {

void RequestRegistry::Register(uint64_t guid, Answers answers, const HX::NodeId& target, std::string command,
                               bool balanced) {
  std::lock_guard lock(mutex_);
  // A guid that is already pending keeps its first entry, and the handlers passed here are let go.
  entries_.try_emplace(guid, Entry{std::move(answers), target, std::move(command), balanced, false});
  if (entries_.size() >= sweepAt_) SweepGoneTargets();
}

void RequestRegistry::SweepGoneTargets() {
  std::erase_if(entries_, [](const auto& entry) {
    // An entry with a step open is left for `CloseStep`, which returns its handlers so that the
    // loss can be reported; the sweep removes entries silently.
    return !entry.second.balanced && entry.second.openSteps == 0 && entry.second.target.GetStatus() == HX::disconnected;
  });
  // The next sweep waits until the map has doubled, which spreads the cost of the full scan: 50
  // entries left give a mark of 100, while 20 left give 64, the minimum.
  sweepAt_ = std::max<size_t>(64, entries_.size() * 2);
}

RequestRegistry::Answers RequestRegistry::Find(uint64_t guid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  return it == entries_.end() ? nullptr : it->second.answers;
}

RequestRegistry::Answers RequestRegistry::Finish(uint64_t guid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  if (it == entries_.end()) return nullptr;
  // Copied, not moved: a balanced entry stays in the map and still needs its handlers.
  Answers answers = it->second.answers;
  if (!it->second.balanced) entries_.erase(it);
  return answers;
}

void RequestRegistry::OpenStep(uint64_t guid) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(guid); it != entries_.end()) {
    it->second.sent = true;
    ++it->second.openSteps;
  }
}

RequestRegistry::Answers RequestRegistry::CloseStep(uint64_t guid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  if (it == entries_.end()) return nullptr;
  --it->second.openSteps;
  if (it->second.balanced || it->second.target.GetStatus() != HX::disconnected) return nullptr;
  Answers answers = std::move(it->second.answers);
  entries_.erase(it);
  return answers;
}

void RequestRegistry::DropIfRefused(uint64_t guid, const Parameters& error) {
  Answers released;  // handlers are destroyed outside the lock: they may hold what calls back into this node
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  // An error that is no refusal leaves the entry in place, because the command's end can still
  // arrive.
  if (it == entries_.end() || it->second.balanced || !IsCommandRefusal(error, it->second.command)) return;
  released = std::move(it->second.answers);
  entries_.erase(it);
}

void RequestRegistry::Drop(uint64_t guid, bool onlyUnsent) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  if (it != entries_.end() && (!onlyUnsent || !it->second.sent)) entries_.erase(it);
}

long RequestRegistry::SetErrorCallback(uint64_t guid, std::function<long(const Parameters&)> callback) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  if (it == entries_.end()) return E_FAIL;
  it->second.answers->SetErrorCallback(std::move(callback));
  return S_OK;
}

long RequestRegistry::SetTerminateCallback(uint64_t guid, std::function<long()> callback) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  if (it == entries_.end()) return E_FAIL;
  it->second.answers->SetTerminateCallback(std::move(callback));
  return S_OK;
}

size_t RequestRegistry::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void RequestRegistry::Clear() {
  // The entries are swapped into this local, so the handlers are destroyed after the inner scope
  // has released the lock.
  std::map<uint64_t, Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
}

}  // namespace ZEM
