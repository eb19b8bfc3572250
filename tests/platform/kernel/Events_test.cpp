// Interruptions and events.
#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

// Checks two ways one node reaches into another's running work: an interruption that travels with
// a send and is read from the receiver's channel, and events that go to the nodes subscribed to
// their name. The tests start scripted nodes on pools, link them with Connected and drive them
// through callbacks and posted tasks. Those leave what they saw in atomics or under a mutex, and
// the test thread waits for a sign that they ran before it judges the values. Both suites run once
// for each transport that Transports() returns.
class Interruptions : public KernelTest {};
class Events : public KernelTest {};

// The chain is client, middle, downstream. One Interrupt() by the client has to show on both
// channels while both handlers are still running, as each polls its own channel instead of
// returning.
TEST_P(Interruptions, ABusyReceiverSeesTheInterruptionAndSoDoTheExchangesItChained) {
  std::string last = Pool("Last");
  auto* downstream = Start(last);
  std::atomic<bool> downstreamSaw{false}, arrived{false};
  downstream->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    arrived = true;
    downstreamSaw = Eventually([&] { return channel.IsInterrupted(); });
    return S_OK;
  };
  std::string middlePool = Pool("Middle");
  auto* middle = Start(middlePool);
  HX::NodeId next = Connected(*middle, last);
  std::atomic<bool> middleSaw{false};
  auto chained = std::make_shared<Latch>();
  std::atomic<bool> sentOn{false};
  middle->onBinary = [&, chained](const HX::Binary&, HX::Channel& channel) {
    // Passing on the interruption taken from the incoming channel ties the two exchanges together:
    // middle does nothing more when the client interrupts.
    HX::Interruption onBehalf = channel.GetChainedInterrupt();
    middle->SendBinaryWithInterrupt(next, Bytes("onward"), onBehalf);
    // Set before the notification, so that a waiter woken by it finds its condition true.
    sentOn = true;
    chained->Notify();
    // Busy: the flag turns true all the same.
    middleSaw = Eventually([&] { return channel.IsInterrupted(); });
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, middlePool);
  HX::Interruption interruption;
  ASSERT_EQ(client->SendBinaryWithInterrupt(target, Bytes("work"), interruption), S_OK);
  ASSERT_TRUE(chained->WaitFor([&] { return sentOn.load(); }));
  // Both handlers must be running before the interruption is set. Set earlier, it could travel
  // with the message and the test would no longer show that it reaches work in progress.
  ASSERT_TRUE(Eventually([&] { return arrived.load(); }));
  interruption.Interrupt();
  EXPECT_TRUE(interruption.IsInterrupted());
  ASSERT_TRUE(Eventually([&] { return middle->Count("binary:work") == 1 && middleSaw.load(); }));
  EXPECT_TRUE(Eventually([&] { return downstreamSaw.load(); }));
}

TEST_P(Interruptions, ABusyReceiverSeesItsCallerGoWhileItComputes) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  std::atomic<bool> arrived{false}, sawGone{false};
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    arrived = true;
    // Busy until the caller's link is seen closed: the close comes while this thread computes.
    sawGone = Eventually([&] { return channel.GetStatus() == HX::disconnected; });
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinary(target, Bytes("work")), S_OK);
  ASSERT_TRUE(Eventually([&] { return arrived.load(); }));
  // The handler is known to be in its loop by now, so the link closes under a busy receiver and
  // not before the message is taken.
  ASSERT_EQ(client->Stop(), S_OK);
  // This entry is the sign that the handler is over, and only then is sawGone final.
  EXPECT_TRUE(server->WaitFor("binary:work"));
  EXPECT_TRUE(sawGone);
}

TEST_P(Interruptions, AnInterruptionSetBeforeTheSendArrivesSet) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  // -1 means that no handler has run, which keeps a lost message apart from one that arrived
  // without its interruption (0).
  std::atomic<int> seen{-1};
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    seen = channel.IsInterrupted() ? 1 : 0;
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  HX::Interruption interruption;
  interruption.Interrupt();
  auto log = std::make_shared<RecordingResults::Log>();
  {
    // The results can go only once the multiplexer has left this scope and the exchange has ended.
    // Waiting for their destruction therefore also waits for the handler that stores seen.
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinaryWithInterrupt(target, Bytes("x"), interruption), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(seen, 1);
  // Back to -1, so that the second check cannot pass on the value left by the first send.
  seen = -1;
  ASSERT_EQ(client->SendBinaryAndWaitWithInterrupt(target, Bytes("y"), interruption), S_OK);
  EXPECT_EQ(seen, 1);
  // A channel that belongs to no exchange can still be asked: it reports no interruption, and so
  // does the one chained from it.
  HX::Channel none;
  EXPECT_FALSE(none.IsInterrupted());
  EXPECT_FALSE(none.GetChainedInterrupt().IsInterrupted());
}

