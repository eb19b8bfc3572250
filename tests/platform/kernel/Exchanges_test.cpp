// Exchanges: sends, answers, their order and their end.
#include <time.h>

#include <stdexcept>
#include <thread>

#include "platform/kernel/Pieces.h"
#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

class Exchanges : public KernelTest {};

TEST_P(Exchanges, MultiplexedAnswersArriveInOrderOnTheCallerComputeThreadAndResultsGoOnce) {
  std::string pool = Pool("Echo");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) {
    for (int i = 0; i < 3; ++i) channel.AnswerBinary(Bytes(binary.ToString() + std::to_string(i)));
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);

  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("a")), S_OK);
    ASSERT_EQ(mux.SendBinary(target, Bytes("b")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, (std::vector<std::string>{"a0", "a1", "a2", "b0", "b1", "b2"}));
  EXPECT_FALSE(log->offThread);
  EXPECT_FALSE(server->offThread());
}

TEST_P(Exchanges, MessagesKeepTheirOrderInEachDirection) {
  std::string pool = Pool("Order");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) { return channel.AnswerBinary(binary); };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(client->SendBinary(target, Bytes(std::to_string(i))), S_OK);
  ASSERT_TRUE(client->WaitFor("binary:" + std::to_string(kCount - 1)));
  ASSERT_TRUE(server->WaitFor("binary:" + std::to_string(kCount - 1)));  // recorded after it answered
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back("binary:" + std::to_string(i));
  std::vector<std::string> seen;
  for (auto& e : client->Events()) {
    if (e.rfind("binary:", 0) == 0) seen.push_back(e);
  }
  EXPECT_EQ(seen, expected);
  std::vector<std::string> received;
  for (auto& e : server->Events()) {
    if (e.rfind("binary:", 0) == 0) received.push_back(e);
  }
  EXPECT_EQ(received, expected);
}

TEST_P(Exchanges, AChannelKeptByTheServerAnswersFromAnotherThreadAndTheExchangeEndsWithItsLastCopy) {
  std::string pool = Pool("Later");
  auto* server = Start(pool);
  std::mutex mutex;
  std::vector<HX::Channel> kept;
  auto keptLatch = std::make_shared<Latch>();
  server->onBinary = [&, keptLatch](const HX::Binary&, HX::Channel& channel) {
    {
      std::lock_guard lock(mutex);
      kept.push_back(channel);
    }
    keptLatch->Notify();
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("q")), S_OK);
  }
  ASSERT_TRUE(keptLatch->WaitFor([&] {
    std::lock_guard lock(mutex);
    return kept.size() == 1;
  }));
  std::thread([&] {
    HX::Channel channel;
    {
      std::lock_guard lock(mutex);
      channel = kept.front();
      kept.clear();
    }
    channel.AnswerBinary(Bytes("late"));
    channel.AnswerText("done");
    EXPECT_EQ(log->destroyed, 0);  // this copy still holds the exchange open
  }).join();
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, (std::vector<std::string>{"late", "text:done"}));
}

