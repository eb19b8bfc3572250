// A node's mailbox: each source's tasks in order, the sources in turns, the steps that run inside waits taken from
// the middle of a queue; and the tasks it holds, small ones in place, large ones on the heap.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Mailbox.h"

namespace {

using HX::kernel::Mailbox;
using HX::kernel::Task;

struct Recorder {
  std::string ran;
  Task Step(char name) {
    return [this, name] { ran += name; };
  }
};

// Runs every task that `pop` gives, in the order given.
template <class Pop>
void Drain(Pop pop) {
  for (Task task; pop(task);) task();
}

TEST(Mailbox, SourcesTakeTurnsAndInsideWaitStepsLeaveTheRestInOrderAcrossTheRingsWrap) {
  const int a = 0;
  const int b = 0;
  // The rounds first move each queue's front around its ring (pushed and run one by one), so that the cases below
  // meet queues whose tasks wrap past the end of their room, and queues that grow while wrapped.
  for (int offset : {0, 1, 3, 5, 7}) {
    SCOPED_TRACE(offset);
    Mailbox mailbox;
    Recorder recorder;
    for (int i = 0; i < offset; ++i) {
      mailbox.Push(&a, recorder.Step('x'), false);
      mailbox.Push(&b, recorder.Step('y'), false);
      Drain([&](Task& task) { return mailbox.Pop(task); });
    }
    recorder.ran.clear();
    // Marked to run inside waits: 3 and 6 of a, W of b.
    const struct {
      const int* source;
      char name;
      bool insideWaits;
    } pushed[] = {{&a, '1', false}, {&a, '2', false}, {&b, 'p', false}, {&a, '3', true},  {&b, 'W', true},
                  {&a, '4', false}, {&a, '5', false}, {&a, '6', true},  {&a, '7', false}, {&a, '8', false},
                  {&a, '9', false}, {&b, 'q', false}, {&b, 'r', false}};
    for (const auto& push : pushed) mailbox.Push(push.source, recorder.Step(push.name), push.insideWaits);

    // Inside a wait: only the marked steps, each source's in order, the first source in turn first.
    Drain([&](Task& task) { return mailbox.PopForWait(task); });
    EXPECT_EQ(recorder.ran, "36W");
    // Then the rest, each source in its own order, one task a turn.
    recorder.ran.clear();
    Drain([&](Task& task) { return mailbox.Pop(task); });
    EXPECT_EQ(recorder.ran, "1p2q4r5789");
    EXPECT_TRUE(mailbox.Empty());
  }
}

TEST(Mailbox, ASourceQueuesAgainAfterItsEmptyQueueWentOrItsMailboxMoved) {
  // One source after another queues a task and has it run, twice: once the emptied queues outnumber the busy ones
  // they go, the queue of a source that then queues again among them.
  std::vector<int> sources(200);
  Mailbox mailbox;
  Recorder recorder;
  for (const int& source : sources) {
    for (int twice = 0; twice < 2; ++twice) {
      mailbox.Push(&source, recorder.Step('a'), false);
      Drain([&](Task& task) { return mailbox.Pop(task); });
    }
  }
  EXPECT_EQ(recorder.ran, std::string(400, 'a'));
  // The last source and another queue again, into a mailbox moved away and back.
  recorder.ran.clear();
  mailbox.Push(&sources.back(), recorder.Step('1'), false);
  Mailbox moved = std::move(mailbox);
  moved.Push(&sources.back(), recorder.Step('2'), false);
  moved.Push(&sources.front(), recorder.Step('x'), false);
  mailbox = std::move(moved);
  mailbox.Push(&sources.back(), recorder.Step('3'), false);
  Drain([&](Task& task) { return mailbox.Pop(task); });
  EXPECT_EQ(recorder.ran, "1x23");
}

TEST(Task, RunsWhatItWasMadeOfAndLetsItGoOnceWhetherInPlaceOrOnTheHeap) {
  auto kept = std::make_shared<int>(0);
  std::array<char, 512> large{};  // beyond any room in place
  std::vector<std::pair<const char*, Task>> made;
  made.emplace_back("in place", [kept] { ++*kept; });
  made.emplace_back("on the heap", [kept, large] { *kept += 1 + large[0]; });
  made.emplace_back("a function", std::function<void()>([kept] { ++*kept; }));
  for (auto& [what, task] : made) {
    SCOPED_TRACE(what);
    Task moved = std::move(task);
    EXPECT_FALSE(task);
    ASSERT_TRUE(moved);
    const int before = *kept;
    moved();
    EXPECT_EQ(*kept, before + 1);
    const long owners = kept.use_count();
    moved = nullptr;
    EXPECT_FALSE(moved);
    EXPECT_EQ(kept.use_count(), owners - 1);
  }
  // Made from nothing, a task is empty and throws as an empty function does.
  Task empties[] = {Task(), Task(nullptr), Task(std::function<void()>())};
  for (Task& empty : empties) {
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(), std::bad_function_call);
  }
}

}  // namespace
