#include "runtime/node/Subscriptions.h"

#include <algorithm>

namespace ZEM {

uint64_t Subscriptions::Begin(const std::string& name, const HX::NodeId& publisher, Answers answers) {
  std::lock_guard lock(mutex_);
  const uint64_t token = ++lastToken_;
  byName_[name].push_back(Entry{token, 0, publisher, std::move(answers)});
  return token;
}

int64_t Subscriptions::Complete(const std::string& name, uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = byName_.find(name);
  if (it == byName_.end()) return -1;
  for (auto& entry : it->second) {
    if (entry.token == token) return entry.id = ++lastId_;
  }
  return -1;  // Removed meanwhile by an unsubscription of that publisher and name.
}

void Subscriptions::Abandon(const std::string& name, uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = byName_.find(name);
  if (it == byName_.end()) return;
  std::erase_if(it->second, [&](const Entry& entry) { return entry.token == token; });
  if (it->second.empty()) byName_.erase(it);
}

std::vector<Subscriptions::Answers> Subscriptions::Matches(const std::string& name, const HX::NodeId& sender) const {
  std::vector<Answers> matches;
  std::lock_guard lock(mutex_);
  auto it = byName_.find(name);
  if (it == byName_.end()) return matches;
  for (const auto& entry : it->second) {
    if (entry.publisher == sender) matches.push_back(entry.answers);
  }
  return matches;
}

bool Subscriptions::RemoveAll(const std::string& name, const HX::NodeId& publisher) {
  std::lock_guard lock(mutex_);
  auto it = byName_.find(name);
  if (it == byName_.end()) return false;
  std::erase_if(it->second, [&](const Entry& entry) { return entry.publisher == publisher; });
  if (it->second.empty()) byName_.erase(it);
  return true;
}

Subscriptions::Removed Subscriptions::Remove(int64_t id) {
  Removed removed;
  std::lock_guard lock(mutex_);
  for (auto it = byName_.begin(); it != byName_.end(); ++it) {
    auto& entries = it->second;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id && id > 0; });
    if (found == entries.end()) continue;
    removed.found = true;
    removed.name = it->first;
    removed.publisher = found->publisher;
    entries.erase(found);
    if (entries.empty()) {
      byName_.erase(it);
      removed.tellKernel = true;
    } else {
      const bool another =
          std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.publisher == removed.publisher; });
      removed.tellKernel = !another && removed.publisher.GetStatus() == HX::connected;
    }
    return removed;
  }
  return removed;
}

void Subscriptions::Clear() {
  std::map<std::string, std::vector<Entry>> entries;
  std::lock_guard lock(mutex_);
  entries.swap(byName_);
}

}  // namespace ZEM
