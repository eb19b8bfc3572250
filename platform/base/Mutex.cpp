#include <mutex>

#include "VEL/Mutex.h"

struct VELMutex::Impl {
  std::recursive_mutex mutex;
};

VELMutex::VELMutex(int, int, int) : impl_(std::make_unique<Impl>()) {}
VELMutex::~VELMutex() = default;
void VELMutex::Lock() { impl_->mutex.lock(); }
void VELMutex::Unlock() { impl_->mutex.unlock(); }
bool VELMutex::TryLock() { return impl_->mutex.try_lock(); }
