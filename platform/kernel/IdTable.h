// Values under the ids that a counter gives out: the exchanges that a link carries, found by the id each answer
// names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace HX::kernel {

/// Values under nonzero ids that come from a counter and mostly go in the order they came. An id's slot is its low
/// bits, so the ids of a run of sends take neighbouring slots and a lookup usually reads one: no hashing, no node to
/// allocate or free, nothing to follow. An id whose slot is taken (by an older id that stays) goes to the next free
/// one, and its lookup goes on until it finds it or a free slot; the table doubles once half of it is in use. Not
/// thread-safe.
template <class Value>
class IdTable {
 public:
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }

  /// Adds `value` under `id`, which is not 0 and not in the table.
  void Insert(uint64_t id, Value value) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    size_t at = id & Mask();
    while (slots_[at].id != 0) at = (at + 1) & Mask();
    slots_[at] = {id, std::move(value)};
    ++size_;
    if (at != (id & Mask())) ++displaced_;
  }

  /// The value under `id`; null when there is none.
  Value* Find(uint64_t id) {
    const size_t at = Locate(id);
    return at == kNowhere ? nullptr : &slots_[at].value;
  }

  /// Takes out the value under `id` into `out`; false when there is none.
  bool Take(uint64_t id, Value& out) {
    const size_t at = Locate(id);
    if (at == kNowhere) return false;
    out = std::move(slots_[at].value);
    Vacate(at);
    return true;
  }

  /// Takes out every value for which `match(value)` is true, handing each to `take`.
  template <class Match, class Sink>
  void TakeIf(Match&& match, Sink&& take) {
    std::vector<uint64_t> ids;
    for (const Slot& slot : slots_) {
      if (slot.id != 0 && match(slot.value)) ids.push_back(slot.id);
    }
    for (uint64_t id : ids) {
      Value value;
      Take(id, value);
      take(std::move(value));
    }
  }

  /// Calls `visit(value)` for each value, in no given order.
  template <class Visit>
  void ForEach(Visit&& visit) {
    for (Slot& slot : slots_) {
      if (slot.id != 0) visit(slot.value);
    }
  }

  /// Empties the table, keeping its slots.
  void Clear() {
    for (Slot& slot : slots_) slot = Slot();
    size_ = 0;
    displaced_ = 0;
  }

 private:
  struct Slot {
    uint64_t id = 0;  // 0: free
    Value value{};
  };
  static constexpr size_t kFirstSize = 64;
  static constexpr size_t kNowhere = ~size_t{0};

  size_t Mask() const { return slots_.size() - 1; }

  size_t Locate(uint64_t id) const {
    if (id == 0 || slots_.empty()) return kNowhere;  // 0 marks a free slot: no value is ever under it
    for (size_t at = id & Mask();; at = (at + 1) & Mask()) {
      if (slots_[at].id == id) return at;
      if (slots_[at].id == 0) return kNowhere;
    }
  }

  // Frees a slot, moving back into it any later id of the same run that could not have its own, so that every id
  // stays reachable from its own slot without a gap. With every id in its own slot, the usual case, there is none.
  void Vacate(size_t hole) {
    if (hole != (slots_[hole].id & Mask())) --displaced_;
    slots_[hole] = Slot();
    --size_;
    for (size_t at = (hole + 1) & Mask(); displaced_ != 0 && slots_[at].id != 0; at = (at + 1) & Mask()) {
      const size_t home = slots_[at].id & Mask();
      // The id may move to the hole when the hole lies on its way from its own slot to where it is.
      if (((at - home) & Mask()) >= ((at - hole) & Mask())) {
        slots_[hole] = std::move(slots_[at]);
        slots_[at] = Slot();
        if (hole == home) --displaced_;
        hole = at;
      }
    }
  }

  void Grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstSize : 2 * slots_.size());
    old.swap(slots_);
    size_ = 0;
    displaced_ = 0;
    for (Slot& slot : old) {
      if (slot.id != 0) Insert(slot.id, std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t size_ = 0;
  size_t displaced_ = 0;  // ids that are not in their own slot
};

}  // namespace HX::kernel
