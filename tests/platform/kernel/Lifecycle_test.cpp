// Node life: start and stop order, blocked nodes, the launcher's end, and stops that race with traffic.
#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

class Lifecycle : public KernelTest {};

TEST_P(Lifecycle, StartedComesFirstAndStoppedLastAndOnceWithLinksClosedBefore) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  // Shared with the callback, not borrowed: after a failed assertion below the node stops only with the launcher,
  // once this test's locals are gone.
  auto statusBeforeStopped = std::make_shared<std::atomic<int>>(-1);
  client->onStopped = [statusBeforeStopped, target] { *statusBeforeStopped = target.GetStatus(); };
  ASSERT_EQ(client->SendBinary(target, Bytes("hello")), S_OK);
  ASSERT_TRUE(server->WaitFor("binary:hello"));
  client->onBinary = [&](const HX::Binary&, HX::Channel&) {
    client->Stop();  // from the compute thread, repeated, without waiting
    client->Stop();
    return S_OK;
  };
  HX::NodeId self;
  ASSERT_EQ(client->SelectMyself(self), S_OK);
  ASSERT_EQ(client->SendBinary(self, Bytes("stop")), S_OK);
  ASSERT_TRUE(client->WaitFor("stopped"));
  EXPECT_TRUE(client->IsStopped());
  EXPECT_TRUE(client->stoppedSawStopped());
  EXPECT_EQ(*statusBeforeStopped, HX::disconnected);
  EXPECT_TRUE(server->WaitFor("disconnect"));
  EXPECT_EQ(client->Post([] {}), E_FAIL);
  auto events = client->Events();
  EXPECT_EQ(events.front(), "started");
  EXPECT_EQ(events.back(), "stopped");
  EXPECT_EQ(std::count(events.begin(), events.end(), "stopped"), 1);
  EXPECT_FALSE(client->offThread());
}

TEST_P(Lifecycle, ASelectionStillLookingForItsNodeGoesBeforeTheStoppedCallback) {
  auto* client = Start(Pool("Client"));
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(Pool("NotYet"), connection), S_OK);
  HX::NodeId id;
  std::atomic<int> calls{0};
  std::atomic<bool> beforeStopped{false};
  id.OnStatusChange([&](const HX::NodeId& changed, const HX::StringView&) {
    beforeStopped = changed.GetStatus() == HX::disconnected && client->Count("stopped") == 0;
    ++calls;
  });
  ASSERT_EQ(connection.Select(id, HX::Criterion::Timeout(0.2)), S_OK);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(id, Bytes("queued")), S_OK);
  }
  client->Stop();
  ASSERT_TRUE(client->WaitFor("stopped"));
  EXPECT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(beforeStopped);
  // The timeout passing later calls nothing more.
  EXPECT_FALSE(Eventually([&] { return calls > 1; }, 400ms));
  id.UnregisterOnStatusChange();
}

TEST_P(Lifecycle, ABlockedNodeRunsNothingBeforeUnblockAndACallbackNodeStartsByItself) {
  struct Callback : HX::CallbackNode {
    using HX::CallbackNode::CallbackNode;
    long OnStarted() override {
      started = true;
      return S_OK;
    }
    std::atomic<bool> started{false};
  };
  auto blocked = std::make_unique<ScriptedNode>(Pool("Blocked"));
  auto* raw = blocked.get();
  ASSERT_EQ(launcher->Launch(std::move(blocked)), S_OK);
  auto callback = std::make_unique<Callback>(Pool("Callback"));
  auto* callbackRaw = callback.get();
  ASSERT_EQ(launcher->Launch(std::move(callback)), S_OK);
  EXPECT_TRUE(Eventually([&] { return callbackRaw->started.load(); }));
  EXPECT_EQ(raw->Post([] {}), S_OK);  // queued, not run
  EXPECT_TRUE(raw->Events().empty());
  EXPECT_EQ(launcher->Unblock(*raw), S_OK);
  EXPECT_EQ(launcher->Unblock(*raw), E_FAIL);
  EXPECT_TRUE(raw->WaitFor("started"));
  EXPECT_EQ(launcher->Launch(nullptr), E_FAIL);
  // Work posted to a blocked node that is never unblocked does not run when it goes.
  std::atomic<bool> ran{false};
  {
    HX::NodesLauncher own(context);
    auto never = std::make_unique<ScriptedNode>(Pool("Never"));
    auto* neverRaw = never.get();
    ASSERT_EQ(own.Launch(std::move(never)), S_OK);
    EXPECT_EQ(neverRaw->Post([&] { ran = true; }), S_OK);
  }
  EXPECT_FALSE(ran);
  ScriptedNode stranger(Pool("Stranger"));
  EXPECT_EQ(launcher->Unblock(stranger), E_FAIL);
  EXPECT_TRUE(stranger.IsStopped());
  HX::NodeId id;
  EXPECT_EQ(stranger.SelectMyself(id), E_FAIL);
}

