// VELMutex: the recursive mutex of the exported interface.
#pragma once

#include <memory>

#include "HX/Export.h"

/// A recursive mutex: the thread that holds it may lock it again and must unlock it as often. Lock it through
/// `HX::ScopedLock`. Neither copyable nor movable.
class HX_API VELMutex {
 public:
  /// The three arguments are accepted for callers that pass them; every VELMutex is recursive and unnamed.
  explicit VELMutex(int kind = 0, int recursive = 1, int reserved = 0);
  ~VELMutex();
  VELMutex(const VELMutex&) = delete;
  VELMutex& operator=(const VELMutex&) = delete;

  void Lock();
  void Unlock();
  /// True when the lock was taken without waiting.
  bool TryLock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
