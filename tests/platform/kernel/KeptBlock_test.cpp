#include "platform/kernel/KeptBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace HX::kernel {
namespace {

struct Payload {
  explicit Payload(int v) : value(v) {}
  int value;
  char room[40] = {};
};

std::shared_ptr<Payload> Make(int value) { return std::allocate_shared<Payload>(KeptBlockAllocator<Payload>(), value); }

TEST(KeptBlock, AThreadReusesTheBlocksItMadeWhicheverThreadLetThemGo) {
  // On a thread of its own, which has kept no block yet, however many tests ran before on this one.
  std::thread([] {
    auto first = Make(1);
    const void* block = first.get();
    first.reset();
    auto second = Make(2);
    EXPECT_EQ(second.get(), block);  // the block this thread kept
    auto third = Make(3);            // nothing kept now: a block of its own
    EXPECT_NE(third.get(), block);
    EXPECT_EQ(second->value + third->value, 5);

    // Let go on another thread, a block goes back to the thread that made it: the other thread makes its own.
    const void* moved = second.get();
    const void* madeThere = nullptr;
    std::thread other([&] {
      second.reset();
      auto there = Make(4);
      madeThere = there.get();
      EXPECT_EQ(there->value, 4);
    });
    other.join();
    EXPECT_NE(madeThere, moved);
    auto back = Make(5);
    EXPECT_EQ(back.get(), moved);
    EXPECT_EQ(back->value, 5);
  }).join();
}

TEST(KeptBlock, BlocksLetGoElsewhereAreMadeAgainByTheirThread) {
  constexpr int kBatch = 100;
  std::set<const void*> distinct;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::shared_ptr<Payload>> batch;
    for (int i = 0; i < kBatch; ++i) {
      batch.push_back(Make(i));
      distinct.insert(batch.back().get());
    }
    std::thread([&] { batch.clear(); }).join();
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kBatch));
}

TEST(KeptBlock, AThreadMakesWhileAnotherLetsGoAndEndsWithBlocksOut) {
  // The blocks left out when their thread ends are freed as they are let go: the leak checker sees any that is not.
  constexpr int kObjects = 4000;
  constexpr int kLeftOut = 100;
  std::vector<std::shared_ptr<Payload>> handed(kObjects);
  std::atomic<int> made{0};
  std::thread maker([&] {
    for (int i = 0; i < kObjects; ++i) {
      handed[i] = Make(i);
      made.store(i + 1, std::memory_order_release);
    }
  });
  for (int letGo = 0; letGo < kObjects - kLeftOut;) {
    const int ready = std::min(made.load(std::memory_order_acquire), kObjects - kLeftOut);
    for (; letGo < ready; ++letGo) {
      EXPECT_EQ(handed[letGo]->value, letGo);
      handed[letGo].reset();
    }
  }
  maker.join();
  for (int i = kObjects - kLeftOut; i < kObjects; ++i) EXPECT_EQ(handed[i]->value, i);
  handed.clear();
}

TEST(KeptBlockDeathTest, AUseOfAKeptBlockIsCaughtByTheAddressSanitizer) {
  if (!kept::kPoisoned) GTEST_SKIP() << "only a build with the address sanitizer sees the kept blocks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto object = Make(1);
        const volatile int* value = &object->value;
        object.reset();  // kept for this thread's next object, not freed
        std::printf("%d\n", *value);
      },
      "use-after-poison");
}

}  // namespace
}  // namespace HX::kernel
