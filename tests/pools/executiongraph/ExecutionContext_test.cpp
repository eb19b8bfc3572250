/*
 * Checks the bookkeeping of one graph run: the tree of executions, the calls that wait at blocks
 * and the exits still expected. A test creates ids with NewExecutionId, states with
 * SetExpectedTargets where an execution will go, then reports arrivals with RecordExit. Waiting
 * calls enter through AddCall and leave through MarkCallJoined. An execution stays live while it
 * has an expected target or a waiting call.
 */
#include "pools/executiongraph/engine/ExecutionContext.h"

#include <gtest/gtest.h>

namespace ZEM::ExecutionGraph {
namespace {

ControlPort P(const char* text) { return ControlPort::Parse(text); }

TEST(ExecutionContext, NumbersExecutionsAndKnowsTheirAncestry) {
  ExecutionContext context(nullptr);
  const uint32_t first = context.NewExecutionId(P("g.call"), 0);
  EXPECT_EQ(first, 1u);
  const uint32_t second = context.NewExecutionId(P("a.success"), first);
  const uint32_t third = context.NewExecutionId(P("b.success"), second);
  EXPECT_TRUE(context.IsAncestor(first, third));
  EXPECT_TRUE(context.IsAncestor(0, third));
  EXPECT_FALSE(context.IsAncestor(third, first));
  EXPECT_TRUE(context.IsAncestor(77, 77));  // Also for an id the tree does not hold.
}

// z.call is not among the targets and removes nothing. PendingCount counts executions while
// CountPendingReaching counts targets, so the two a.call entries give 1 and 2, and the query
// a.call.in matches them in spite of its port name.
TEST(ExecutionContext, ExitsRemoveOneExpectedTargetEach) {
  ExecutionContext context(nullptr);
  const uint32_t e = context.NewExecutionId(P("g.call"), 0);
  context.SetExpectedTargets(e, {P("a.call"), P("a.call")});
  context.RecordExit(e, P("z.call"), false);
  EXPECT_EQ(context.PendingCount(), 1u);
  EXPECT_EQ(context.CountPendingReaching(P("a.call.in")), 2u);
  context.RecordExit(e, P("a.call"), false);
  EXPECT_TRUE(context.IsExecutionLive(e));
  context.RecordExit(e, P("a.call"), false);
  EXPECT_EQ(context.PendingCount(), 0u);
  EXPECT_FALSE(context.IsExecutionLive(e));
}

TEST(ExecutionContext, AJoinMakesTheJoinedCallsTheParentsOfTheNextExecution) {
  ExecutionContext context(nullptr);
  const uint32_t x = context.NewExecutionId(P("g.call"), 0);
  const uint32_t y = context.NewExecutionId(P("g.call"), 0);
  context.AddCall(P("w.call.in1"), x);
  context.AddCall(P("w.call.in2"), y);
  context.RecordExit(x, P("w.call.in1"), true);
  context.RecordExit(y, P("w.call.in2"), true);
  EXPECT_TRUE(context.IsExecutionLive(x));  // A waiting call keeps its execution alive.
  context.MarkCallJoined(P("w.call.in1"));
  context.MarkCallJoined(P("w.call.in2"));
  EXPECT_EQ(context.CountCalls("w"), 0u);
  // The id 99 passed as parent gives way to the joined calls of x and y, which is why 99 is no
  // ancestor.
  const uint32_t next = context.NewExecutionId(P("w.success.out"), 99);
  EXPECT_TRUE(context.IsAncestor(x, next));
  EXPECT_TRUE(context.IsAncestor(y, next));
  EXPECT_FALSE(context.IsAncestor(99, next));
  EXPECT_FALSE(context.IsExecutionLive(x));
}

TEST(ExecutionContext, AncestryOfALongLoopStaysBoundedAndCorrect) {
  ExecutionContext context(nullptr);
  uint32_t e = context.NewExecutionId(P("g.call"), 0);
  const uint32_t start = e;
  for (int pass = 0; pass < 100000; ++pass) {
    e = context.NewExecutionId(pass % 2 ? P("a.success") : P("b.success"), e);
    context.SetExpectedTargets(e, {P("a.call")});
    // Trimming comes after SetExpectedTargets, while e is still live, and before RecordExit uses
    // up its target.
    if (context.TreeSize() > 1000) context.TrimTree({});
    context.RecordExit(e, P("a.call"), false);
  }
  context.SetExpectedTargets(e, {P("a.call")});
  EXPECT_LT(context.TreeSize(), 1100u);
  // The walk explores each start port once: the question is answered at once and the same as before trimming.
  EXPECT_TRUE(context.IsAncestor(e - 1, e));
  EXPECT_FALSE(context.IsAncestor(start, e));
}

}  // namespace
}  // namespace ZEM::ExecutionGraph