TEST_P(Events, WhatIsEmittedAfterSubscribeReturnsArrivesOnAChannelOfThePublisherId) {
  std::string pool = Pool("Publisher");
  auto* publisher = Start(pool);
  // A false verdict turns the subscription into E_FAIL for the caller, and a later event of that
  // name does not reach it.
  publisher->onSubscribe = [](const HX::StringView& name) { return name != HX::StringView("secret"); };
  auto* subscriber = Start(Pool("Subscriber"));
  HX::NodeId id = Connected(*subscriber, pool);
  std::mutex mutex;
  std::vector<HX::NodeId> senders;
  subscriber->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    std::lock_guard lock(mutex);
    senders.push_back(channel.ToNodeId());
    return S_OK;
  };
  ASSERT_EQ(subscriber->Subscribe(id, HX::Message("progress/3")), S_OK);
  // The repeat succeeds but adds no second delivery: "one" is counted once below, not twice.
  ASSERT_EQ(subscriber->Subscribe(id, HX::Message("progress/3")), S_OK);  // once per selection and name
  EXPECT_EQ(subscriber->Subscribe(id, HX::Message("secret")), E_FAIL);
  ASSERT_EQ(publisher->EmitBinary(HX::Message("progress/3"), Bytes("one")), S_OK);
  // Names match whole: a subscription to "progress/3" does not take in "progress".
  ASSERT_EQ(publisher->EmitBinary(HX::Message("progress"), Bytes("other name")), S_OK);
  ASSERT_EQ(publisher->EmitBinary(HX::Message("secret"), Bytes("hidden")), S_OK);
  ASSERT_EQ(publisher->EmitBinary(HX::Message("progress/3"), Bytes("two")), S_OK);
  // "two" is emitted last and the link keeps its order, so once it is here a count of zero below
  // means never sent, not still on its way.
  ASSERT_TRUE(subscriber->WaitFor("binary:two"));
  EXPECT_EQ(subscriber->Count("binary:one"), 1u);
  EXPECT_EQ(subscriber->Count("binary:other name"), 0u);
  EXPECT_EQ(subscriber->Count("binary:hidden"), 0u);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0], id);
  }
  ASSERT_EQ(subscriber->Unsubscribe(id, HX::Message("progress/3")), S_OK);
  // The unsubscription is ordered before a later send on the same link; its answer marks the point.
  ASSERT_EQ(subscriber->SendBinaryAndWait(id, Bytes("sync")), S_OK);
  ASSERT_EQ(publisher->EmitBinary(HX::Message("progress/3"), Bytes("three")), S_OK);
  // The end of this exchange comes behind any event sent earlier on the link. Had "three" been
  // sent to the subscriber, it would be counted by now.
  ASSERT_EQ(subscriber->SendBinaryAndWait(id, Bytes("sync")), S_OK);
  EXPECT_EQ(subscriber->Count("binary:three"), 0u);
}

TEST_P(Events, SubscribingFromComputeThreadsDoesNotDeadlockToItselfNorBetweenTwoNodes) {
  std::string poolA = Pool("A");
  std::string poolB = Pool("B");
  auto* a = Start(poolA);
  auto* b = Start(poolB);
  HX::NodeId aToB = Connected(*a, poolB);
  HX::NodeId bToA = Connected(*b, poolA);
  HX::NodeId aSelf;
  ASSERT_EQ(a->SelectMyself(aSelf), S_OK);
  // E_PENDING stands for a call that has not returned yet, so a deadlock shows as a failed wait
  // below.
  std::atomic<long> selfRc{E_PENDING}, aRc{E_PENDING}, bRc{E_PENDING};
  // The thread that waits for this verdict is the same one that has to give it.
  a->Post([&] { selfRc = a->Subscribe(aSelf, HX::Message("mine")); });
  // Each compute thread waits for the other's verdict at the same time.
  a->Post([&] { aRc = a->Subscribe(aToB, HX::Message("fromB")); });
  b->Post([&] { bRc = b->Subscribe(bToA, HX::Message("fromA")); });
  ASSERT_TRUE(Eventually([&] { return selfRc != E_PENDING && aRc != E_PENDING && bRc != E_PENDING; }));
  EXPECT_EQ(selfRc, S_OK);
  EXPECT_EQ(aRc, S_OK);
  EXPECT_EQ(bRc, S_OK);
  a->EmitBinary(HX::Message("mine"), Bytes("to me"));
  a->EmitBinary(HX::Message("fromA"), Bytes("to b"));
  b->EmitBinary(HX::Message("fromB"), Bytes("to a"));
  EXPECT_TRUE(a->WaitFor("binary:to me"));
  EXPECT_TRUE(a->WaitFor("binary:to a"));
  EXPECT_TRUE(b->WaitFor("binary:to b"));
}

