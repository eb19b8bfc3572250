// Requests run as flows of a multiplexer, or spread by a balancer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "HX/NodeId.h"
#include "HX/Result.h"
#include "parameters/ParametersImpl.h"
#include "runtime/request/CommandRefusal.h"
#include "runtime/request/RequestRegistry.h"
#include "runtime/request/RequestSender.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records every handler call as one line and lets a test wait for a count of them.
class Flows : public ZEM::RequestsMultiplexer {
 public:
  using ZEM::RequestsMultiplexer::RequestsMultiplexer;
  // Detaching has to happen in this destructor and not only in the base class: once this body is
  // left, lines_, changed_ and mutex_ are destroyed, and a virtual call no longer reaches these
  // overrides.
  ~Flows() override { DetachFlows(); }  // a handler may still be inside Add
  long OnAnswer(const VELUnicodeString& flow, const ZEM::Parameters&) override {
    return Add("answer|" + flow.ToUTF8());
  }
  // The flag is the one given to CreateRequest for this flow, so an error on flow a made with true
  // is recorded as "error|a|true".
  long OnError(const VELUnicodeString& flow, const ZEM::Parameters&, bool flag) override {
    return Add("error|" + flow.ToUTF8() + "|" + (flag ? "true" : "false"));
  }
  long OnTerminate(const VELUnicodeString& flow, int remaining) override {
    return Add("terminate|" + flow.ToUTF8() + "|" + std::to_string(remaining));
  }
  // Returns a copy, so a test can walk through the lines while handlers go on adding more.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Looks for a part of a line, not a whole one. Lines recorded before the call count too, since
  // the predicate is checked under the lock before any waiting; after five seconds without a match
  // the result is false.
  bool WaitFor(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const auto& l) { return l.find(part) != std::string::npos; });
    });
  }

 private:
  long Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
    return S_OK;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Members are initialised in the order they stand, so runtime must come before the two nodes made
// from it. The tests never name server, but it has to exist before SetUp, where the client selects
// a node of its pool.
struct Requests : ::testing::Test {
  fixture::Runtime runtime;
  ZEM::Node& server = runtime.Node("RtServe");
  ZEM::Node& client = runtime.Node("RtClient");
  HX::NodeId target;
  // A failed selection is fatal here, so no test body runs with an unset target.
  void SetUp() override { ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK); }
  // Without a key the set stays empty, which is what the tests send as the end step.
  ZEM::Parameters Set(const char* key = nullptr, int32_t value = 0) {
    ZEM::Parameters set = client.CreateParameters();
    if (key) set.WriteInt32(key, value);
    return set;
  }
};

// Both flows are created before either is sent. Were a finished before b existed, its end would
// already report 0 remaining instead of 1.
TEST_F(Requests, FlowsCountDownAsTheirCommandsFinish) {
  Flows flows(client);
  VELUnicodeString error;
  ZEM::Request a = flows.CreateRequest("a", target, "count", 1, error);
  ZEM::Request b = flows.CreateRequest("b", target, "count", 1, error);
  ASSERT_EQ(a.Send(Set("start", 1), Set("add", 1), Set()), S_OK);
  ASSERT_EQ(b.Send(Set("start", 2), Set("add", 2), Set()), S_OK);
  // Only a terminate line with nothing remaining can contain "|0" here, so this waits for the end
  // of the last flow, whichever it is.
  ASSERT_TRUE(flows.WaitFor("|0"));
  const auto lines = flows.Lines();
  std::vector<std::string> ends;
  for (const auto& line : lines) {
    // Keeps just the count and drops the flow name, as either flow may finish first:
    // "terminate|b|1" becomes "|1".
    if (line.rfind("terminate|", 0) == 0) ends.push_back(line.substr(line.size() - 2));
  }
  EXPECT_THAT(ends, ElementsAre("|1", "|0"));
  // One answer for each of the three sets sent: begin, add and end.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "answer|a"), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "answer|b"), 3);
}

