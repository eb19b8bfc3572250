// What the queued tasks of one link keep, against the mark below which its held stream reads again.
#pragma once

#include <atomic>
#include <cstdint>

namespace HX::kernel {

/// The bytes that a link's frames keep from being read until their node's tasks handle them, and the mark set by its
/// stream (0: none, the stream never holds). Any thread.
class UnhandledCount {
 public:
  void Add(uint64_t cost) { count_.fetch_add(cost); }
  /// Takes off what a task kept; true when that brought the count to its mark, so that the stream reads again. Only
  /// that task tells it: the others cost an atomic operation each.
  bool Handled(uint64_t cost) {
    if (cost == 0) return false;
    const uint64_t before = count_.fetch_sub(cost);
    const uint64_t mark = mark_.load(std::memory_order_relaxed);
    return mark != 0 && before > mark && before - cost <= mark;
  }
  uint64_t Value() const { return count_.load(); }
  void SetMark(uint64_t mark) { mark_.store(mark, std::memory_order_relaxed); }
  /// Whether the count is past a mark, which holds the stream.
  bool Above() const {
    const uint64_t mark = mark_.load(std::memory_order_relaxed);
    return mark != 0 && count_.load() > mark;
  }
  /// Whether the count is past `times` the mark; false without a mark.
  bool Past(uint64_t times) const {
    const uint64_t mark = mark_.load(std::memory_order_relaxed);
    return mark != 0 && count_.load() / times > mark;
  }

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> mark_{0};
};

}  // namespace HX::kernel
