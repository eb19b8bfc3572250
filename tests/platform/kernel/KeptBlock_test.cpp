#include "platform/kernel/KeptBlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace HX::kernel {
namespace {

struct Payload {
  explicit Payload(int v) : value(v) {}
  int value;
  char room[40] = {};
};

std::shared_ptr<Payload> Make(int value) { return std::allocate_shared<Payload>(KeptBlockAllocator<Payload>(), value); }

TEST(KeptBlock, AThreadReusesTheBlockItLetGoAndKeepsOneLetGoByAnother) {
  auto first = Make(1);
  const void* block = first.get();
  first.reset();
  auto second = Make(2);
  EXPECT_EQ(second.get(), block);  // the block this thread kept
  auto third = Make(3);            // nothing kept now: a block of its own
  EXPECT_NE(third.get(), block);
  EXPECT_EQ(second->value + third->value, 5);

  // Let go on another thread, a block stays with that thread: it makes its next object there.
  const void* moved = second.get();
  const void* remade = nullptr;
  std::thread other([&] {
    second.reset();
    remade = Make(4).get();
  });
  other.join();
  EXPECT_EQ(remade, moved);
}

}  // namespace
}  // namespace HX::kernel
