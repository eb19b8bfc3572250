// A node's link counts the uses that each thread holds, so that a stop from a thread that holds some waits only for
// the others.
#include "runtime/call/NodeLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using ZEM::NodeLink;

// Uses nested deeper than a thread's inline room, and let go in another order than they came, still count: the
// thread's own detach does not wait for them, and every later use is refused.
TEST(NodeLink, ADetachWaitsForNoUseOfItsOwnThreadWhateverTheirNumberAndOrder) {
  for (const size_t uses : {size_t{3}, size_t{8}, size_t{9}, size_t{20}}) {
    NodeLink link;
    NodeLink other;  // uses of another link, interleaved, count for that link only
    std::vector<std::optional<NodeLink::Use>> held(uses);
    std::vector<std::optional<NodeLink::Use>> others(uses);
    for (size_t i = 0; i < uses; ++i) {
      held[i].emplace(link.Enter());
      others[i].emplace(other.Enter());
      ASSERT_TRUE(*held[i]);
    }
    // Every other one goes, from the first: the rest are still this thread's.
    for (size_t i = 0; i < uses; i += 2) held[i].reset();
    for (auto& use : others) use.reset();
    link.Detach();  // waits for ever, and the suite's deadline fails it, if this thread's uses were miscounted
    EXPECT_FALSE(link.IsAttached()) << uses;
    EXPECT_FALSE(link.Enter()) << uses;
    EXPECT_TRUE(other.Enter()) << uses;
    other.Detach();
  }
}

TEST(NodeLink, ADetachWaitsForTheUseOfAnotherThread) {
  NodeLink link;
  std::promise<void> entered;
  std::promise<void> release;
  std::thread user([&] {
    NodeLink::Use use = link.Enter();
    entered.set_value();
    release.get_future().wait();
  });
  entered.get_future().wait();
  std::atomic<bool> detached{false};
  std::thread stopper([&] {
    link.Detach();
    detached = true;
  });
  // The detach is under way (no use enters any more) and still waits.
  while (link.IsAttached()) std::this_thread::yield();
  EXPECT_FALSE(detached.load());
  release.set_value();
  stopper.join();
  user.join();
  EXPECT_TRUE(detached.load());
}

}  // namespace
