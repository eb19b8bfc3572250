// A flag chained over and over keeps only the chained flags still alive, and still reaches them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/InterruptionState.h"

namespace {

using HX::kernel::InterruptionState;

TEST(InterruptionChain, ChainedFlagsThatWentAreNotKeptAndTheOthersAreStillSet) {
  auto parent = std::make_shared<InterruptionState>();
  std::vector<std::shared_ptr<InterruptionState>> alive;
  for (int i = 0; i < 10000; ++i) {
    auto child = parent->Chain();
    if (i % 1000 == 0) alive.push_back(child);  // kept by its holder; the others go at once
  }
  EXPECT_EQ(parent->Watchers(), alive.size());
  // A flag chained to a chained flag goes as well, and neither keeps the other.
  for (int i = 0; i < 1000; ++i) alive.front()->Chain()->Chain();
  EXPECT_EQ(alive.front()->Watchers(), 0u);
  parent->Set();
  for (const auto& child : alive) EXPECT_TRUE(child->IsSet());
  EXPECT_EQ(parent->Watchers(), 0u);
  // Chained to a flag already set: set at once, and nothing is watched.
  EXPECT_TRUE(parent->Chain()->IsSet());
  EXPECT_EQ(parent->Watchers(), 0u);
}

}  // namespace
