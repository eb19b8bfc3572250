// A mutex for state that two busy threads take in turn for a few instructions at a time (a sender and the writer of
// a connection, a caller and the compute thread that hands it its answers).
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace HX::kernel {

/// Locks as `std::mutex` does, but a thread that finds it held looks again for a moment before it sleeps: the holder
/// lets go within a few hundred nanoseconds, long before a sleep and its wake-up (two system calls, and a switch of
/// thread) would end. Usable with `std::lock_guard` and `std::unique_lock`.
class BriefMutex {
 public:
  BriefMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~BriefMutex() { pthread_mutex_destroy(&mutex_); }
  BriefMutex(const BriefMutex&) = delete;
  BriefMutex& operator=(const BriefMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

/// A lock of one atomic flag, for state held a few instructions at a time and never across a call out: one atomic
/// step takes it, one lets it go, and no system call is ever made. `try_lock` suits a thread that leaves the state
/// alone while another holds it (`std::unique_lock` with `std::try_to_lock`); `lock` tries again, yielding between
/// tries.
class FlagLock {
 public:
  bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
  void lock() {
    while (!try_lock()) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace HX::kernel
