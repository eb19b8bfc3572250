// Links: one per caller and server, connect hooks per set of infos, refusal, closing and what the server hears.
#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

class Links : public KernelTest {};

// Puts the same name in both places, so "ann" gives a casUser of ann acting on behalf of ann. The
// name goes into the JSON unescaped, so it must hold no quote or backslash. A failed parse only
// marks the test as failed; the infos are returned all the same.
HX::ChannelInfos Infos(const std::string& user) {
  HX::ChannelInfos infos;
  EXPECT_EQ(
      HX::ChannelInfos::FromJSON("{\"casUser\":\"" + user + "\",\"onBehalf\":{\"user\":\"" + user + "\"}}", infos),
      S_OK);
  return infos;
}

// Three selections carry two sets of infos. Ann's two must share one run of the connect hook,
// bob's gets its own, and yet the handler must see the same channel id on all three messages. The
// credentials still differ by message, so they follow the selection and not the link.
TEST_P(Links, AllSelectionsOfOneCallerShareOneChannelIdAndConnectRunsOncePerSetOfInfos) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  std::mutex mutex;
  std::vector<std::pair<HX::ChannelId, std::string>> seen;  // guarded by mutex
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    HX::Credentials credentials;
    EXPECT_EQ(channel.GetCredentials(credentials), S_OK);
    std::lock_guard lock(mutex);
    seen.emplace_back(channel.GetId(), credentials.GetUser().ToUTF8());
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId ann = Connected(*client, pool, {}, Infos("ann"));
  HX::NodeId ann2 = Connected(*client, pool, {}, Infos("ann"));
  HX::NodeId bob = Connected(*client, pool, {}, Infos("bob"));
  EXPECT_NE(ann, ann2);
  ASSERT_EQ(client->SendBinary(ann, Bytes("1")), S_OK);
  ASSERT_EQ(client->SendBinary(ann2, Bytes("2")), S_OK);
  ASSERT_EQ(client->SendBinary(bob, Bytes("3")), S_OK);
  ASSERT_TRUE(server->WaitFor("binary:3"));
  EXPECT_EQ(server->Count("connect:ann"), 1u);
  EXPECT_EQ(server->Count("connect:bob"), 1u);
  std::lock_guard lock(mutex);
  // An ASSERT, as the indexing below needs all three entries.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, seen[1].first);
  EXPECT_EQ(seen[0].first, seen[2].first);
  EXPECT_EQ(seen[0].second, "ann");
  EXPECT_EQ(seen[2].second, "bob");
}

TEST_P(Links, WithoutInfosThereAreNoCredentials) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  // Starts at S_OK so that the E_FAIL expected at the end can come only from the handler's own
  // call.
  std::atomic<long> rc{S_OK};
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    HX::Credentials credentials;
    rc = channel.GetCredentials(credentials);
    EXPECT_TRUE(channel.GetInfos().IsEmpty());
    EXPECT_EQ(channel.RequestCASSessionBySecret(), nullptr);
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinary(target, Bytes("q")), S_OK);
  ASSERT_TRUE(server->WaitFor("binary:q"));
  EXPECT_EQ(rc, E_FAIL);
}

