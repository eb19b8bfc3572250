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

  Mailbox() = default;
  // A moved mailbox finds its queues again: the one it found last may be the other's now.
  Mailbox(Mailbox&& other) noexcept : queues_(std::move(other.queues_)), turns_(std::move(other.turns_)) {
    other.last_ = nullptr;
  }
  Mailbox& operator=(Mailbox&& other) noexcept {
    queues_ = std::move(other.queues_);
    turns_ = std::move(other.turns_);
    last_ = other.last_ = nullptr;
    return *this;
  }

  /// `insideWaits`: a kernel step that a wait inside a callback runs too (see `PopForWait`).
  void Push(const void* source, Task&& task, bool insideWaits) {
    Queue& queue = QueueOf(source);
    if (queue.Empty()) turns_.push_back(source);
    queue.Push(std::move(task), insideWaits);
  }

  bool Empty() const { return turns_.empty(); }

  /// Takes the next task in turn; false when there is none.
  bool Pop(Task& task) {
    if (turns_.empty()) return false;
    const void* source = turns_.front();
    turns_.pop_front();
    Queue& queue = QueueOf(source);
    queue.PopFront(task);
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
      Queue& queue = QueueOf(source);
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
    // The ring's size is a power of two: a place is found with a mask.
    Queued& At(size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }
    // The task moves into its place and out of it once each: it is as large as a frame's step.
    void Push(Task&& task, bool insideWaits) {
      if (size_ == slots_.size()) Grow();
      Queued& slot = At(size_);
      slot.task = std::move(task);
      slot.insideWaits = insideWaits;
      ++size_;
    }
    void PopFront(Task& task) {
      task = std::move(At(0).task);
      head_ = (head_ + 1) & (slots_.size() - 1);
      Shrunk();
    }
    /// Takes the `i`-th task out; those behind it move up one place.
    Queued Erase(size_t i) {
      Queued taken = std::move(At(i));
      if (i == 0) {
        head_ = (head_ + 1) & (slots_.size() - 1);
      } else {
        for (size_t j = i; j + 1 < size_; ++j) At(j) = std::move(At(j + 1));
      }
      Shrunk();
      return taken;
    }

   private:
    static constexpr size_t kKeptSlots = 64;

    void Shrunk() {
      --size_;
      // The room that a flood needed goes with it; the few places of a source's usual turn stay.
      if (size_ == 0 && slots_.size() > kKeptSlots) {
        slots_ = std::vector<Queued>();
        head_ = 0;
      }
    }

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
    last_ = nullptr;
    for (auto it = queues_.begin(); it != queues_.end();) {
      it = it->second.Empty() ? queues_.erase(it) : std::next(it);
    }
  }

  // The queue of a source. A node that serves one busy link pushes and pops for one source again and again: its
  // queue is found once, not hashed each time. A map's entries stay where they are as it grows.
  Queue& QueueOf(const void* source) {
    if (!last_ || source != lastSource_) {
      last_ = &queues_[source];
      lastSource_ = source;
    }
    return *last_;
  }

  static constexpr size_t kKeptEmpty = 64;
  std::unordered_map<const void*, Queue> queues_;  // by source
  Queue* last_ = nullptr;                          // the queue of `lastSource_`, while it is in `queues_`
  const void* lastSource_ = nullptr;
  std::deque<const void*> turns_;  // the sources with tasks, each once, next first
};

}  // namespace HX::kernel
