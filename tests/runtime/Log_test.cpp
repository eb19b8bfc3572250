/*
 * Checks where ZEM::Log sends its lines: to a context's error sink, to the event log library whose
 * record probe::EventLogLines reads back, and to a context's monitor sink. The tests that involve
 * the library run inside probe::InFreshProcess, because the HXLOG_ENABLED switch is read on first
 * use and then holds for the process. There the environment is settled before the first ZEM::Log
 * call, and the recorded lines are compared after the last one. The monitor test needs a launched
 * kernel node instead, since a served call is logged through its node.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "HX/Node.h"
#include "HX/NodesLauncher.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "ZEM/Log.h"
#include "tests/runtime/EventLogProbe.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Collects what a context publishes.
struct Published {
  std::mutex mutex;
  // Read by the tests without the mutex, on the thread that logged, so the sink must have run by
  // the time Log::Error returns.
  std::vector<std::string> lines;  // "domain|text"
  void Attach(HX::Context& context) {
    // The sink holds a pointer to this object, so the context must publish nothing once the object
    // is gone.
    context.SetErrorSink([this](HX::StringView domain, HX::StringView text) {
      std::lock_guard lock(mutex);
      lines.push_back(domain.ToString() + "|" + text.ToString());
    });
  }
};

TEST(Log, ResultCodeNamesCoverTheNamedCodesAndTheTwoFallbacks) {
  // The last two codes have no name and fall back on the severity bit: it is clear in 5, a
  // success, and set in 0x80001234, a failure.
  const std::pair<long, const char*> cases[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_FAIL, "E_FAIL"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_POINTER, "E_POINTER"},
      {E_HANDLE, "E_HANDLE"},
      {E_ABORT, "E_ABORT"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_PENDING, "E_PENDING"},
      {5, "SUCCEEDED(rc)"},
      {MakeResult(0x80001234u), "FAILED(rc)"},
  };
  for (const auto& [rc, name] : cases) EXPECT_STREQ(ZEM::HResultName(rc), name) << rc;
}

TEST(Log, FlattenLineTurnsLineFeedsIntoBlanksAndDropsCarriageReturns) {
  EXPECT_EQ(ZEM::Log::FlattenLine("a\r\nb"), "a b");
  EXPECT_EQ(ZEM::Log::FlattenLine("x\ny\rz"), "x yz");
}

TEST(Log, WithoutTheSwitchErrorsArePublishedAndTheLibraryIsNeverLookedForAgain) {
  probe::InFreshProcess([] {
    // The process may inherit the switch from the environment that the suite runs in.
    unsetenv("HXLOG_ENABLED");
    HX::Context context;
    Published published;
    published.Attach(context);
    ZEM::Log::Error(context, "first\nline");
    probe::EnableEventLog();  // Too late: the switch was read on first use.
    ZEM::Log::Error(context, "second");
    EXPECT_THAT(published.lines, ElementsAre("Morvane|first\nline", "Morvane|second"));
    EXPECT_THAT(probe::EventLogLines(), IsEmpty());
  });
}

TEST(Log, ErrorsReachTheLibraryOnOneLineAndTheKernelUnchanged) {
  probe::InFreshProcess([] {
    probe::EnableEventLog();
    HX::Context context;
    Published published;
    published.Attach(context);
    ZEM::Log::Error(context, "bad\r\nsize");
    EXPECT_THAT(published.lines, ElementsAre("Morvane|bad\r\nsize"));
    // The caller passes no result code: Log::Error supplies the E_FAIL.
    EXPECT_THAT(probe::EventLogLines("zemError"), ElementsAre("Morvane|bad size|E_FAIL"));
  });
}

TEST(Log, LibraryEntriesPassTheirArgumentsAndSkipMissingEntryPoints) {
  probe::InFreshProcess([] {
    probe::EnableEventLog();
    ZEM::Log::Profiler("Domain", "Load", "lib.so", 12, E_INVALIDARG);
    ZEM::Log::Profiler("Domain", "Load", "lib.so", 3, 5);
    ZEM::Log::Profiler("Domain", "Load", "lib.so", 4, MakeResult(0x80001234u));
    // Code 0 goes to the plain entry point and loses its text; code 7 goes to the warning one and
    // keeps it.
    ZEM::Log::QueuingJobAnswer("job", 0, "ignored");
    ZEM::Log::QueuingJobAnswer("job", 7, "why");
    ZEM::Log::QueuingJobRun("a", "b");  // The stub has no such entry point.
    ZEM::Log::Info(static_cast<HX::Node*>(nullptr), "Dom", "one\ntwo", S_OK);
    EXPECT_THAT(probe::EventLogLines("zemProfiler"),
                ElementsAre("Domain|Load|lib.so|12|E_INVALIDARG", "Domain|Load|lib.so|3|SUCCEEDED(rc)",
                            "Domain|Load|lib.so|4|FAILED(rc)"));
    EXPECT_THAT(probe::EventLogLines("zemQueuingJobAnswer"), ElementsAre("job|0|"));
    EXPECT_THAT(probe::EventLogLines("zemQueuingJobAnswerWarning"), ElementsAre("job|7|why"));
    EXPECT_THAT(probe::EventLogLines("zemInfo"), ElementsAre("Dom|one two|S_OK"));
  });
}

TEST(Log, UserExitListsAtMost824ArgumentsUnescapedWithTheLengthOfTheText) {
  probe::InFreshProcess([] {
    probe::EnableEventLog();
    ZEM::Log::QueuingUserExit({"a", "b"}, 3, "t");
    std::vector<std::string> many(1000, "x");
    ZEM::Log::QueuingUserExit(many, 0, "t");
    const auto lines = probe::EventLogLines("zemQueuingUserExit");
    ASSERT_EQ(lines.size(), 2u);
    // The list has 9 characters, and the length passed with it is 10, one more.
    EXPECT_EQ(lines[0], "[\"a\",\"b\"]|10|3|t");
    // Each argument is a single x, so counting them in the part before the first bar counts the
    // arguments listed.
    const std::string list = lines[1].substr(0, lines[1].find('|'));
    EXPECT_EQ(std::count(list.begin(), list.end(), 'x'), 824);
  });
}

// A kernel node that only starts, for the monitor lines.
class QuietNode : public HX::CallbackNode {
 public:
  explicit QuietNode(HX::Semaphore& started) : HX::CallbackNode("Quiet"), started_(started) {}
  long OnStarted() override {
    started_.Signal();
    return S_OK;
  }

 private:
  HX::Semaphore& started_;
};

TEST(Log, ServedCallsSendMonitorLinesOnlyWhileMonitoring) {
  HX::Context context;
  std::mutex mutex;
  std::vector<std::string> lines;
  context.SetMonitorSink([&](HX::StringView, HX::StringView line, long rc) {
    std::lock_guard lock(mutex);
    lines.push_back(line.ToString() + "|" + std::to_string(rc));
  });
  HX::Semaphore started;  // outlives the launcher, which joins the node's thread
  HX::NodesLauncher launcher(context);
  auto owned = std::make_unique<QuietNode>(started);
  // Taken before the move, which leaves the pointer empty; the launcher owns the node from then
  // on.
  HX::Node& node = *owned;
  ASSERT_EQ(launcher.Launch(std::move(owned)), S_OK);
  ASSERT_TRUE(started.TimedWait(5000));
  ZEM::Log::FunctionCall(&node, "resize", 2, 7, S_OK);  // Monitoring is off: nothing.
  context.EnableMonitor(true);
  ZEM::Log::FunctionCall(&node, "resize", 2, 7, S_OK);
  // A call without a node is accepted and sends nothing, so guid 8 is missing below.
  ZEM::Log::FunctionCall(nullptr, "resize", 2, 8, S_OK);
  std::lock_guard lock(mutex);
  EXPECT_THAT(lines, ElementsAre("[ZEM] Function resize_v2 (guid: 7) called|0"));
}

}  // namespace
