// An allocator that keeps freed blocks for the thread that made them, for its next objects of the same size. The
// kernel and the layers above it use it for what each call makes on one thread and lets go on another.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define HX_KEPT_BLOCKS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HX_KEPT_BLOCKS_POISON 1
#endif
#endif
#ifdef HX_KEPT_BLOCKS_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace HX::kernel {
namespace kept {

#ifdef HX_KEPT_BLOCKS_POISON
inline constexpr bool kPoisoned = true;
#else
inline constexpr bool kPoisoned = false;
#endif

class Depot;

/// What precedes each block: the depot it goes back to (null for a plain block, freed when let go), and the next
/// kept block while it is kept.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) BlockHead {
  Depot* depot = nullptr;
  BlockHead* next = nullptr;
};

inline void* BlockOf(BlockHead* head) { return head + 1; }
inline BlockHead* HeadOf(void* block) { return static_cast<BlockHead*>(block) - 1; }

// A kept block is out of bounds to the address sanitizer until it is made again, so that a use after it was let go
// is still caught.
inline void Poison([[maybe_unused]] BlockHead* head, [[maybe_unused]] size_t size) {
#ifdef HX_KEPT_BLOCKS_POISON
  ASAN_POISON_MEMORY_REGION(BlockOf(head), size);
#endif
}
inline void Unpoison([[maybe_unused]] BlockHead* head, [[maybe_unused]] size_t size) {
#ifdef HX_KEPT_BLOCKS_POISON
  ASAN_UNPOISON_MEMORY_REGION(BlockOf(head), size);
#endif
}

inline BlockHead* NewHead(size_t size) { return new (::operator new(sizeof(BlockHead) + size)) BlockHead; }
inline void FreeHead(BlockHead* head, size_t size) {
  Unpoison(head, size);
  ::operator delete(head);
}

/// The blocks of one size that one thread made. The thread takes them back as it makes new objects; any other
/// thread gives them back without a lock. It goes with the last of its thread and of the blocks that are out.
class Depot {
 public:
  // A thread keeps at most this many blocks of a size, kept or out; beyond them its objects get plain blocks.
  static constexpr size_t kMostBlocks = 512;

  explicit Depot(size_t size) : size_(size) {}
  Depot(const Depot&) = delete;
  Depot& operator=(const Depot&) = delete;

  /// On the depot's thread.
  void* Take() {
    if (!kept_) kept_ = returned_.exchange(nullptr, std::memory_order_acquire);
    BlockHead* head = kept_;
    if (head) {
      kept_ = head->next;
      Unpoison(head, size_);
    } else if (made_ < kMostBlocks) {
      head = NewHead(size_);
      ++made_;
    } else {
      return BlockOf(NewHead(size_));  // plain
    }
    head->depot = this;
    refs_.fetch_add(1, std::memory_order_relaxed);
    return BlockOf(head);
  }

  /// On the depot's thread, for one of its blocks.
  void Keep(BlockHead* head) {
    Poison(head, size_);
    head->next = kept_;
    kept_ = head;
    Release();
  }

  /// On any other thread, for one of the depot's blocks.
  void Return(BlockHead* head) {
    Poison(head, size_);
    BlockHead* first = returned_.load(std::memory_order_relaxed);
    do {
      if (first == &closed_) {
        FreeHead(head, size_);
        break;
      }
      head->next = first;
    } while (!returned_.compare_exchange_weak(first, head, std::memory_order_release, std::memory_order_relaxed));
    Release();
  }

  /// At the end of the depot's thread: its kept blocks are freed, and so are those let go later.
  void Close() {
    FreeAll(kept_);
    kept_ = nullptr;
    FreeAll(returned_.exchange(&closed_, std::memory_order_acquire));
    Release();
  }

 private:
  ~Depot() = default;

  void FreeAll(BlockHead* head) {
    while (head) FreeHead(std::exchange(head, head->next), size_);
  }
  void Release() {
    // The depot's own reference counting: its thread holds one, and each block that is out holds one.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  const size_t size_;
  BlockHead* kept_ = nullptr;  // its thread only
  size_t made_ = 0;            // its thread only: its blocks, kept or out
  // Marks the returned list once the thread has ended: a block let go after that is freed. The depot's own, so that
  // it is the same wherever the code that compares with it was built.
  BlockHead closed_;
  alignas(64) std::atomic<BlockHead*> returned_{nullptr};  // given back by other threads, or &closed_
  std::atomic<size_t> refs_{1};
};

/// The depot of each thread for blocks of `Size` bytes.
template <size_t Size>
class Blocks {
 public:
  static void* Make() {
    if (!here_ && !gone_) {
      here_ = new Depot(Size);     // goes with its last reference (see `Depot`)
      thread_local Closer closer;  // made once per thread that keeps blocks, so that they are freed at its end
    }
    return here_ ? here_->Take() : BlockOf(NewHead(Size));
  }
  static void LetGo(void* block) {
    BlockHead* head = HeadOf(block);
    Depot* depot = head->depot;
    if (!depot) {
      FreeHead(head, Size);
    } else if (depot == here_) {
      depot->Keep(head);
    } else {
      depot->Return(head);
    }
  }

 private:
  // Plain thread-locals, never destroyed: a block let go by a destructor that runs after `Closer` at the thread's
  // end still finds them, and is freed.
  static inline thread_local Depot* here_ = nullptr;
  static inline thread_local bool gone_ = false;
  struct Closer {
    ~Closer() {
      if (Depot* depot = std::exchange(here_, nullptr)) depot->Close();
      gone_ = true;
    }
  };
};

}  // namespace kept

/// Keeps the blocks of `T` let go for the thread that made them, for its next objects of the same size: an object
/// made and let go once per call costs no allocation once its thread runs, and when another thread lets it go, that
/// thread gives the block back without a lock instead of freeing it into the maker's heap under its lock. For
/// `std::allocate_shared`, whose control block is the `T` here, and for a class's own `operator new`.
template <class T>
class KeptBlockAllocator {
 public:
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  KeptBlockAllocator() = default;
  template <class U>
  explicit KeptBlockAllocator(const KeptBlockAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count != 1) return std::allocator<T>().allocate(count);
    return static_cast<T*>(kept::Blocks<sizeof(T)>::Make());
  }
  void deallocate(T* block, size_t count) noexcept {
    if (count != 1) return std::allocator<T>().deallocate(block, count);
    kept::Blocks<sizeof(T)>::LetGo(block);
  }

  friend bool operator==(const KeptBlockAllocator&, const KeptBlockAllocator&) { return true; }
};

}  // namespace HX::kernel