TEST_F(Requests, AFlowNameServesOnceAndErrorsCarryTheFlowsFlag) {
  Flows flows(client);
  VELUnicodeString error;
  ZEM::Request flagged = flows.CreateRequest("a", target, "count", 1, error, true);
  EXPECT_FALSE(flagged.IsNull());
  // The name is taken from creation on, not from Send: flagged has not been sent yet, and the
  // second request for a is already null with the reason in error.
  ZEM::Request again = flows.CreateRequest("a", target, "count", 1, error);
  EXPECT_TRUE(again.IsNull());
  EXPECT_EQ(error, VELUnicodeString("flow a has been already started"));
  ZEM::Parameters wrong = client.CreateParameters();
  // Writes text where the other tests write an int32, so the begin step fails and the flow gets
  // its error.
  wrong.WriteString("start", "one");
  ASSERT_EQ(flagged.Send(wrong, Set("add", 1), Set()), S_OK);
  EXPECT_TRUE(flows.WaitFor("error|a|true"));
  // The end of the command still comes after its error; the multiplexer's members must outlive it.
  EXPECT_TRUE(flows.WaitFor("terminate|a"));
}

TEST_F(Requests, AnswersAfterTheMultiplexerIsGoneReachNobody) {
  auto flows = std::make_unique<Flows>(client);
  VELUnicodeString error;
  ZEM::IterativeRequest open = flows->CreateIterativeRequest("a", target, "count", 1, error);
  ASSERT_EQ(open.Begin(Set("start", 1)), S_OK);
  ASSERT_TRUE(flows->WaitFor("answer|a"));
  // The command is still open at this point: it has answered its begin step but not its end. The
  // request object outlives the multiplexer and can still send that end, whose answer then has no
  // handler to go to.
  flows.reset();
  fixture::Answers after;  // A later call proves the late answers were handled without a crash.
  ASSERT_EQ(open.End(Set()), S_OK);
  ASSERT_EQ(client.CallAndWait(target, "echo", 1, Set("i", 1), after.Callbacks()), S_OK);
}

// What a test sees of a multiplexer whose first answer holds its handler until the test lets it go.
struct Hold {
  std::promise<void> entered;
  std::promise<void> destroying;
  std::promise<void> release;
  std::atomic<bool> gone{false};
  std::atomic<bool> handledBeforeGone{false};
};

