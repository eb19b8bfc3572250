// Where a caller's code runs on the kernel's threads.
#pragma once

namespace HX::kernel {

/// Marks the running of a caller's code on this thread: what it lets go (a multiplexer, a channel) must not run
/// kernel callbacks on its stack.
class UserScope {
 public:
  UserScope() { ++depth_; }
  ~UserScope() { --depth_; }
  UserScope(const UserScope&) = delete;
  UserScope& operator=(const UserScope&) = delete;
  static bool Active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

}  // namespace HX::kernel