TEST_P(Lifecycle, WaitAllReturnsOnceEveryNodeHasStopped) {
  auto* a = Start(Pool("A"));
  auto* b = Start(Pool("B"));
  std::thread stopper([&] {
    a->Stop();
    b->Stop();
  });
  EXPECT_EQ(launcher->WaitAll(), S_OK);
  stopper.join();
  EXPECT_EQ(a->Count("stopped"), 1u);
  EXPECT_EQ(b->Count("stopped"), 1u);
  std::atomic<long> rc{S_OK};
  auto* c = Start(Pool("C"));
  c->Post([&] { rc = launcher->WaitAll(); });
  ASSERT_TRUE(Eventually([&] { return rc.load() != S_OK; }));
  EXPECT_EQ(rc, E_FAIL);
}

TEST_P(Lifecycle, ALauncherDestroyedOnItsOwnComputeThreadSaysSoAndItsNodeEndsOnceTheCallbackReturns) {
  auto nodes = std::make_shared<std::unique_ptr<HX::NodesLauncher>>(std::make_unique<HX::NodesLauncher>(context));
  auto* other = Start(Pool("Other"), {}, nodes->get());
  auto* ending = Start(Pool("Ending"), {}, nodes->get());
  auto otherStopped = std::make_shared<std::atomic<bool>>(false);
  other->onStopped = [otherStopped] { *otherStopped = true; };
  // True once the posted callback has returned; the node's own callback holds it, so it goes with the node.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<std::atomic<bool>> watch = returned;
  auto stoppedAfterReturn = std::make_shared<std::atomic<bool>>(false);
  ending->onStopped = [returned, stoppedAfterReturn] { *stoppedAfterReturn = returned->load(); };
  auto sawOtherStopped = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(ending->Post([nodes, returned, otherStopped, sawOtherStopped] {
    nodes->reset();
    *sawOtherStopped = otherStopped->load();
    *returned = true;
  }),
            S_OK);
  returned.reset();
  ASSERT_TRUE(Eventually([&] { return watch.expired(); }));
  EXPECT_TRUE(*sawOtherStopped);
  EXPECT_TRUE(*stoppedAfterReturn);
  auto published = Errors();
  EXPECT_EQ(std::count_if(published.begin(), published.end(),
                          [](const std::string& e) {
                            return e.find("A launcher was destroyed on the compute thread of its node <Ending") !=
                                   std::string::npos;
                          }),
            1);
}

// The error is published before the launcher waits for its other nodes: one of them may be waiting on what the
// ending node's user does once told (here, for the error itself).
TEST_P(Lifecycle, ALauncherDestroyedOnItsOwnComputeThreadSaysSoBeforeWaitingForItsOtherNodes) {
  auto nodes = std::make_shared<std::unique_ptr<HX::NodesLauncher>>(std::make_unique<HX::NodesLauncher>(context));
  auto* other = Start(Pool("Other"), {}, nodes->get());
  auto* ending = Start(Pool("Ending"), {}, nodes->get());
  auto told = [this] {
    auto published = Errors();
    return std::any_of(published.begin(), published.end(), [](const std::string& e) {
      return e.find("A launcher was destroyed on the compute thread of its node <Ending") != std::string::npos;
    });
  };
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  auto otherSawIt = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(other->Post([told, waiting, otherSawIt] {
    *waiting = true;
    *otherSawIt = Eventually(told, 3s);
  }),
            S_OK);
  ASSERT_TRUE(Eventually([&] { return waiting->load(); }));
  auto done = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(ending->Post([nodes, done] {
    nodes->reset();
    *done = true;
  }),
            S_OK);
  ASSERT_TRUE(Eventually([&] { return done->load(); }));
  EXPECT_TRUE(*otherSawIt);
}

// A launcher destroyed on a compute thread of its own stops its other nodes; one of them that waits in a send to
// that very node (which cannot answer, being in the destruction) ends its wait as it stops, so the destruction ends.
TEST_P(Lifecycle, ALauncherDestroyedOnItsOwnComputeThreadEndsTheWaitOfANodeSendingToIt) {
  auto nodes = std::make_shared<std::unique_ptr<HX::NodesLauncher>>(std::make_unique<HX::NodesLauncher>(context));
  std::string pool = Pool("Ending");
  auto* ending = Start(pool, {}, nodes->get());
  auto* sender = Start(Pool("Sender"), {}, nodes->get());
  HX::NodeId target = Connected(*sender, pool);
  auto done = std::make_shared<std::atomic<bool>>(false);
  ending->onBinary = [nodes, done](const HX::Binary&, HX::Channel&) {
    nodes->reset();  // the sender waits for this exchange's end meanwhile
    *done = true;
    return S_OK;
  };
  auto sendReturned = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(sender->Post([sender, target, sendReturned] {
    sender->SendBinaryAndWait(target, Bytes("q"));
    *sendReturned = true;
  }),
            S_OK);
  EXPECT_TRUE(Eventually([&] { return done->load(); }));
  EXPECT_TRUE(*sendReturned);
}

