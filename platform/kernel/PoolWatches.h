// The watches a transport keeps for nodes announced in pools.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace HX::kernel {

/// The callbacks of a transport's `WatchPool`, each under the key its transport matches announcements against (a
/// pool's name, or the start of the entries that announce it). Not locked: each transport keeps its watches under
/// its own mutex, beside what they watch.
class PoolWatches {
 public:
  uint64_t Add(std::string key, std::function<void()> onAnnounced) {
    watches_.emplace(++last_, Watch{std::move(key), std::move(onAnnounced)});
    return last_;
  }

  /// Takes the watch `id` out and gives its callback (empty when there is none), for the caller to let go once its
  /// lock is let go: the callback may own what takes that lock again.
  std::function<void()> Take(uint64_t id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return {};
    std::function<void()> taken = std::move(it->second.onAnnounced);
    watches_.erase(it);
    return taken;
  }

  /// Adds to `out` the callbacks of the watches whose key `matches`, to be called once the lock is let go.
  template <class Matches>
  void Matching(const Matches& matches, std::vector<std::function<void()>>& out) const {
    for (const auto& [id, watch] : watches_) {
      if (matches(watch.key)) out.push_back(watch.onAnnounced);
    }
  }

 private:
  struct Watch {
    std::string key;
    std::function<void()> onAnnounced;
  };
  std::map<uint64_t, Watch> watches_;  // in the order they were made
  uint64_t last_ = 0;
};

}  // namespace HX::kernel