// What the steps of a link did, in the order its node's compute thread ran them.
struct Order {
  std::mutex mutex;
  std::vector<std::string> seen;  // guarded by mutex
  void Add(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Results that note their answers and their end; an answer "boom" throws once noted.
struct OrderResults : HX::Results {
  OrderResults(HX::Node& node, std::shared_ptr<Order> order) : HX::Results(node), order(std::move(order)) {}
  ~OrderResults() override { order->Add("end"); }
  long OnBinary(const HX::Binary& binary, HX::Channel&) override {
    order->Add("answer:" + binary.ToString());
    if (binary.ToString() == "boom") throw std::runtime_error("broken results");
    return S_OK;
  }
  std::shared_ptr<Order> order;
};

// Messages keep their order on a link: the end of an exchange is handled after an event that came before it, even
// when it arrives while the exchange's answer still waits for the compute thread. Answers read together, while the
// compute thread is held, keep it too, past one whose handler throws: what is left of them runs before the event.
TEST_P(Exchanges, AnEndIsHandledAfterTheEventsThatCameBeforeIt) {
  for (const std::vector<std::string>& answers :
       {std::vector<std::string>{"a"}, std::vector<std::string>{"a", "boom", "c", "d"}}) {
    SCOPED_TRACE(answers.size());
    std::string pool = Pool("Publisher");
    auto* publisher = Start(pool);
    auto* subscriber = Start(Pool("Subscriber"));
    HX::NodeId id = Connected(*subscriber, pool);
    auto order = std::make_shared<Order>();
    subscriber->onBinary = [order](const HX::Binary& binary, HX::Channel&) {
      order->Add("event:" + binary.ToString());
      return S_OK;
    };
    ASSERT_EQ(subscriber->Subscribe(id, HX::Message("news")), S_OK);
    publisher->onBinary = [publisher, answers](const HX::Binary&, HX::Channel& channel) {
      for (const auto& answer : answers) channel.AnswerBinary(Bytes(answer));
      return publisher->EmitBinary(HX::Message("news"), Bytes("e"));
    };
    // The subscriber's compute thread is held until the publisher's exchange has ended.
    ComputeGate gate;
    ASSERT_EQ(gate.Hold(*subscriber), S_OK);
    {
      HX::Multiplexer mux(std::make_unique<OrderResults>(*subscriber, order));
      ASSERT_EQ(mux.SendBinary(id, Bytes("q")), S_OK);
    }
    ASSERT_TRUE(publisher->WaitFor("binary:q"));
    ASSERT_EQ(gate.OpenFrom(*publisher), S_OK);
    std::vector<std::string> expected;
    for (const auto& answer : answers) expected.push_back("answer:" + answer);
    expected.insert(expected.end(), {"event:e", "end"});
    ASSERT_TRUE(Eventually([&] { return order->Seen().size() == expected.size(); }));
    EXPECT_EQ(order->Seen(), expected);
  }
}

TEST_P(Exchanges, ALastAnswerEndsTheExchangeThoughTheServerStillHoldsTheChannel) {
  std::string pool = Pool("Last");
  auto* server = Start(pool);
  std::mutex mutex;
  std::vector<HX::Channel> kept;  // guarded by mutex
  std::vector<long> results;      // guarded by mutex: of the last answer, then of one after it
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    std::lock_guard lock(mutex);
    kept.push_back(channel);
    results.push_back(HX::kernel::AnswerLastPieces(channel, {Bytes("la"), {Bytes("st")}}));
    results.push_back(channel.AnswerBinary(Bytes("after")));
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("q")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, (std::vector<std::string>{"last"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(kept.size(), 1u);  // the results went while this copy of the channel lives
  EXPECT_EQ(results, (std::vector<long>{S_OK, E_FAIL}));
}

// The caller closes its selection in the handler of an answer while the exchange's next answers wait for its
// compute thread: they are not delivered, and the results still go once.
TEST_P(Exchanges, AnswersQueuedBehindTheClosingOfTheirSelectionAreNotDelivered) {
  class Closing : public RecordingResults {
   public:
    Closing(HX::Node& node, std::shared_ptr<Log> log, HX::NodeId target)
        : RecordingResults(node, std::move(log)), target_(std::move(target)) {}
    long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
      RecordingResults::OnBinary(binary, channel);
      target_.Close();
      return S_OK;
    }

   private:
    HX::NodeId target_;
  };
  std::string pool = Pool("Closed");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary&, HX::Channel& channel) {
    for (const char* answer : {"first", "second", "third"}) channel.AnswerBinary(Bytes(answer));
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  // The caller's compute thread waits until the server answered: the answers are read meanwhile, and queue.
  std::atomic<bool> answered{false};
  ASSERT_EQ(client->Post([&] { Eventually([&] { return answered.load(); }); }), S_OK);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<Closing>(*client, log, target));
    ASSERT_EQ(mux.SendBinary(target, Bytes("q")), S_OK);
  }
  ASSERT_TRUE(server->WaitFor("binary:q"));
  answered = true;
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, std::vector<std::string>{"first"});
}

TEST_P(Exchanges, AnExchangeWhoseAnswerHandlerThrowsStillEnds) {
  // Results that throw on the last answer, which the end follows at once (in the same write across processes).
  class Throwing : public RecordingResults {
   public:
    using RecordingResults::RecordingResults;
    long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
      RecordingResults::OnBinary(binary, channel);
      if (binary.ToString() == "last") throw std::runtime_error("broken results");
      return S_OK;
    }
  };
  std::string pool = Pool("Thrown");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary&, HX::Channel& channel) {
    channel.AnswerBinary(Bytes("first"));
    return HX::kernel::AnswerLastPieces(channel, {Bytes("last"), {}});
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<Throwing>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("q")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, (std::vector<std::string>{"first", "last"}));
}