// A wait inside a callback, or on a host's thread, ends once the waiting node or its peer is stopped, even when the
// peer would never answer: the exchange then ends as any does when its node stops.
TEST_P(Lifecycle, AStoppedNodeEndsTheWaitsOnItAndItsLauncherIsDestroyed) {
  enum class Wait { Send, Subscribe };
  enum class Stopped { Waiter, Peer };
  struct Case {
    const char* name;
    bool onCompute;
    Wait wait;
    Stopped stopped;
  };
  const Case cases[] = {
      {"a send on the compute thread, its node stopped", true, Wait::Send, Stopped::Waiter},
      {"a subscription on the compute thread, its node stopped", true, Wait::Subscribe, Stopped::Waiter},
      {"a send on the compute thread, its peer stopped", true, Wait::Send, Stopped::Peer},
      {"a send on a host thread, its node stopped", false, Wait::Send, Stopped::Waiter},
      {"a send on a host thread, its peer stopped", false, Wait::Send, Stopped::Peer},
      {"a subscription on a host thread, its node stopped", false, Wait::Subscribe, Stopped::Waiter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nodes = std::make_unique<HX::NodesLauncher>(context);
    std::string pool = Pool("Silent");
    auto* silent = Start(pool, {}, nodes.get());
    // The peer never answers: it keeps the channels of what it got, and holds its verdict on a subscription until
    // the end of the case.
    struct Peer {
      Latch latch;
      bool reached = false;  // guarded by latch's mutex
      bool release = false;  // guarded by latch's mutex
      std::vector<HX::Channel> kept;
      void Reached() {
        {
          std::lock_guard lock(latch.Mutex());
          reached = true;
        }
        latch.Notify();
      }
    };
    auto peer = std::make_shared<Peer>();
    silent->onBinary = [peer](const HX::Binary&, HX::Channel& channel) {
      peer->kept.push_back(channel);
      peer->Reached();
      return S_OK;
    };
    silent->onSubscribe = [peer](const HX::StringView&) {
      peer->Reached();
      peer->latch.WaitFor([&] { return peer->release; }, 10000ms);
      return true;
    };
    auto* waiting = Start(Pool("Waiting"), {}, nodes.get());
    HX::NodeId target = Connected(*waiting, pool);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto wait = [waiting, target, returned, kind = c.wait] {
      if (kind == Wait::Send) {
        waiting->SendBinaryAndWait(target, Bytes("q"));
      } else {
        waiting->Subscribe(target, HX::Message("news"));
      }
      *returned = true;
    };
    if (c.onCompute) {
      ASSERT_EQ(waiting->Post(wait), S_OK);
    } else {
      std::thread(wait).detach();
    }
    ASSERT_TRUE(peer->latch.WaitFor([&] { return peer->reached; }));
    (c.stopped == Stopped::Waiter ? waiting : silent)->Stop();
    const bool ended = Eventually([&] { return returned->load(); }, 3s);
    EXPECT_TRUE(ended);
    peer->latch.Update([&] { peer->release = true; });
    if (!ended) {
      // Left as it is, so that the suite goes on: its destruction would wait for the wait.
      [[maybe_unused]] auto* left = nodes.release();
      continue;
    }
    nodes.reset();
  }
}

// Many threads send multiplexed exchanges through several selections while the server, the client, or the whole
// launcher goes away: every results object goes exactly once, and every waiting send returns.
enum class Ender { ServerStops, ClientStops, LauncherDestroyed };

TEST_P(Lifecycle, StopsAndDestructionRacingWithTrafficEndEveryExchangeOnce) {
  for (Ender ender : {Ender::ServerStops, Ender::ClientStops, Ender::LauncherDestroyed}) {
    auto nodes = std::make_unique<HX::NodesLauncher>(context);
    std::string pool = Pool("Server");
    auto* server = Start(pool, {}, nodes.get());
    server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) {
      if (binary.ToString() == "keep") {
        std::thread([channel] {
          for (int i = 0; i < 3; ++i) channel.AnswerBinary(Bytes("late"));
        }).detach();
      }
      return channel.AnswerBinary(binary);
    };
    auto* client = Start(Pool("Client"), {}, nodes.get());
    auto log = std::make_shared<RecordingResults::Log>();
    std::atomic<int> made{0};
    std::atomic<bool> go{true};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&, t] {
        HX::NodePool connection;
        client->Connect(pool, connection);
        for (int i = 0; go && i < 200; ++i) {
          HX::NodeId id;
          connection.Select(id);
          {
            HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
            ++made;
            mux.SendBinary(id, Bytes(i % 2 ? "keep" : "plain"));
          }
          if (t == 0) client->SendBinaryAndWait(id, Bytes("wait"));
        }
      });
    }
    ASSERT_TRUE(Eventually([&] { return made > 50; }));
    switch (ender) {
      case Ender::ServerStops:
        server->Stop();
        break;
      case Ender::ClientStops:
        client->Stop();
        break;
      case Ender::LauncherDestroyed:
        break;
    }
    if (ender == Ender::LauncherDestroyed) {
      go = false;
      for (auto& sender : senders) sender.join();
      nodes.reset();
    } else {
      for (auto& sender : senders) sender.join();
    }
    nodes.reset();
    EXPECT_TRUE(log->latch.WaitFor([&] { return log->destroyed == made; })) << static_cast<int>(ender);
    EXPECT_EQ(log->destroyed, made);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, Lifecycle, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
