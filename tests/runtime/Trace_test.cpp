/*
 * Checks which event log entries a span writes and how spans refer to one another by id. A span
 * writes its start when it is made and its end when it is ended or destroyed, and spans made
 * through Child and Next carry the ids of their parent and predecessor. The tests that read the
 * log run in a fresh process and set up logging there before they make a span.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/Result.h"
#include "ZEM/Trace.h"
#include "tests/runtime/EventLogProbe.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Trace, SpanDestroyedWithoutEndReportsOneEndWithZero) {
  probe::InFreshProcess([] {
    probe::EnableEventLog();
    // Copied out because the span is gone by the time its lines are compared.
    std::string id;
    {
      ZEM::Trace span("function_call", "resize", 2, "PoolA", "PoolB", "", "x", "y");
      id = span.GetId();
      EXPECT_EQ(id.size(), ZEM::Trace::TRACEID_BUFF_SIZE);
    }
    EXPECT_THAT(probe::EventLogLines("zemTraceStart_v2"),
                ElementsAre("function_call|" + id + "|||resize|2|PoolA|PoolB||x:y"));
    EXPECT_THAT(probe::EventLogLines("zemTraceEnd"), ElementsAre("function_call|" + id + "|0"));
  });
}

TEST(Trace, NextEndsTheSpanAndChainsUnderTheSameParent) {
  probe::InFreshProcess([] {
    probe::EnableEventLog();
    ZEM::Trace root("command", "run", 1);
    auto first = root.Child("command_begin_overhead", "run", 1);
    // The result given to Next belongs to the span being ended, not to the new one: E_FAIL is
    // logged as a warning under the id of first.
    auto second = first->Next("command_begin", "run", 1, E_FAIL);
    EXPECT_TRUE(first->IsEnded());
    EXPECT_EQ(first->GetParentId(), root.GetId());
    EXPECT_EQ(second->GetParentId(), root.GetId());
    EXPECT_EQ(second->GetPreviousId(), first->GetId());
    EXPECT_THAT(probe::EventLogLines("zemTraceEndWarning"),
                ElementsAre("command_begin_overhead|" + first->GetId() + "|" + std::to_string(E_FAIL)));
  });
}

// The child must hold a copy of the id, as its parent is destroyed at the end of the inner block.
TEST(Trace, ChildKeepsItsParentsIdAfterTheParentIsGone) {
  std::unique_ptr<ZEM::Trace> child;
  std::string parentId;
  {
    ZEM::Trace parent("command", "run", 1);
    parentId = parent.GetId();
    child = parent.Child("command_creation", "run", 1);
  }
  EXPECT_EQ(child->GetParentId(), parentId);
}

TEST(Trace, EntriesGoOnlyWhileTheSpanIsOpenAndEndMayRepeat) {
  probe::InFreshProcess([] {
    probe::EnableEventLog();
    ZEM::Trace span("command", "run", 1);
    span.Error("too_many_calls", "twice");
    span.End(S_OK);
    span.Error("late", "ignored");
    span.Debug("late", "ignored");
    span.End(S_OK);  // A second End reports again.
    EXPECT_THAT(probe::EventLogLines("zemTraceError"), ElementsAre("too_many_calls|" + span.GetId() + "|twice"));
    // Read while the span still exists, so both lines come from the two explicit calls of End.
    EXPECT_EQ(probe::EventLogLines("zemTraceEnd").size(), 2u);
  });
}

TEST(Trace, WithoutTheLibrarySpansStillGetIds) {
  probe::InFreshProcess([] {
    unsetenv("HXLOG_ENABLED");
    ZEM::Trace span("command", "run", 1);
    EXPECT_EQ(span.GetId().size(), ZEM::Trace::TRACEID_BUFF_SIZE);
    EXPECT_THAT(probe::EventLogLines(), IsEmpty());
  });
}

}  // namespace
