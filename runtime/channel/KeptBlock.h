// An allocator that keeps a freed block on its thread for the next object of the same type.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace ZEM {

/// Keeps one freed block of `T` per thread for the next allocation of a `T` on that thread: an object made and let go
/// once per call, as a call's channel is, costs no allocation once its thread runs. A block let go on another thread
/// is kept by that thread, or freed when that thread keeps one already. For `std::allocate_shared`, whose control
/// block is the `T` here.
template <class T>
class KeptBlockAllocator {
 public:
  using value_type = T;

  KeptBlockAllocator() = default;
  template <class U>
  explicit KeptBlockAllocator(const KeptBlockAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count == 1) {
      if (T* kept = std::exchange(Kept().block, nullptr)) return kept;
    }
    return std::allocator<T>().allocate(count);
  }
  void deallocate(T* block, size_t count) noexcept {
    Slot& slot = Kept();
    if (count == 1 && !slot.block && !slot.gone) {
      slot.block = block;
      return;
    }
    std::allocator<T>().deallocate(block, count);
  }

  friend bool operator==(const KeptBlockAllocator&, const KeptBlockAllocator&) { return true; }

 private:
  struct Slot {
    T* block = nullptr;
    bool gone = false;  // the thread ends: a block let go by a later destructor is freed
    ~Slot() {
      if (block) std::allocator<T>().deallocate(block, 1);
      block = nullptr;
      gone = true;
    }
  };
  static Slot& Kept() {
    thread_local Slot slot;
    return slot;
  }
};

}  // namespace ZEM
