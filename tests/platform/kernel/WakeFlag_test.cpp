// The flag that a waiting caller sleeps on: every raise ends the wait, in whichever order the two threads come, and
// the waiter may let the flag go as soon as its wait returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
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

// A thread's own means of sleeping goes before what the thread made ahead of its first wait, whose end may wait once
// more: that wait must not read or write descriptors that the thread let go, and that now belong to someone else.
TEST(WakeFlag, AWaitAfterTheThreadLetItsMeansGoTouchesNoDescriptorOfAnother) {
  struct WaitsAtItsEnd {
    ~WaitsAtItsEnd() { WaitOnce(); }
    static void WaitOnce() {
      // Made right after the thread let its own go, so that they take their numbers; a byte waits in it already.
      int other[2];
      ASSERT_EQ(::pipe2(other, O_CLOEXEC | O_NONBLOCK), 0);
      const char mark = 'x';
      ASSERT_EQ(::write(other[1], &mark, 1), 1);
      WakeFlag flag;
      std::atomic<bool> waiting{false}, returned{false}, raised{false};
      const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
      std::thread raiser([&] {
        // Raised once the waiter sleeps, or once its wait ended without the raise.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!waiting) std::this_thread::yield();
        while (std::chrono::steady_clock::now() < until) {
          std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
          std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
          const auto close = text.rfind(')');
          if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') break;
          if (returned) break;
          std::this_thread::yield();
        }
        raised = true;
        flag.Raise();
      });
      waiting = true;
      flag.Wait();
      const bool raisedFirst = raised;
      returned = true;
      raiser.join();
      EXPECT_TRUE(raisedFirst);
      char seen[2] = {};
      EXPECT_EQ(::read(other[0], seen, sizeof seen), 1);
      EXPECT_EQ(seen[0], mark);
      ::close(other[0]);
      ::close(other[1]);
    }
  };
  std::thread([] {
    thread_local WaitsAtItsEnd atItsEnd;
    (void)&atItsEnd;
    WakeFlag first;
    std::thread raiser([&] { first.Raise(); });
    first.Wait();
    raiser.join();
  }).join();
}

}  // namespace