TEST_P(Exchanges, AnAnswerLeavesAtOnceWhileTheServerComputeThreadStaysBusy) {
  std::string pool = Pool("Busy");
  auto* server = Start(pool);
  std::atomic<bool> release{false};
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    std::thread([channel] { channel.AnswerBinary(Bytes("from another thread")); }).detach();
    Eventually([&] { return release.load(); });
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("q")), S_OK);
  }
  EXPECT_TRUE(log->latch.WaitFor([&] { return log->answers.size() == 1; }));
  release = true;
  EXPECT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
}

// Answers given while more messages wait in the server's mailbox may leave together, but none waits for the work
// that follows it: they all arrive, in order, while the server's last handler still computes.
TEST_P(Exchanges, AnswersOfQueuedMessagesLeaveWhileTheServerComputesTheNextOne) {
  std::string pool = Pool("Queued");
  auto* server = Start(pool);
  std::atomic<bool> gateReached{false}, release{false};
  server->onBinary = [&](const HX::Binary& binary, HX::Channel& channel) {
    const std::string text = binary.ToString();
    if (text == "gate") {
      // Held until its interruption, which comes after every other message: they all wait in the mailbox then.
      gateReached = true;
      Eventually([&] { return channel.IsInterrupted(); });
    } else if (text == "long") {
      Eventually([&] { return release.load(); });
    }
    channel.AnswerBinary(Bytes("re:" + text));
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  HX::Interruption gate;
  ASSERT_EQ(client->SendBinaryWithInterrupt(target, Bytes("gate"), gate), S_OK);
  ASSERT_TRUE(Eventually([&] { return gateReached.load(); }));
  auto log = std::make_shared<RecordingResults::Log>();
  std::vector<std::string> expected;
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(mux.SendBinary(target, Bytes("q" + std::to_string(i))), S_OK);
      expected.push_back("re:q" + std::to_string(i));
    }
    ASSERT_EQ(mux.SendBinary(target, Bytes("long")), S_OK);
  }
  gate.Interrupt();
  EXPECT_TRUE(log->latch.WaitFor([&] { return log->answers.size() == expected.size(); }));
  {
    std::lock_guard lock(log->latch.Mutex());
    EXPECT_EQ(log->answers, expected);
  }
  release = true;
  EXPECT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
}

TEST_P(Exchanges, AnswersAfterThePeerIsGoneAreHarmless) {
  std::string pool = Pool("Gone");
  auto* server = Start(pool);
  HX::Channel kept;
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    kept = channel;
    return S_OK;
  };
  {
    HX::NodesLauncher clients(context);
    auto* client = Start(Pool("Client"), {}, &clients);
    HX::NodeId target = Connected(*client, pool);
    ASSERT_EQ(client->SendBinary(target, Bytes("q")), S_OK);
    ASSERT_TRUE(server->WaitFor("binary:q"));
  }
  ASSERT_TRUE(server->WaitFor("disconnect"));
  EXPECT_EQ(kept.GetStatus(), HX::disconnected);
  EXPECT_EQ(kept.AnswerBinary(Bytes("nobody")), E_FAIL);
  launcher.reset();
  EXPECT_EQ(kept.AnswerBinary(Bytes("nobody")), E_FAIL);
}

TEST_P(Exchanges, AWaitingSendReturnsOnceTheAnswersWereHandled) {
  std::string pool = Pool("Wait");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary&, HX::Channel& channel) {
    std::thread([channel] {
      channel.AnswerBinary(Bytes("1"));
      channel.AnswerBinary(Bytes("2"));
    }).detach();
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("q")), S_OK);
  EXPECT_EQ(client->Count("binary:1"), 1u);
  EXPECT_EQ(client->Count("binary:2"), 1u);
}

TEST_P(Exchanges, AWaitingSendOnTheComputeThreadReturnsOnceThePeerEndedIt) {
  std::string pool = Pool("Wait");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary&, HX::Channel& channel) { return channel.AnswerBinary(Bytes("answer")); };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  std::atomic<long> rc{E_PENDING};
  std::atomic<bool> answeredBeforeReturn{true};
  client->Post([&] {
    rc = client->SendBinaryAndWait(target, Bytes("q"));
    answeredBeforeReturn = client->Count("binary:answer") > 0;
  });
  ASSERT_TRUE(client->WaitFor("binary:answer"));
  EXPECT_EQ(rc, S_OK);
  EXPECT_FALSE(answeredBeforeReturn);  // the answer is handled by the same thread, after the wait

  // To the node itself it returns at once, also on the compute thread.
  HX::NodeId self;
  ASSERT_EQ(client->SelectMyself(self), S_OK);
  std::atomic<long> selfRc{E_PENDING};
  client->Post([&] { selfRc = client->SendBinaryAndWait(self, Bytes("me")); });
  ASSERT_TRUE(client->WaitFor("binary:me"));
  EXPECT_EQ(selfRc, S_OK);
}

