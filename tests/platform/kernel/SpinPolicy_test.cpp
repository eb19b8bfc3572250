// The spin of a thread that ran out of work: it ends by itself when spinning does not pay, and never takes the only
// processor of the thread that would bring the work.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/SpinPolicy.h"

namespace {

using HX::kernel::SpinPolicy;
using HX::kernel::WaitJudge;

// The first `count` of the processors that this thread may use; false when it may use fewer.
bool FirstProcessors(int count, cpu_set_t& first) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  CPU_ZERO(&first);
  if (::sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) < count) return false;
  for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < count; ++cpu) {
    if (!CPU_ISSET(cpu, &mine)) continue;
    CPU_SET(cpu, &first);
    ++picked;
  }
  return true;
}

TEST(SpinPolicy, SpinsThatFindNothingShrinkUntilTheThreadLooksOnceAndSleeps) {
  SpinPolicy spin;
  int looks = 0;
  auto nothing = [&] {
    ++looks;
    return false;
  };
  // Halving from the largest budget, a handful of empty spins leaves none.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(spin.Spin(nothing));
  looks = 0;
  EXPECT_FALSE(spin.Spin(nothing));
  EXPECT_EQ(looks, 1);
}

// Spins that fell short left the budget at none; work that then came to the sleeping thread within the largest
// budget, and comes as late again, is found by the next spin. Growing the budget by doubling it at each wake-up would
// not: the spin that falls short halves it again, and the thread would sleep through every wait from then on.
TEST(SpinPolicy, AThreadWokenSoonAfterItsSpinsRanOutSpinsLongEnoughForTheNextWait) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one processor only";
  using Clock = std::chrono::steady_clock;
  static constexpr auto kWait = std::chrono::microseconds(25);
  const auto after = [](Clock::time_point start) { return [start] { return Clock::now() - start >= kWait; }; };
  const auto nextWaitFound = [&] {
    SpinPolicy spin;
    for (int i = 0; i < 8; ++i) spin.Spin([] { return false; });
    const auto idle = Clock::now();
    spin.Spin([] { return false; });
    while (!after(idle)()) {
    }
    spin.Woke();
    return spin.Spin(after(Clock::now()));
  };
  // Found each time, in a row: a spin too short may still see the work by chance, when the machine keeps the thread
  // from its processor meanwhile. Tried again while it spoils a try in the other way, or while the spins of the
  // process are off for a while.
  int inRow = 0;
  for (const auto deadline = Clock::now() + std::chrono::seconds(5); inRow < 10 && Clock::now() < deadline;) {
    inRow = nextWaitFound() ? inRow + 1 : 0;
  }
  EXPECT_EQ(inRow, 10);
}

TEST(SpinPolicy, AThreadWithOneProcessorNeverSpins) {
  int looks = 0;
  bool confined = false;
  // On a thread of its own, so that this one keeps its processors.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    confined = ::sched_setaffinity(0, sizeof one, &one) == 0;
    SpinPolicy spin;
    spin.Spin([&] {
      ++looks;
      return false;
    });
  }).join();
  ASSERT_TRUE(confined);
  EXPECT_EQ(looks, 1);
}

// Two processors are too few for a spin that keeps its processor, but the spin that yields it after each look still
// runs: it looks again at once, and on after each yield until the work comes. A yield that kept the thread from its
// processor for a busy thread's slice ends the spin after its second look (on a loaded machine it may), and turns the
// spins off for a while: the thread tries again once they are back.
TEST(SpinPolicy, AThreadWithTwoProcessorsSpinsYieldingThem) {
  cpu_set_t two;
  if (!FirstProcessors(2, two)) GTEST_SKIP() << "one processor only";
  bool confined = false;
  int looks = 0;
  bool found = false;
  std::thread([&] {
    confined = ::sched_setaffinity(0, sizeof two, &two) == 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (looks < 2 && std::chrono::steady_clock::now() < deadline) {
      SpinPolicy spin;
      looks = 0;
      found = spin.Spin([&] { return ++looks == 3; });
    }
  }).join();
  ASSERT_TRUE(confined);
  EXPECT_GE(looks, 2);
  EXPECT_EQ(found, looks == 3);
}