TEST_P(Links, ARefusedSelectionGoesToStatusTwoAndNothingOfItIsDelivered) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  server->onConnect = [](const HX::ChannelId&, const HX::ChannelInfos& infos) {
    return infos.CASUser() == "intruder" ? E_ABORT : E_FAIL;  // only E_ABORT refuses
  };
  auto* client = Start(Pool("Client"));
  // The server is kept busy, so that the send below surely queues behind the pending selection.
  std::atomic<bool> release{false};
  server->Post([&] { Eventually([&] { return release.load(); }); });
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);
  HX::NodeId refused;
  // The callback holds its own share of the latch: the waiter may see the count at 1 and move on
  // between the increment and Notify, which must still find a live object.
  auto statusLatch = std::make_shared<Latch>();
  std::atomic<int> gone{0};
  // Registered before the selection is made, so that the refusal cannot come before there is a
  // callback to hear it.
  refused.OnStatusChange([&, statusLatch](const HX::NodeId& id, const HX::StringView& poolName) {
    if (id.GetStatus() == HX::disconnected && poolName == HX::StringView(pool)) ++gone;
    statusLatch->Notify();
  });
  ASSERT_EQ(connection.Select(refused, Infos("intruder")), S_OK);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    // The multiplexer goes at the end of this block, before the server is released, so it is not
    // what keeps the results object alive when its destruction is awaited below.
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(refused, Bytes("secret")), S_OK);
  }
  release = true;
  ASSERT_TRUE(statusLatch->WaitFor([&] { return gone == 1; }));
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_TRUE(log->answers.empty());

  // The hook answers E_FAIL for this user and the selection connects all the same. Its message
  // also serves as a marker: once "hello" has arrived, the check that "secret" never did is made
  // after later traffic, not too early.
  HX::NodeId welcome = Connected(*client, pool, {}, Infos("friend"));
  ASSERT_EQ(client->SendBinary(welcome, Bytes("hello")), S_OK);
  ASSERT_TRUE(server->WaitFor("binary:hello"));
  EXPECT_EQ(server->Count("binary:secret"), 0u);
  // The callback refers to locals of this test, so it is removed before they go.
  refused.UnregisterOnStatusChange();
}

TEST_P(Links, TheLastSelectionGoingClosesTheLinkAndTheServerGetsItsFarewellsThenTheDisconnection) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  auto* client = Start(Pool("Client"));
  {
    // The two selections end differently: the first by an explicit Close, the second by leaving
    // this block. Only the second end may close the link, which is when the farewells registered
    // through both selections are due.
    HX::NodeId first = Connected(*client, pool);
    HX::NodeId second = Connected(*client, pool);
    ASSERT_EQ(client->SendBinaryOnDisconnection(first, Bytes("bye")), S_OK);
    ASSERT_EQ(client->SendBinaryOnDisconnection(second, Bytes("bye")), S_OK);  // equal ones arrive once
    ASSERT_EQ(client->SendBinaryOnDisconnection(second, Bytes("last")), S_OK);
    ASSERT_EQ(client->SendBinary(first, Bytes("work")), S_OK);
    first.Close();
    EXPECT_EQ(first.GetStatus(), HX::disconnected);
    EXPECT_EQ(server->Count("disconnect"), 0u);  // the second selection keeps the link
  }
  ASSERT_TRUE(server->WaitFor("disconnect"));
  auto events = server->Events();
  // Compares only the end of the record; earlier events, such as the server's start, are left out.
  // "bye" was registered twice and must show once, after the ordinary message and before "last".
  std::vector<std::string> tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"binary:work", "binary:bye", "binary:last", "disconnect"}));
}

TEST_P(Links, WhenTheServerStopsTheCallerSeesStatusTwoThenItsResultsGo) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  HX::Channel kept;
  // Keeps the channel and gives no answer, so the exchange is still open when the server stops.
  server->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    kept = channel;
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  auto log = std::make_shared<RecordingResults::Log>();
  // Holds how many results objects were gone when the status changed: 0 means the status came
  // first, 1 that the results went before it, and -1 that the callback never ran.
  std::atomic<int> destroyedWhenGone{-1};
  target.OnStatusChange([&](const HX::NodeId& id, const HX::StringView&) {
    if (id.GetStatus() == HX::disconnected) destroyedWhenGone = log->destroyed.load();
  });
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("q")), S_OK);
  }
  // Stopping only after the message has been handled makes sure that an exchange under way is
  // ended, not one still on its way.
  ASSERT_TRUE(server->WaitFor("binary:q"));
  ASSERT_EQ(server->Stop(), S_OK);
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(destroyedWhenGone, 0);
  EXPECT_EQ(target.GetStatus(), HX::disconnected);
  EXPECT_TRUE(Eventually([&] { return kept.GetStatus() == HX::disconnected; }));
  EXPECT_EQ(client->SendBinary(target, Bytes("again")), E_FAIL);
  target.UnregisterOnStatusChange();
}

