// An allocator that keeps a freed block on its thread for the next object of the same type. The kernel and the
// layers above it use it for what each call makes and lets go.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace HX::kernel {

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
      if (T* kept = std::exchange(kept_, nullptr)) return kept;
    }
    return std::allocator<T>().allocate(count);
  }
  void deallocate(T* block, size_t count) noexcept {
    if (count == 1 && !kept_ && !gone_) {
      kept_ = block;
      thread_local Release release;  // made once per thread that keeps one, so that the block is freed at its end
      return;
    }
    std::allocator<T>().deallocate(block, count);
  }

  friend bool operator==(const KeptBlockAllocator&, const KeptBlockAllocator&) { return true; }

 private:
  // Plain thread-locals, never destroyed: a block let go by a destructor that runs after `Release` at the thread's
  // end still finds them, and is freed.
  static inline thread_local T* kept_ = nullptr;
  static inline thread_local bool gone_ = false;
  struct Release {
    ~Release() {
      if (kept_) std::allocator<T>().deallocate(kept_, 1);
      kept_ = nullptr;
      gone_ = true;
    }
  };
};

}  // namespace HX::kernel