// A waiting send on a compute thread answers the subscriptions made to its node meanwhile: a peer that subscribes to
// the sender before it ends the exchange does not hold both.
TEST_P(Events, ANodeWaitingInASendAnswersTheSubscriptionOfItsPeer) {
  std::string senderPool = Pool("Sender");
  std::string peerPool = Pool("Peer");
  auto* sender = Start(senderPool);
  auto* peer = Start(peerPool);
  HX::NodeId toPeer = Connected(*sender, peerPool);
  // Selected before the exchange starts, so that the subscription made during the wait needs no
  // new connection.
  HX::NodeId toSender = Connected(*peer, senderPool);
  std::atomic<long> subscribeRc{E_PENDING}, sendRc{E_PENDING};
  peer->onBinary = [&](const HX::Binary& binary, HX::Channel&) {
    if (binary.ToString() == "q") subscribeRc = peer->Subscribe(toSender, HX::Message("news"));
    return S_OK;
  };
  sender->Post([&] { sendRc = sender->SendBinaryAndWait(toPeer, Bytes("q")); });
  ASSERT_TRUE(Eventually([&] { return sendRc != E_PENDING; }));
  EXPECT_EQ(sendRc, S_OK);
  // Already stored at this point: the exchange ends only after the peer's handler, which
  // subscribes first, has returned.
  EXPECT_EQ(subscribeRc, S_OK);
  EXPECT_EQ(sender->Count("subscribe:news"), 1u);
  ASSERT_EQ(sender->EmitBinary(HX::Message("news"), Bytes("event")), S_OK);
  EXPECT_TRUE(peer->WaitFor("binary:event"));
}

// A subscription that a waiting send answers may come through a selection that its node has not accepted yet: the
// connect callback for it runs there too, before the subscription's, and only once.
TEST_P(Events, ANodeWaitingInASendAcceptsTheNewSelectionOfAPeerThatSubscribes) {
  std::string senderPool = Pool("Sender");
  std::string peerPool = Pool("Peer");
  auto* sender = Start(senderPool);
  auto* peer = Start(peerPool);
  HX::NodeId toPeer = Connected(*sender, peerPool);
  std::atomic<bool> waiting{false}, connectedInWait{false};
  sender->onConnect = [&](const HX::ChannelId&, const HX::ChannelInfos&) {
    // Keeps whether the callback ran between the two changes of the flag in the posted task, that
    // is, inside the waiting send.
    connectedInWait = waiting.load();
    return S_OK;
  };
  std::atomic<long> subscribeRc{E_PENDING}, sendRc{E_PENDING};
  HX::NodeId toSender;  // compute thread of the peer only
  peer->onBinary = [&](const HX::Binary& binary, HX::Channel&) {
    if (binary.ToString() != "q") return S_OK;
    // The peer connects only inside its handler, so the sender first hears of this selection while
    // it is already waiting.
    HX::NodePool connection;
    if (SUCCEEDED(peer->Connect(senderPool, connection)) && SUCCEEDED(connection.Select(toSender))) {
      subscribeRc = peer->Subscribe(toSender, HX::Message("news"));
    }
    return S_OK;
  };
  sender->Post([&] {
    waiting = true;
    sendRc = sender->SendBinaryAndWait(toPeer, Bytes("q"));
    waiting = false;
  });
  ASSERT_TRUE(Eventually([&] { return sendRc != E_PENDING; }));
  EXPECT_EQ(sendRc, S_OK);
  EXPECT_EQ(subscribeRc, S_OK);
  EXPECT_TRUE(connectedInWait.load());
  const std::vector<std::string> seen = sender->Events();
  const auto connect = std::find(seen.begin(), seen.end(), "connect:");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "connect:"), 1);
  EXPECT_LT(connect, std::find(seen.begin(), seen.end(), "subscribe:news"));
}