// A caller waiting for what its node's compute thread runs for it spins as any thread on four processors. On two it
// gives the processor away once and looks again; once that look found nothing `kOwnMisses` times in a row, it looks
// only once at its next waits for a while, and leaves the processor to the threads it waits for. Each round is made
// right after a thread that waits for anything spun through to its third look, so that the process's spins were on;
// tried again while they are off.
TEST(SpinPolicy, AThreadWaitingForItsOwnProcessYieldsOnceOnTwoProcessors) {
  struct Wait {
    int foundAt;  // the look that finds the work
    int looks;    // expected
  };
  struct Case {
    const char* name;
    int processors;
    std::vector<Wait> waits;  // one after the other
  };
  constexpr Wait kFound{2, 2};  // after the yield
  constexpr Wait kMissed{3, 2};
  // Misses that end with a find, then as many in a row as pause the yields.
  std::vector<Wait> misses(SpinPolicy::kOwnMisses - 1, kMissed);
  misses.push_back(kFound);
  misses.insert(misses.end(), SpinPolicy::kOwnMisses, kMissed);
  misses.push_back({3, 1});
  const Case cases[] = {
      {"two processors, found after the yield", 2, {kFound, kFound, kFound, kFound}},
      {"two processors, misses in a row", 2, misses},
      {"four processors", 4, {{3, 3}, {3, 3}, {3, 3}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cpu_set_t set;
    if (!FirstProcessors(c.processors, set)) GTEST_SKIP() << "fewer than " << c.processors << " processors";
    bool confined = false;
    bool tried = false;  // a round ran with the process's spins on before it and after it
    std::vector<int> looks;
    std::vector<int> expected;
    for (const Wait& wait : c.waits) expected.push_back(wait.looks);
    std::thread([&] {
      confined = ::sched_setaffinity(0, sizeof set, &set) == 0;
      const auto spinsOn = [] {
        int anyLooks = 0;
        SpinPolicy any;
        any.Spin([&] { return ++anyLooks == 3; });
        return anyLooks == 3;
      };
      // A yield that a busy machine stretched turns the spins off for far longer than a round lasts: a round with
      // them on at both of its ends had them on throughout.
      for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           std::chrono::steady_clock::now() < deadline;) {
        if (!spinsOn()) continue;
        SpinPolicy own(SpinPolicy::Waits::ForOwnThread);
        std::vector<int> round;
        for (const Wait& wait : c.waits) {
          int count = 0;
          own.Spin([&] { return ++count == wait.foundAt; });
          round.push_back(count);
        }
        if (!spinsOn()) continue;
        tried = true;
        looks = std::move(round);
        if (looks == expected) break;
      }
    }).join();
    ASSERT_TRUE(confined);
    if (!tried) GTEST_SKIP() << "the processors stayed taken, and the spins of the process off, throughout";
    EXPECT_EQ(looks, expected);
  }
}

// On six processors two threads of a process spin at once, each keeping its processor: a caller that waits for its
// call and the compute thread that reads the answer for it, say, which then both catch their turn without a sleep.
// A third one does not. Each holds on in its look while the next one begins, so that all of them are within their
// spins together however the machine delays them: a thread given a budget looks again at once after a first look that
// found nothing, and one given none looks once. Tried again while the first of them gets no budget either.
TEST(SpinPolicy, TwoThreadsOfAProcessSpinAtOnceOnSixProcessors) {
  cpu_set_t six;
  if (!FirstProcessors(6, six)) GTEST_SKIP() << "fewer than six processors";
  bool secondSpun = false;
  int thirdLooks = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !(secondSpun && thirdLooks == 1) && std::chrono::steady_clock::now() < deadline;) {
    std::atomic<int> confined{0};
    std::atomic<int> within{0};  // the threads that looked, in order
    std::atomic<bool> done{false};
    const auto holdOn = [&] {
      while (!done) {
      }
      return true;
    };
    const auto confine = [&] {
      if (::sched_setaffinity(0, sizeof six, &six) == 0) ++confined;
    };
    secondSpun = false;
    thirdLooks = 0;
    std::thread first([&] {
      confine();
      SpinPolicy spin;
      spin.Spin([&] {
        within = 1;
        return holdOn();
      });
    });
    std::thread second([&] {
      confine();
      while (within != 1) {
      }
      SpinPolicy spin;
      int looks = 0;
      spin.Spin([&] {
        if (++looks == 1) {
          within = 2;
          return false;
        }
        secondSpun = true;
        return holdOn();
      });
      if (looks == 1) within = 2;
    });
    std::thread third([&] {
      confine();
      while (within != 2) {
      }
      SpinPolicy spin;
      spin.Spin([&] { return ++thirdLooks == 2; });
      done = true;
    });
    first.join();
    second.join();
    third.join();
    ASSERT_EQ(confined, 3);
  }
  EXPECT_TRUE(secondSpun);
  EXPECT_EQ(thirdLooks, 1);
}

// The processors count as taken only once two stretches in a row were slow: a single slow wake-up, such as a
// processor of a virtual machine that idled a while takes, leaves the spins on.
TEST(WaitJudge, TwoSlowStretchesInARowMeanTheProcessorsAreTaken) {
  constexpr int64_t kSlow = 2 * WaitJudge::kTakenWait;  // a wait, per time given a processor, of a slow stretch
  constexpr int64_t kQuick = WaitJudge::kTakenWait / 4;
  struct Stretch {
    int64_t waitEach;  // per time given a processor
    int64_t runs;
    bool judged;
    bool taken;  // the verdict expected at its end
  };
  struct Case {
    const char* name;
    std::vector<Stretch> stretches;  // after the account's first reading
  };
  const Case cases[] = {
      {"quick stretches", {{kQuick, 50, true, false}, {kQuick, 50, true, false}}},
      {"one slow wake-up, then quick ones", {{300'000, 1, true, false}, {kQuick, 40, true, false}}},
      {"two slow stretches", {{kSlow, 10, true, false}, {kSlow, 10, true, true}, {kSlow, 10, true, true}}},
      {"slow, quick, slow", {{kSlow, 10, true, false}, {kQuick, 10, true, false}, {kSlow, 10, true, false}}},
      {"a yielding stretch between slow ones",
       {{kSlow, 10, true, false}, {kSlow, 10, false, false}, {kSlow, 10, true, true}}},
      {"slow, never given a processor, slow", {{kSlow, 10, true, false}, {0, 0, true, false}, {kSlow, 10, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaitJudge judge;
    int64_t waited = 5'000'000;  // what the thread waited before, however slow: not judged
    int64_t ran = 3;
    EXPECT_FALSE(judge.Read(waited, ran, true));
    for (const auto& stretch : c.stretches) {
      waited += stretch.waitEach * stretch.runs;
      ran += stretch.runs;
      EXPECT_EQ(judge.Read(waited, ran, stretch.judged), stretch.taken);
    }
  }
}

}  // namespace