// Blocks inside its first answer so that a test can start the destruction meanwhile. It serves one
// Hold only once, because a promise can be set, and its future taken, a single time.
class HeldFlows : public ZEM::RequestsMultiplexer {
 public:
  HeldFlows(ZEM::Node& node, Hold& hold) : ZEM::RequestsMultiplexer(node), hold_(hold) {}
  ~HeldFlows() override {
    // Signalled before detaching, as DetachFlows is expected to block until the held handler
    // returns; signalled afterwards, the test would wait for a destruction that is itself waiting
    // for the test.
    hold_.destroying.set_value();
    DetachFlows();
  }
  long OnAnswer(const VELUnicodeString&, const ZEM::Parameters&) override {
    seen_.push_back(1);
    // Only the first answer is held; setting entered a second time would throw.
    if (seen_.size() == 1) {
      hold_.entered.set_value();
      // The limit keeps a failing test from hanging. On a timeout handledBeforeGone stays false,
      // so the test still reports the failure.
      if (release_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return E_FAIL;
      seen_.push_back(2);  // members still alive
      // gone is set only after the destroying thread has returned from reset, so seeing it false
      // here shows that the destructor had not finished while this handler was running.
      hold_.handledBeforeGone.store(!hold_.gone.load());
    }
    return S_OK;
  }

 private:
  Hold& hold_;
  // Initialised from hold_, which therefore must be declared first.
  std::shared_future<void> release_ = hold_.release.get_future().share();
  std::vector<int> seen_;
};

TEST_F(Requests, DestroyingAMultiplexerWaitsForTheHandlerItIsRunning) {
  Hold hold;
  std::future<void> entered = hold.entered.get_future();
  std::future<void> destroying = hold.destroying.get_future();
  auto flows = std::make_unique<HeldFlows>(client, hold);
  VELUnicodeString error;
  ZEM::IterativeRequest open = flows->CreateIterativeRequest("a", target, "count", 1, error);
  ASSERT_EQ(open.Begin(Set("start", 1)), S_OK);
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Destruction needs its own thread, because it blocks until the test thread sets release further
  // down.
  std::thread destroyer([&] {
    flows.reset();
    hold.gone.store(true);
  });
  // Not an ASSERT: returning early would skip the join, and destroying a thread that is still
  // joinable calls std::terminate.
  EXPECT_EQ(destroying.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  hold.release.set_value();
  destroyer.join();
  EXPECT_TRUE(hold.handledBeforeGone.load());
  fixture::Answers after;  // the later answers reached nobody
  ASSERT_EQ(open.End(Set()), S_OK);
  ASSERT_EQ(client.CallAndWait(target, "echo", 1, Set("i", 1), after.Callbacks()), S_OK);
}

// Ends its own multiplexer from the handler of the last flow's end.
class SelfEndingFlows : public ZEM::RequestsMultiplexer {
 public:
  SelfEndingFlows(ZEM::Node& node, std::unique_ptr<SelfEndingFlows>& self, std::promise<void>& ended)
      : ZEM::RequestsMultiplexer(node), self_(self), ended_(ended) {}
  ~SelfEndingFlows() override {
    DetachFlows();
    ended_.set_value();
  }
  long OnAnswer(const VELUnicodeString&, const ZEM::Parameters&) override { return S_OK; }
  long OnTerminate(const VELUnicodeString&, int remaining) override {
    // This destroys the object whose handler is running, so nothing after it may touch a member;
    // the return uses none.
    if (remaining == 0) self_.reset();
    return S_OK;
  }

 private:
  std::unique_ptr<SelfEndingFlows>& self_;
  std::promise<void>& ended_;
};

TEST_F(Requests, AHandlerMayEndItsOwnMultiplexer) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::unique_ptr<SelfEndingFlows> flows;
  // The object gets a reference to flows while that pointer is still null. It is filled by this
  // assignment, before any request is sent and so before a handler can reset it.
  flows = std::make_unique<SelfEndingFlows>(client, flows, ended);
  VELUnicodeString error;
  ZEM::Request request = flows->CreateRequest("a", target, "count", 1, error);
  ASSERT_EQ(request.Send(Set("start", 1), Set("add", 1), Set()), S_OK);
  // ended is set after DetachFlows, so its arrival shows that detaching from inside the handler
  // does not wait for that same handler.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(Requests, ABalancerAsksItsDecisionWithTheSentStepsAndTheAnswers) {
  std::mutex mutex;
  std::vector<std::string> seen;  // guarded by mutex
  ZEM::MessageBalancer balancer;
  ASSERT_EQ(client.CreateMessageBalancer(
                "RtServe", balancer,
                [&](ZEM::MessageBalancer&, const ZEM::SentRequest& sent, const std::vector<ZEM::Parameters>& answers) {
                  // Starts at 0, so the 4 found in the recorded line must have come from the begin
                  // set that was sent.
                  int32_t start = 0;
                  sent.getBeginParameters().ReadInt32("start", start);
                  std::lock_guard lock(mutex);
                  seen.push_back(sent.getCommandName().ToUTF8() + "|" + std::to_string(sent.getVersion()) + "|" +
                                 std::to_string(start) + "|" + std::to_string(answers.size()));
                  return false;
                }),
            S_OK);
  fixture::Answers answers;
  ZEM::Request request = balancer.CreateRequest("count", 1, answers.Callbacks().GetOnSuccess());
  ASSERT_FALSE(request.IsNull());
  ASSERT_EQ(request.Send(Set("start", 4), Set("add", 1), Set()), S_OK);
  ASSERT_EQ(balancer.WaitAll(), S_OK);
  ASSERT_TRUE(answers.WaitFor(3));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  // The last field, the number of answers, is left open; for a begin set with start 4 the line
  // begins "count|1|4|".
  EXPECT_THAT(seen[0], testing::StartsWith("count|1|4|"));
  EXPECT_TRUE(ZEM::MessageBalancer().CreateRequest("count", 1, nullptr).IsNull());
}

// A refused command gets no end notice, so its request must not stay pending; a command's own error that quotes the
// refusal's words is no refusal, and that command's end still comes.
TEST_F(Requests, ARefusedCommandLeavesNothingPendingWhileAQuotedRefusalWaitsForItsEnd) {
  struct Case {
    const char* command;
    const char* key;  // a property the begin step does not declare, so its check error quotes the key
    bool refused;
  };
  const Case cases[] = {
      {"nosuch", "start", true},
      {"count", "x\nUnknown command <count_v1> from pool RtServe", false},
      {"count", "Unable to instantiate command <count_v1> from pool RtServe", false},
  };
  for (const Case& c : cases) {
    fixture::Answers answers;
    // New for each case, since a promise can be set only once. The end callback refers to it and
    // to nothing outside this round of the loop.
    std::promise<void> ended;
    ZEM::Request request = client.CreateRequest(target, c.command, 1, [](const ZEM::Parameters&) { return 0L; });
    ASSERT_FALSE(request.IsNull());
    request.OnErrorCallback(answers.Callbacks().GetOnError());
    request.OnTerminateCallback([&] {
      ended.set_value();
      return 0L;
    });
    ZEM::Parameters begin = Set("start", 1);
    // For nosuch this writes start again and adds no foreign property. In the second case the
    // newline within the key puts the refusal's words at the start of a line in a text that quotes
    // it.
    begin.WriteInt32(c.key, 2);
    ASSERT_EQ(request.Send(begin, Set("add", 1), Set()), S_OK);
    ASSERT_TRUE(answers.WaitFor(1)) << c.key;
    if (c.refused) {
      EXPECT_THAT(answers.Events()[0], HasSubstr("Unknown command <nosuch_v1> from pool RtServe"));
      // The answer of a later call is handled after the refusal on the same thread.
      fixture::Answers after;
      ASSERT_EQ(client.CallAndWait(target, "echo", 1, Set("i", 1), after.Callbacks()), S_OK);
    } else {
      EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.key;
    }
    // For the accepted commands this relies on the request having left the registry by the time
    // its end callback has run.
    EXPECT_EQ(ZEM::RequestsOf(client).Size(), 0u) << c.key;
  }
}

// A refusal needs the type ZEMSystemError and a last line that is exactly the refusal for the
// given command and version. An earlier line may precede it, but indentation, a trailing ">", a
// line after it or count_v2 instead of count_v1 each make it an ordinary error.
TEST_F(Requests, OnlyTheServingNodesOwnTextsForThatCommandAreRefusals) {
  struct Case {
    const char* type;
    const char* text;
    bool refusal;
  };
  const Case cases[] = {
      {"ZEMSystemError", "Unknown command <count_v1> from pool RtServe", true},
      {"ZEMSystemError", "Unexpected settings\nUnable to instantiate command <count_v1> from pool RtServe", true},
      {"ZEMError", "Unknown command <count_v1> from pool RtServe", false},
      {"ZEMSystemError", "Unknown command <count_v2> from pool RtServe", false},
      {"ZEMSystemError", "Unknown command <count_v1> from pool RtServe\nand more", false},
      {"ZEMSystemError", "Error(s) in: x\n   Unknown command <count_v1> from pool RtServe", false},
      {"ZEMSystemError", "Unexpected property <Unable to instantiate command <count_v1> from pool RtServe>", false},
      {"ZEMSystemError", "Unable to instantiate command <count_v1> from pool RtServe>", false},
  };
  for (const Case& c : cases) {
    ZEM::Parameters error = client.CreateParameters();
    error.WriteString("error", c.text);
    ZEM::ParametersImpl::Of(error).SetObjectType(c.type);
    EXPECT_EQ(ZEM::IsCommandRefusal(error, "count_v1"), c.refusal) << c.type << " " << c.text;
  }
}

}  // namespace