// While a node waits in its own `Subscribe`, it answers the subscriptions made to it, and what else its callers sent
// keeps its place: a selection made just before its subscription is taken first, and a message sent just before
// its selection closed is still delivered.
TEST_P(Events, ANodeWaitingInSubscribeKeepsTheOrderOfWhatItsCallersSent) {
  std::string busyPool = Pool("Busy");
  auto* busy = Start(busyPool);
  std::string waitingPool = Pool("Waiting");
  auto* waiting = Start(waitingPool);
  HX::NodeId toBusy = Connected(*waiting, busyPool);
  auto* caller = Start(Pool("Caller"));
  HX::NodeId closing = Connected(*caller, waitingPool);
  std::atomic<bool> held{false}, release{false}, inside{false};
  busy->Post([&] {
    held = true;
    // Holds the busy node's compute thread, so that it cannot answer the waiting node. The limit
    // has to outlast the check of freshRc below, or the waiting node would leave its Subscribe too
    // early.
    Eventually([&] { return release.load(); }, 20s);
  });
  ASSERT_TRUE(Eventually([&] { return held.load(); }));
  std::atomic<long> waitingRc{E_PENDING};
  waiting->Post([&] {
    inside = true;
    waitingRc = waiting->Subscribe(toBusy, HX::Message("later"));
  });
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));

  ASSERT_EQ(caller->SendBinary(closing, Bytes("before close")), S_OK);
  closing.Close();
  HX::NodePool connection;
  ASSERT_EQ(caller->Connect(waitingPool, connection), S_OK);
  HX::NodeId fresh;
  ASSERT_EQ(connection.Select(fresh), S_OK);  // still pending: its opening and its subscription leave together
  std::atomic<long> freshRc{E_PENDING};
  // Subscribe blocks until its verdict comes, so it gets its own thread and the test thread stays
  // free to release the busy node.
  std::thread subscribing([&] { freshRc = caller->Subscribe(fresh, HX::Message("now")); });
  const bool answered = Eventually([&] { return freshRc != E_PENDING; });
  // Released before the join and before the outcome is judged: if the waiting node did not answer,
  // the subscribing thread would otherwise stay blocked and the join with it.
  release = true;
  subscribing.join();
  EXPECT_TRUE(answered) << "the waiting node answers the subscription";
  EXPECT_EQ(freshRc, S_OK);
  ASSERT_TRUE(Eventually([&] { return waitingRc != E_PENDING; }));
  EXPECT_EQ(waitingRc, S_OK);
  EXPECT_TRUE(waiting->WaitFor("binary:before close"));
  ASSERT_EQ(waiting->EmitBinary(HX::Message("now"), Bytes("event")), S_OK);
  EXPECT_TRUE(caller->WaitFor("binary:event"));
}

TEST_P(Events, ASubscriptionWaitingOnAPublisherThatStopsIsReleased) {
  std::string pool = Pool("Publisher");
  auto* publisher = Start(pool);
  auto* subscriber = Start(Pool("Subscriber"));
  HX::NodeId id = Connected(*subscriber, pool);
  std::atomic<bool> busy{false}, release{false};
  publisher->Post([&] {
    busy = true;
    Eventually([&] { return release.load(); });
  });
  ASSERT_TRUE(Eventually([&] { return busy.load(); }));
  std::atomic<long> rc{E_PENDING};
  std::thread waiting([&] { rc = subscriber->Subscribe(id, HX::Message("never")); });
  // The publisher's thread is still held while it is stopped. With release set first, it could
  // take up the request and accept it.
  publisher->Stop();
  release = true;
  waiting.join();
  EXPECT_EQ(rc, E_FAIL);
  // The failure comes from the stop and not from a refusal: the publisher never logged the
  // request.
  EXPECT_EQ(publisher->Count("subscribe:never"), 0u);
}

// A TEST_P suite runs only once it is instantiated, so each of the two needs its own line. The
// lambda names the runs after their transport, and GoogleTest requires those names to be unique.
INSTANTIATE_TEST_SUITE_P(Transports, Interruptions, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Transports, Events, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
