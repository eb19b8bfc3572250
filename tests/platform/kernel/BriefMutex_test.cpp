// The lock of a connection's queue: it keeps its holders apart whether a thread finds it free, looks again while it
// is held, or sleeps until it is let go, and a thread asleep on it is always woken.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/BriefMutex.h"

namespace {

using HX::kernel::BriefMutex;

TEST(BriefMutex, HoldersNeverOverlapAndEveryWaiterGetsItWhetherItLookedAgainOrSlept) {
  // Every few rounds a holder keeps it far longer than the others look for it: they then sleep on it, and each
  // letting go must wake one of them. A lost wake-up leaves a thread asleep, and the deadline below sees it.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  BriefMutex mutex;
  int counter = 0;  // guarded by mutex, and deliberately not atomic: an overlap loses increments
  int inside = 0;   // guarded by mutex
  bool overlapped = false;
  auto work = [&] {
    for (int round = 0; round < kRounds; ++round) {
      std::lock_guard lock(mutex);
      if (++inside != 1) overlapped = true;
      ++counter;
      if (round % 64 == 0) {
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
      }
      --inside;
    }
  };
  std::vector<std::future<void>> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) threads.push_back(std::async(std::launch::async, work));
  for (auto& thread : threads) {
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a waiter was never woken";
  }
  std::lock_guard lock(mutex);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(BriefMutex, ATryFailsWhileItIsHeldAndTakesItOnceLetGo) {
  BriefMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
  mutex.unlock();
  auto taken = std::async(std::launch::async, [&] {
    const bool got = mutex.try_lock();
    if (got) mutex.unlock();
    return got;
  });
  EXPECT_TRUE(taken.get());
  // Held while another thread waits long enough to sleep on it: let go, that one gets it, and then it is free again.
  std::unique_lock held(mutex);
  auto sleeper = std::async(std::launch::async, [&] { std::lock_guard lock(mutex); });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  held.unlock();
  ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
