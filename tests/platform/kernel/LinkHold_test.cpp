// A link's hold on its stream: what the stream weighs against its bound, when the hold lifts and how far, and when the
// stream is told to read again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/kernel/LinkHold.h"

namespace {

using HX::kernel::LinkHold;

// A stream that only counts what its sink's hold tells it.
class TellingStream final : public HX::kernel::Stream {
 public:
  bool Send(HX::kernel::Frame&&) override { return true; }
  void Close(const std::string&) override {}
  uint64_t WireSize(const HX::Binary&) const override { return 0; }
  void ReadAgain() override { ++readAgains; }
  void ReadAwaited() override { ++readAwaiteds; }

  int readAgains = 0;
  int readAwaiteds = 0;
};

constexpr uint64_t kMark = 100;
// The cap of a serving end: the first count whose share of the lifted marks is past the mark.
constexpr uint64_t kCap = (kMark + 1) * LinkHold::kLiftedMarks;

TEST(LinkHold, TheHoldLiftsWhileSomethingAwaitsAndAServingEndOnlyUpToItsCap) {
  struct Case {
    const char* name;
    LinkHold::End end;
    uint64_t mark;
    uint64_t kept;
    bool awaited;      // a handler asks for an interruption
    bool waitsInside;  // the node's compute thread waits inside a callback
    uint64_t unhandled;
  };
  const Case cases[] = {
      {"nothing awaits", LinkHold::End::Serving, kMark, 150, false, false, 150},
      {"an interruption asked for", LinkHold::End::Serving, kMark, 150, true, false, 0},
      {"a wait inside a callback", LinkHold::End::Serving, kMark, 150, false, true, 0},
      {"an interruption, just short of the cap", LinkHold::End::Serving, kMark, kCap - 1, true, false, 0},
      {"an interruption, at the cap", LinkHold::End::Serving, kMark, kCap, true, false, kCap},
      {"a wait inside, at the cap", LinkHold::End::Serving, kMark, kCap, false, true, kCap},
      {"no mark, no cap", LinkHold::End::Serving, 0, kCap, false, true, 0},
      {"a calling end, nothing awaits", LinkHold::End::Calling, kMark, 150, false, false, 150},
      {"a calling end has no cap", LinkHold::End::Calling, kMark, 4 * kCap, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHold hold(c.end);
    hold.SetMark(c.mark);
    hold.Add(c.kept);
    if (c.awaited) hold.Await(nullptr);
    EXPECT_EQ(hold.Unhandled(c.waitsInside), c.unhandled);
    EXPECT_EQ(hold.Awaits(), c.awaited) << "the pause for a peer that leaves too much unread lifts with the question";
    hold.TaskEnded();
    EXPECT_FALSE(hold.Awaits());
    EXPECT_EQ(hold.Unhandled(false), c.kept) << "the question ends with the task";
  }
}

TEST(LinkHold, TheStreamReadsAgainAtTheMarkAndWhenTheHoldLifts) {
  TellingStream stream;
  LinkHold hold(LinkHold::End::Serving);
  hold.SetMark(kMark);
  hold.Add(250);
  hold.Lift(&stream);
  EXPECT_EQ(stream.readAgains, 1) << "a wait inside a callback lifts a hold past the mark";
  EXPECT_FALSE(hold.Handled(100)) << "still past the mark";
  EXPECT_TRUE(hold.Handled(50)) << "the task that reaches the mark tells the stream";
  EXPECT_FALSE(hold.Handled(10));
  hold.Lift(&stream);
  EXPECT_EQ(stream.readAgains, 1) << "below the mark, nothing holds the stream for its node";

  // A question tells the stream once in a task, past its pause for the peer too.
  hold.Await(&stream);
  hold.Await(&stream);
  EXPECT_EQ(stream.readAwaiteds, 1);
  EXPECT_EQ(stream.readAgains, 1);
  hold.TaskEnded();
  hold.Add(1000);
  hold.Await(&stream);
  EXPECT_EQ(stream.readAwaiteds, 2) << "asked again in the next task";
  EXPECT_EQ(stream.readAgains, 2) << "and past the mark, the node's hold lifts too";
}

}  // namespace
