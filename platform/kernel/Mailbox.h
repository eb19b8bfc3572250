// A node's mailbox: the tasks that wait for its compute thread, queued by source, the sources taking turns.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>

namespace HX::kernel {

/// The tasks of each source (a link, say; null for the node's own work) run in the order in which they were pushed,
/// and the sources with tasks take turns, one task each: a source that pushes a flood delays every other source by at
/// most one of its tasks per turn. Not thread-safe: its owner guards it.
class Mailbox {
 public:
  using Task = std::function<void()>;

  /// `insideWaits`: a kernel step that a wait inside a callback runs too (see `PopForWait`).
  void Push(const void* source, Task task, bool insideWaits) {
    std::deque<Queued>& queue = queues_[source];
    if (queue.empty()) turns_.push_back(source);
    queue.push_back({std::move(task), insideWaits});
  }

  bool Empty() const { return turns_.empty(); }

  /// Takes the next task in turn; false when there is none.
  bool Pop(Task& task) {
    if (turns_.empty()) return false;
    const void* source = turns_.front();
    turns_.pop_front();
    std::deque<Queued>& queue = queues_[source];
    task = std::move(queue.front().task);
    queue.pop_front();
    if (queue.empty()) {
      LetEmptiesGo();
    } else {
      turns_.push_back(source);
    }
    return true;
  }

  /// Takes the first task that runs inside waits, looking at the sources in turn; the other tasks stay as they were.
  bool PopForWait(Task& task) {
    for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
      const void* source = *turn;
      std::deque<Queued>& queue = queues_[source];
      for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!it->insideWaits) continue;
        task = std::move(it->task);
        queue.erase(it);
        if (queue.empty()) {
          turns_.erase(turn);
          LetEmptiesGo();
        }
        return true;
      }
    }
    return false;
  }

 private:
  struct Queued {
    Task task;
    bool insideWaits;
  };

  // An emptied queue is kept for its source's next task, so that a link that sends one frame at a time costs no
  // allocation per frame; the empty ones are let go once they outnumber the busy ones.
  void LetEmptiesGo() {
    if (queues_.size() <= kKeptEmpty + 2 * turns_.size()) return;
    for (auto it = queues_.begin(); it != queues_.end();) {
      it = it->second.empty() ? queues_.erase(it) : std::next(it);
    }
  }

  static constexpr size_t kKeptEmpty = 64;
  std::unordered_map<const void*, std::deque<Queued>> queues_;  // by source
  std::deque<const void*> turns_;                               // the sources with tasks, each once, next first
};

}  // namespace HX::kernel
