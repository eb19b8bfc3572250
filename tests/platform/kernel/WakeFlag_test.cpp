// The flag that a waiting caller sleeps on: every raise ends the wait, in whichever order the two threads come, and
// the waiter may let the flag go as soon as its wait returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/kernel/WakeFlag.h"

namespace {

using HX::kernel::WakeFlag;

TEST(WakeFlag, AWaitEndsOnceRaisedBeforeOrWhileItSleepsAndTheFlagMayGoAtOnce) {
  // Raised at once, or after the waiter has likely gone to sleep: many rounds, so that every order occurs.
  for (int round = 0; round < 400; ++round) {
    auto flag = std::make_unique<WakeFlag>();
    EXPECT_FALSE(flag->IsRaised());
    std::thread raiser([f = flag.get(), late = round % 2 == 1] {
      if (late) {
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
      }
      f->Raise();
    });
    auto waited = std::async(std::launch::async, [f = flag.get()] { f->Wait(); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(flag->IsRaised());
    flag.reset();  // the raiser may still be inside its raise
    raiser.join();
  }
}

// A thread sleeps on the same means at each of its waits: what woke one wait, or was left by a raise that came before
// the thread slept, never ends a later wait whose flag is still down.
TEST(WakeFlag, AThreadThatWaitsAgainAndAgainWakesOnlyForTheFlagItWaitsFor) {
  std::thread([] {
    for (int round = 0; round < 400; ++round) {
      auto flag = std::make_unique<WakeFlag>();
      std::atomic<bool> raised{false};
      std::thread raiser([&, f = flag.get(), late = round % 2 == 1] {
        if (late) {
          for (int i = 0; i < 100; ++i) std::this_thread::yield();
        }
        raised = true;
        f->Raise();
      });
      flag->Wait();
      EXPECT_TRUE(raised) << "round " << round;
      flag.reset();
      raiser.join();
    }
  }).join();
}

}  // namespace