TEST_P(Links, RejectClosesTheLinkForEverySelectionOfTheCaller) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) {
    return binary.ToString() == "bad" ? channel.Reject("no thanks") : S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId one = Connected(*client, pool);
  HX::NodeId two = Connected(*client, pool);
  ASSERT_EQ(client->SendBinary(one, Bytes("bad")), S_OK);
  // This selection sent nothing, so its disconnection shows that the rejection reaches beyond the
  // one that sent "bad".
  EXPECT_TRUE(Eventually([&] { return two.GetStatus() == HX::disconnected; }));
  EXPECT_TRUE(Eventually([&] { return one.GetStatus() == HX::disconnected; }));
  ASSERT_TRUE(Eventually([&] { return !Errors().empty(); }));
  EXPECT_NE(Errors().back().find("no thanks"), std::string::npos);
}

TEST_P(Links, TheLinkToItselfRunsNoConnectionHookAndIsConnectedAtOnce) {
  auto* node = Start(Pool("Self"));
  // The node is both ends here, so its own "pong" comes back to this handler. Answering only
  // "ping" ends the exchange there instead of answering its own answers.
  node->onBinary = [](const HX::Binary& binary, HX::Channel& channel) {
    return binary.ToString() == "ping" ? channel.AnswerBinary(Bytes("pong")) : S_OK;
  };
  HX::NodeId self;
  ASSERT_EQ(node->SelectMyself(self, Infos("me")), S_OK);
  EXPECT_EQ(self.GetStatus(), HX::connected);
  ASSERT_EQ(node->SendBinary(self, Bytes("ping")), S_OK);
  ASSERT_TRUE(node->WaitFor("binary:pong"));
  // Assigning an empty id drops the selection, so that the check for a disconnect event below has
  // an end of link to look at.
  self = HX::NodeId();
  EXPECT_EQ(node->Count("connect:me"), 0u);
  EXPECT_EQ(node->Count("disconnect"), 0u);
}

TEST_P(Links, TheServerReachesItsCallerThroughTheChannelNodeId) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  std::mutex mutex;
  std::vector<HX::Channel> channels;  // guarded by mutex
  server->onBinary = [&](const HX::Binary& binary, HX::Channel& channel) {
    {
      // The lock covers only the push, and is released before the handler calls back into the
      // node.
      std::lock_guard lock(mutex);
      channels.push_back(channel);
    }
    if (binary.ToString() == "call me") server->SendBinary(channel.ToNodeId(), Bytes("calling back"));
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinary(target, Bytes("call me")), S_OK);
  ASSERT_EQ(client->SendBinary(target, Bytes("again")), S_OK);
  ASSERT_TRUE(client->WaitFor("binary:calling back"));
  ASSERT_TRUE(server->WaitFor("binary:again"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(channels.size(), 2u);
  // A copy equals its source, while channels of two exchanges differ even though they share the
  // link's id. An empty channel equals another empty one and sorts before a real one.
  HX::Channel copy = channels[0];
  EXPECT_EQ(copy, channels[0]);
  EXPECT_NE(channels[0], channels[1]);
  EXPECT_EQ(channels[0].GetId(), channels[1].GetId());
  EXPECT_LT(HX::Channel(), channels[0]);
  EXPECT_EQ(HX::Channel(), HX::Channel());
}

TEST_P(Links, ACallbackThatThrowsIsReportedAndTheNodeGoesOn) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) -> long {
    if (binary.ToString() == "throw") throw std::runtime_error("broken handler");
    return channel.AnswerBinary(binary);
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinary(target, Bytes("throw")), S_OK);
  ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("fine")), S_OK);
  EXPECT_EQ(client->Count("binary:fine"), 1u);
  // Read without waiting: "fine" was sent after "throw" and its exchange has ended, so the earlier
  // failure has been reported by now.
  auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken handler"), std::string::npos);
}

TEST_P(Links, TwoContextsOfOneProcessReachEachOther) {
  // Made by the same transport parameter as the fixture's context. It is declared before its
  // launcher, so the launcher and its node go first.
  HX::Context other = GetParam().makeContext();
  HX::NodesLauncher otherLauncher(other);
  std::string pool = Pool("Elsewhere");
  auto* server = Start(pool, {}, &otherLauncher);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) { return channel.AnswerBinary(binary); };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("across")), S_OK);
  EXPECT_EQ(client->Count("binary:across"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, Links, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
