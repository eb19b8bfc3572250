// The work that a compute thread runs: a callable kept in place when it is as small as the kernel's own steps.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace HX::kernel {

/// A callable of no arguments that can be moved but not copied, empty when made from nothing (or from an empty
/// function). A callable of up to `kInline` bytes is kept in place, as a frame's step (its link, its exchange and
/// its payload) is: queuing one for a compute thread then costs no allocation, made on the reading thread and freed
/// on the compute thread. A larger one is kept on the heap.
class Task {
 public:
  Task() = default;
  Task(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): as a function, a task can be made from null
  template <class Work, class = std::enable_if_t<!std::is_same_v<std::decay_t<Work>, Task> &&
                                                 std::is_invocable_v<std::decay_t<Work>&>>>
  Task(Work&& work) {  // NOLINT(google-explicit-constructor): a task is made from any callable, as a function is
    using Stored = std::decay_t<Work>;
    if constexpr (std::is_constructible_v<bool, const Stored&>) {
      if (!static_cast<bool>(work)) return;  // an empty function, or a null pointer to one
    }
    if constexpr (FitsInPlace<Stored>()) {
      new (storage_) Stored(std::forward<Work>(work));
      ops_ = &kInPlace<Stored>;
    } else {
      *reinterpret_cast<Stored**>(storage_) = new Stored(std::forward<Work>(work));
      ops_ = &kOnHeap<Stored>;
    }
  }
  Task(Task&& other) noexcept { Take(other); }
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      Take(other);
    }
    return *this;
  }
  Task& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  /// Runs the callable; an empty task throws what an empty function throws, `std::bad_function_call`.
  void operator()() {
    if (!ops_) std::function<void()>()();
    ops_->run(storage_);
  }

 private:
  static constexpr size_t kInline = 96;
  struct Ops {
    void (*run)(void* storage);
    void (*move)(void* from, void* to);  // moves into raw storage and destroys what it moved from
    void (*destroy)(void* storage);
  };

  template <class Stored>
  static constexpr bool FitsInPlace() {
    constexpr bool small = sizeof(Stored) <= kInline;
    constexpr bool aligned = alignof(Stored) <= alignof(std::max_align_t);
    return small && aligned && std::is_nothrow_move_constructible_v<Stored>;
  }

  template <class Stored>
  static constexpr Ops kInPlace{
      [](void* storage) { (*std::launder(reinterpret_cast<Stored*>(storage)))(); },
      [](void* from, void* to) {
        Stored* source = std::launder(reinterpret_cast<Stored*>(from));
        new (to) Stored(std::move(*source));
        source->~Stored();
      },
      [](void* storage) { std::launder(reinterpret_cast<Stored*>(storage))->~Stored(); },
  };
  template <class Stored>
  static constexpr Ops kOnHeap{
      [](void* storage) { (**reinterpret_cast<Stored**>(storage))(); },
      [](void* from, void* to) { *reinterpret_cast<Stored**>(to) = *reinterpret_cast<Stored**>(from); },
      [](void* storage) { delete *reinterpret_cast<Stored**>(storage); },
  };

  void Take(Task& other) noexcept {
    if (!other.ops_) return;
    other.ops_->move(other.storage_, storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
  void Reset() noexcept {
    // Emptied first: what the callable holds may, as it goes, reach this task again.
    if (const Ops* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[kInline];
  const Ops* ops_ = nullptr;
};

}  // namespace HX::kernel
