// The spin of a thread that ran out of work: it ends by itself when spinning does not pay, and never takes the only
// processor of the thread that would bring the work.
#include <gtest/gtest.h>
#include <sched.h>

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

}  // namespace
