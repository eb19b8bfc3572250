// The spin of a thread that ran out of work: it ends by itself when spinning does not pay, and never takes the only
// processor of the thread that would bring the work.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <thread>

#include "platform/kernel/SpinPolicy.h"

namespace {

using HX::kernel::SpinPolicy;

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
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one processor only";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &mine)) continue;
    CPU_SET(cpu, &two);
    ++picked;
  }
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

}  // namespace
