// A node's mailbox: the tasks that wait for its compute thread, queued by source, the sources taking turns.
#pragma once

#include <cstddef>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel/Task.h"

namespace HX::kernel {

/// The tasks of each source (a link, say; null for the node's own work) run in the order in which they were pushed,
/// and the sources with tasks take turns, one task each: a source that pushes a flood delays every other source by at
/// most one of its tasks per turn. Not thread-safe: its owner guards it.
class Mailbox {
 public:
  using Task = kernel::Task;

  /// `insideWaits`: a kernel step that a wait inside a callback runs too (see `PopForWait`).
  void Push(const void* source, Task task, bool insideWaits) {
    Queue& queue = queues_[source];
    if (queue.Empty()) turns_.push_back(source);
    queue.Push({std::move(task), insideWaits});
  }

  bool Empty() const { return turns_.empty(); }

  /// Takes the next task in turn; false when there is none.
  bool Pop(Task& task) {
    if (turns_.empty()) return false;
    const void* source = turns_.front();
    turns_.pop_front();
    Queue& queue = queues_[source];
    task = queue.PopFront().task;
    if (queue.Empty()) {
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
      Queue& queue = queues_[source];
      for (size_t i = 0; i < queue.Size(); ++i) {
        if (!queue.At(i).insideWaits) continue;
        task = queue.Erase(i).task;
        if (queue.Empty()) {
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
    bool insideWaits = false;
  };

  /// The tasks of one source, first in first out, in a ring that keeps its room: a source that queues a task and
  /// has it run, again and again, allocates nothing for it.
  class Queue {
   public:
    Queue() = default;
    Queue(Queue&& other) noexcept
        : slots_(std::move(other.slots_)), head_(std::exchange(other.head_, 0)), size_(std::exchange(other.size_, 0)) {}
    Queue& operator=(Queue&& other) noexcept {
      slots_ = std::move(other.slots_);
      head_ = std::exchange(other.head_, 0);
      size_ = std::exchange(other.size_, 0);
      return *this;
    }

    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }
    Queued& At(size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    void Push(Queued queued) {
      if (size_ == slots_.size()) Grow();
      At(size_) = std::move(queued);
      ++size_;
    }
    Queued PopFront() { return Erase(0); }
    /// Takes the `i`-th task out; those behind it move up one place.
    Queued Erase(size_t i) {
      Queued taken = std::move(At(i));
      if (i == 0) {
        head_ = (head_ + 1) % slots_.size();
      } else {
        for (size_t j = i; j + 1 < size_; ++j) At(j) = std::move(At(j + 1));
      }
      --size_;
      // The room that a flood needed goes with it; the few places of a source's usual turn stay.
      if (size_ == 0 && slots_.size() > kKeptSlots) {
        slots_ = std::vector<Queued>();
        head_ = 0;
      }
      return taken;
    }

   private:
    static constexpr size_t kKeptSlots = 64;

    void Grow() {
      std::vector<Queued> grown(slots_.empty() ? 4 : 2 * slots_.size());
      for (size_t i = 0; i < size_; ++i) grown[i] = std::move(At(i));
      slots_ = std::move(grown);
      head_ = 0;
    }

    std::vector<Queued> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
  };

  // An emptied queue is kept for its source's next task, so that a link that sends one frame at a time costs no
  // allocation per frame; the empty ones are let go once they outnumber the busy ones.
  void LetEmptiesGo() {
    if (queues_.size() <= kKeptEmpty + 2 * turns_.size()) return;
    for (auto it = queues_.begin(); it != queues_.end();) {
      it = it->second.Empty() ? queues_.erase(it) : std::next(it);
    }
  }

  static constexpr size_t kKeptEmpty = 64;
  std::unordered_map<const void*, Queue> queues_;  // by source
  std::deque<const void*> turns_;                  // the sources with tasks, each once, next first
};

}  // namespace HX::kernel