// On the compute thread, a waiting send or a subscription through a selection still looking for its node runs the
// search while it waits: it goes on once the node has come, or ends as the search fails. The selection's status
// callback runs on its own, never inside the callback that waits.
TEST_P(Exchanges, AWaitOnTheComputeThreadThroughASelectionStillLookingForItsNodeWaitsForTheSearch) {
  enum class Wait { Send, Subscribe };
  struct Case {
    const char* name;
    Wait wait;
    bool nodeComes;
    long expected;
  };
  const Case cases[] = {
      {"a waiting send, the node coming later", Wait::Send, true, S_OK},
      {"a subscription, the node coming later", Wait::Subscribe, true, S_OK},
      {"a waiting send, the search failing", Wait::Send, false, E_FAIL},
      {"a subscription, the search failing", Wait::Subscribe, false, E_FAIL},
  };
  auto* client = Start(Pool("Client"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pool = Pool("Later");
    HX::NodePool later;
    ASSERT_EQ(client->Connect(pool, later), S_OK);
    struct Seen {
      std::atomic<bool> waiting{false};
      std::atomic<long> rc{E_PENDING};
      std::atomic<HX::Status> statusAtReturn{HX::pending};
      std::atomic<int> callbacks{0};
      std::atomic<int> callbacksInsideTheWait{0};
      std::atomic<HX::Status> lastStatus{HX::pending};
    };
    auto seen = std::make_shared<Seen>();
    HX::NodeId id;
    id.OnStatusChange([seen](const HX::NodeId& changed, const HX::StringView&) {
      if (seen->waiting) ++seen->callbacksInsideTheWait;
      seen->lastStatus = changed.GetStatus();
      ++seen->callbacks;
    });
    ASSERT_EQ(later.Select(id, HX::Criterion::Timeout(c.nodeComes ? 30 : 0.2)), S_OK);
    ASSERT_EQ(client->Post([client, id, seen, wait = c.wait] {
      seen->waiting = true;
      const long rc =
          wait == Wait::Send ? client->SendBinaryAndWait(id, Bytes("q")) : client->Subscribe(id, HX::Message("news"));
      seen->statusAtReturn = id.GetStatus();
      seen->waiting = false;
      seen->rc = rc;
    }),
              S_OK);
    ASSERT_TRUE(Eventually([&] { return seen->waiting.load(); }));
    ScriptedNode* server = c.nodeComes ? Start(pool) : nullptr;
    ASSERT_TRUE(Eventually([&] { return seen->rc != E_PENDING; }));
    EXPECT_EQ(seen->rc, c.expected);
    if (server) {
      if (c.wait == Wait::Send) {
        EXPECT_TRUE(server->WaitFor("binary:q"));
      } else {
        EXPECT_EQ(server->Count("subscribe:news"), 1u);
        ASSERT_EQ(server->EmitBinary(HX::Message("news"), Bytes("event")), S_OK);
        EXPECT_TRUE(client->WaitFor("binary:event"));
      }
    } else {
      EXPECT_EQ(seen->statusAtReturn, HX::disconnected);
    }
    EXPECT_TRUE(Eventually([&] { return seen->callbacks == 1; }));
    EXPECT_EQ(seen->lastStatus, c.nodeComes ? HX::connected : HX::disconnected);
    EXPECT_EQ(seen->callbacksInsideTheWait, 0);
    id.UnregisterOnStatusChange();
  }
}

// A waiting send whose message never left, its selection having failed while still looking for a node, fails: on a
// host's thread as on the compute thread, whether the search ran out, the id was closed or the node stopped. The
// close or the stop comes from inside the wait, from a subscription request made to the node, so that it surely
// comes while the send waits.
TEST_P(Exchanges, AWaitingSendThatNeverLeftFails) {
  enum class Ending { SearchRunsOut, IdClosed, NodeStopped };
  struct Case {
    const char* name;
    bool onCompute;
    Ending ending;
  };
  const Case cases[] = {
      {"on a host thread, the search running out", false, Ending::SearchRunsOut},
      {"on the compute thread, the search running out", true, Ending::SearchRunsOut},
      {"on the compute thread, the id closed", true, Ending::IdClosed},
      {"on the compute thread, the node stopped", true, Ending::NodeStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nodes = std::make_unique<HX::NodesLauncher>(context);
    std::string clientPool = Pool("Client");
    auto* client = Start(clientPool, {}, nodes.get());
    auto* prober = Start(Pool("Prober"), {}, nodes.get());
    HX::NodeId toClient = Connected(*prober, clientPool);
    HX::NodePool never;
    ASSERT_EQ(client->Connect(Pool("Never"), never), S_OK);
    HX::NodeId id;
    ASSERT_EQ(never.Select(id, HX::Criterion::Timeout(c.ending == Ending::SearchRunsOut ? 0.1 : 30)), S_OK);
    struct Seen {
      std::atomic<bool> waiting{false};
      std::atomic<long> rc{E_PENDING};
    };
    auto seen = std::make_shared<Seen>();
    auto end = [client, id, ending = c.ending]() mutable {
      if (ending == Ending::IdClosed) id.Close();
      if (ending == Ending::NodeStopped) client->Stop();
    };
    client->onSubscribe = [end](const HX::StringView&) mutable {
      end();
      return true;
    };
    auto wait = [client, id, seen] {
      seen->waiting = true;
      seen->rc = client->SendBinaryAndWait(id, Bytes("q"));
    };
    if (c.onCompute) {
      ASSERT_EQ(client->Post(wait), S_OK);
    } else {
      std::thread(wait).detach();
    }
    ASSERT_TRUE(Eventually([&] { return seen->waiting.load(); }));
    if (c.ending != Ending::SearchRunsOut) prober->Subscribe(toClient, HX::Message("probe"));
    const bool ended = Eventually([&] { return seen->rc != E_PENDING; });
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen->rc, E_FAIL);
    if (!ended) {
      [[maybe_unused]] auto* left = nodes.release();  // its destruction would wait for the wait
      continue;
    }
    nodes.reset();
  }
}

// The wait runs the node's timers as they fall due and sleeps between them: one due meanwhile runs once, and does not
// keep the waiting thread busy.
TEST_P(Exchanges, AWaitingSendOnTheComputeThreadSpendsNoProcessorOnATimerDueMeanwhile) {
  std::string pool = Pool("Slow");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary&, HX::Channel& channel) {
    std::thread([channel] {
      Latch().WaitFor([] { return false; }, 400ms);  // a server that takes its time
      channel.AnswerBinary(Bytes("late"));
    }).detach();
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  HX::NodePool nobody;
  ASSERT_EQ(client->Connect(Pool("Nobody"), nobody), S_OK);
  HX::NodeId pending;
  std::atomic<long> rc{E_PENDING};
  std::atomic<int64_t> usedMs{-1};
  client->Post([&] {
    nobody.Select(pending, HX::Criterion::Timeout(0.02));  // its timer falls due during the wait
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    rc = client->SendBinaryAndWait(target, Bytes("q"));
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    usedMs = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1'000'000;
  });
  ASSERT_TRUE(client->WaitFor("binary:late"));
  EXPECT_EQ(rc, S_OK);
  EXPECT_LT(usedMs.load(), 100) << "milliseconds of processor used in a wait of 400";
}

TEST_P(Exchanges, SendsToAnUnselectedOrClosedIdFailAndStillDestroyTheResults) {
  auto* client = Start(Pool("Client"));
  auto log = std::make_shared<RecordingResults::Log>();
  HX::NodeId never;
  EXPECT_EQ(client->SendBinary(never, Bytes("x")), E_FAIL);
  HX::NodeId self;
  ASSERT_EQ(client->SelectMyself(self), S_OK);
  self.Close();
  EXPECT_EQ(self.GetStatus(), HX::disconnected);
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    EXPECT_EQ(mux.SendBinary(never, Bytes("x")), E_FAIL);
    EXPECT_EQ(mux.SendBinary(self, Bytes("x")), E_FAIL);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_FALSE(log->offThread);
}

INSTANTIATE_TEST_SUITE_P(Transports, Exchanges, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
