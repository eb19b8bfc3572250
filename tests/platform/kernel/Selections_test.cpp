// Selections: criteria, turns, waiting for a node, failures, status callbacks and closing.
#include <cstdlib>
#include <limits>

#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

// Each test runs once per entry of Transports(). A client connects a HX::NodePool, Select fills a
// HX::NodeId, and the id's status, the messages sent through it or the published errors tell what
// came of it. Ids are shared handles: a copy sees the status, callback and Close of the one it was
// copied from. The nodes work on threads other than the test's, so outcomes are awaited with
// Eventually, WaitFor or a latch before they are compared.
class Selections : public KernelTest {};

// Which node of the pool a selection reaches: each server answers with its identifier.
std::string Reached(HX::Node& client, HX::NodeId& id) {
  // Shared, because the results object moves into the multiplexer while the log is still read
  // after both are gone.
  auto log = std::make_shared<RecordingResults::Log>();
  {
    // The multiplexer takes ownership of the results object, so the block ends it before the wait
    // below for that object's destruction.
    HX::Multiplexer mux(std::make_unique<RecordingResults>(client, log));
    if (FAILED(mux.SendBinary(id, Bytes("who")))) return "none";
  }
  // Destruction is awaited rather than an answer, since an exchange that fails also lets its
  // results go: a lost request gives "none" instead of a wait for an answer that never comes.
  log->latch.WaitFor([&] { return log->destroyed == 1; });
  return log->answers.empty() ? "none" : log->answers.front();
}

TEST_P(Selections, CriteriaChooseAmongTheNodesOfThePool) {
  std::string pool = Pool("Pick");
  // "here" runs on this machine; "away" on another one, as its context was made with another machine name.
  ::setenv("HX_HYPERVISOR", "elsewhere", 1);
  HX::Context remote = GetParam().makeContext();
  ::unsetenv("HX_HYPERVISOR");
  HX::NodesLauncher remoteLauncher(remote);
  auto* here = Start(pool, HX::NodeSettings("here"));
  auto* away = Start(pool, HX::NodeSettings("away"), &remoteLauncher);
  // The pool was selectable already: wait until "away" itself is announced.
  ASSERT_TRUE(Eventually([&] {
    // WithoutQueuing makes each try succeed or fail at once. A criterion with a timeout would
    // return S_OK while still pending and prove nothing about "away".
    HX::NodePool connection;
    HX::NodeId id;
    return here->Connect(pool, connection) == S_OK &&
           connection.Select(id, HX::Criterion::Identifier("away").WithoutQueuing()) == S_OK;
  }));
  // Set before the client exists, so no request can come ahead of its handler. The node is
  // captured by value, as the loop variable ends with each turn.
  for (auto* node : {here, away}) {
    node->onBinary = [node](const HX::Binary&, HX::Channel& channel) {
      return channel.AnswerBinary(Bytes(node->GetSettings().GetIdentifier()));
    };
  }
  auto* client = Start(Pool("Client"));
  struct Case {
    const char* name;
    HX::Criterion criterion;
    std::string expected;
  };
  const Case cases[] = {
      {"identifier", HX::Criterion::Identifier("away"), "away"},
      {"identifier with timeout", HX::Criterion::Identifier("here").WithTimeout(1), "here"},
      {"only my hypervisor", HX::Criterion::OnlyMyHypervisor(), "here"},
      {"not my hypervisor", HX::Criterion::NotMyHypervisor(), "away"},
      {"prefer my hypervisor", HX::Criterion::PreferMyHypervisor(), "here"},
  };
  for (const auto& c : cases) {
    // Repeated because plain selections take turns: if a criterion were ignored, three rounds over
    // two nodes would reach the wrong one at least once.
    for (int round = 0; round < 3; ++round) {
      HX::NodeId id = Connected(*client, pool, c.criterion);
      EXPECT_EQ(Reached(*client, id), c.expected) << c.name;
    }
  }
  // Without criterion the nodes are chosen in turn.
  std::set<std::string> reached;
  // The set drops repeats, so four rounds check that both nodes get a turn, not which comes first.
  for (int round = 0; round < 4; ++round) {
    HX::NodeId id = Connected(*client, pool);
    reached.insert(Reached(*client, id));
  }
  EXPECT_EQ(reached, (std::set<std::string>{"here", "away"}));
}

// No node ever starts in the pool, and none of the criteria waits for one; in the second case
// WithoutQueuing overrides the 30 seconds.
TEST_P(Selections, WithoutAMatchingNodeASelectionFailsAtOnceAndNamesThePool) {
  auto* client = Start(Pool("Client"));
  std::string pool = Pool("Nobody");
  struct Case {
    const char* name;
    HX::Criterion criterion;
  };
  const Case cases[] = {
      {"no criterion", HX::Criterion()},
      {"no queuing despite a timeout", HX::Criterion::Timeout(30).WithoutQueuing()},
      {"no queuing", HX::Criterion::NoQueuing()},
  };
  for (const auto& c : cases) {
    // Errors pile up over the cases, so each case compares with the count found at its own start.
    size_t before = Errors().size();
    HX::NodePool connection;
    ASSERT_EQ(client->Connect(pool, connection), S_OK);
    HX::NodeId id;
    EXPECT_EQ(connection.Select(id, c.criterion), E_FAIL) << c.name;
    EXPECT_EQ(id.GetStatus(), HX::disconnected) << c.name;
    auto errors = Errors();
    // Read without waiting: the error has to be published by the time Select returns, and only
    // once.
    ASSERT_EQ(errors.size(), before + 1) << c.name;
    EXPECT_NE(errors.back().find("<" + pool + ">"), std::string::npos) << c.name;
  }
  // An empty pool name is refused, and the connection it leaves unbound refuses selections too.
  HX::NodePool empty;
  EXPECT_EQ(client->Connect("", empty), E_FAIL);
  HX::NodeId id;
  EXPECT_EQ(empty.Select(id), E_FAIL);
}

TEST_P(Selections, ASelectionWithATimeoutWaitsForANodeAndItsSendsLeaveInOrder) {
  auto* client = Start(Pool("Client"));
  std::string pool = Pool("Late");
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);
  HX::NodeId id;
  // Declared after the id and so destroyed before it, which is why the callback that refers to it
  // is withdrawn at the end.
  std::atomic<int> connectedCalls{0};
  id.OnStatusChange([&](const HX::NodeId& changed, const HX::StringView&) {
    if (changed.GetStatus() == HX::connected) ++connectedCalls;
  });
  ASSERT_EQ(connection.Select(id, HX::Criterion::Timeout(30)), S_OK);
  EXPECT_EQ(id.GetStatus(), HX::pending);
  // S_OK means only that the message was taken: the selection is pending and no server exists yet.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(client->SendBinary(id, Bytes(std::to_string(i))), S_OK);
  // Held back until the id closes. Were it sent with the others, "binary:bye" would stand in the
  // list compared below.
  ASSERT_EQ(client->SendBinaryOnDisconnection(id, Bytes("bye")), S_OK);
  auto* server = Start(pool);
  // The sends arrive in order, so once "4" is here the four before it are too.
  ASSERT_TRUE(server->WaitFor("binary:4"));
  auto events = server->Events();
  std::vector<std::string> received;
  for (auto& e : events) {
    if (e.rfind("binary:", 0) == 0) received.push_back(e);
  }
  EXPECT_EQ(received, (std::vector<std::string>{"binary:0", "binary:1", "binary:2", "binary:3", "binary:4"}));
  EXPECT_TRUE(Eventually([&] { return connectedCalls == 1; }));
  id.Close();
  EXPECT_TRUE(server->WaitFor("binary:bye"));
  id.UnregisterOnStatusChange();
}

TEST_P(Selections, AnEndlessTimeoutKeepsWaitingUntilTheNodeAppears) {
  auto* client = Start(Pool("Client"));
  // Neither value fits a 64-bit count of nanoseconds, which ends near 9.2e9 seconds, so the
  // deadline has to be capped rather than converted as it is.
  for (double seconds : {1e12, std::numeric_limits<double>::infinity()}) {
    std::string pool = Pool("Late");
    HX::NodePool connection;
    ASSERT_EQ(client->Connect(pool, connection), S_OK);
    HX::NodeId id;
    ASSERT_EQ(connection.Select(id, HX::Criterion::Timeout(seconds)), S_OK) << seconds;
    ASSERT_EQ(client->SendBinary(id, Bytes("waited")), S_OK) << seconds;
    auto* server = Start(pool);
    EXPECT_TRUE(server->WaitFor("binary:waited")) << seconds;
    EXPECT_TRUE(Eventually([&] { return id.GetStatus() == HX::connected; })) << seconds;
  }
  // A deadline that wrapped into the past would have run out at once and left an error here.
  EXPECT_TRUE(Errors().empty());
}

TEST_P(Selections, ATimeoutThatRunsOutGivesStatusTwoOneCallbackAndOneError) {
  auto* client = Start(Pool("Client"));
  std::string pool = Pool("Never");
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);
  HX::NodeId id;
  auto latch = std::make_shared<Latch>();
  std::atomic<int> calls{0};
  std::atomic<bool> onCompute{false};
  auto log = std::make_shared<RecordingResults::Log>();
  // Starts at -1, a value the log never holds, so the 0 expected below can only come from the
  // callback.
  std::atomic<int> failedBeforeCallback{-1};
  id.OnStatusChange([&, latch](const HX::NodeId& changed, const HX::StringView& poolName) {
    EXPECT_EQ(changed.GetStatus(), HX::disconnected);
    EXPECT_EQ(poolName, HX::StringView(pool));
    onCompute = client->IsInsideCompute();
    failedBeforeCallback = log->destroyed.load();
    // Raised after the other values are stored: the test's thread reads them as soon as it sees
    // calls at 1.
    ++calls;
    latch->Notify();
  });
  ASSERT_EQ(connection.Select(id, HX::Criterion::Timeout(0.05)), S_OK);
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(id, Bytes("lost")), S_OK);
  }
  ASSERT_TRUE(latch->WaitFor([&] { return calls == 1; }));
  EXPECT_TRUE(onCompute);
  EXPECT_EQ(failedBeforeCallback, 0);  // the status callback comes first, then the queued send fails
  EXPECT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  auto errors = Errors();
  // One error in all, although both the selection and the send queued behind it failed.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("<" + pool + ">"), std::string::npos);
  id.UnregisterOnStatusChange();
}

TEST_P(Selections, StatusCallbacksSurviveSelectAndNeverRunOnceUnregisteredNorAfterClose) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  auto* client = Start(Pool("Client"));
  HX::NodeId id;
  std::atomic<int> calls{0};
  id.OnStatusChange([&](const HX::NodeId&, const HX::StringView&) { ++calls; });
  HX::NodeId copy = id;
  EXPECT_TRUE(static_cast<bool>(copy.GetOnStatusChange()));
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);
  ASSERT_EQ(connection.Select(copy), S_OK);  // through a copy: the id is shared
  ASSERT_TRUE(Eventually([&] { return id.GetStatus() == HX::connected && calls == 1; }));

  id.Close();  // fires nothing
  id.Close();  // and may be repeated
  EXPECT_EQ(copy.GetStatus(), HX::disconnected);
  ASSERT_EQ(connection.Select(id), S_OK);  // selecting into a used id replaces its selection
  // The first connection made it 1, the two closes added nothing, and the new selection makes it
  // 2.
  ASSERT_TRUE(Eventually([&] { return calls == 2; }));
  // Withdrawn before the server stops, so the disconnection that follows must leave the count at
  // 2.
  id.UnregisterOnStatusChange();
  EXPECT_FALSE(static_cast<bool>(id.GetOnStatusChange()));
  ASSERT_EQ(server->Stop(), S_OK);
  ASSERT_TRUE(Eventually([&] { return id.GetStatus() == HX::disconnected; }));
  ASSERT_TRUE(server->WaitFor("stopped"));
  EXPECT_EQ(calls, 2);

  HX::NodeId empty;
  empty.Close();
  EXPECT_EQ(empty.GetStatus(), HX::disconnected);
}

TEST_P(Selections, CloseInsideTheStatusCallbackIsSafe) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  auto* client = Start(Pool("Client"));
  HX::NodeId id;
  std::atomic<bool> closed{false};
  id.OnStatusChange([&](const HX::NodeId& changed, const HX::StringView&) {
    // The callback gets a const id, so it closes through a copy, which shares the selection.
    HX::NodeId same = changed;
    same.Close();
    same.UnregisterOnStatusChange();
    // Set last, so that the test's thread looks at the status only after Close and the withdrawal
    // have returned.
    closed = true;
  });
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);
  ASSERT_EQ(connection.Select(id), S_OK);
  ASSERT_TRUE(Eventually([&] { return closed.load(); }));
  EXPECT_EQ(id.GetStatus(), HX::disconnected);
  EXPECT_TRUE(server->WaitFor("disconnect"));
}

TEST_P(Selections, IdsCompareBySelectionWhateverTheirStatus) {
  std::string pool = Pool("Server");
  Start(pool);
  auto* client = Start(Pool("Client"));
  HX::NodeId a = Connected(*client, pool);
  // The pool has a single node, so both ids reach the same target and still differ: each Select
  // makes a selection of its own.
  HX::NodeId b = Connected(*client, pool);
  HX::NodeId aCopy = a;
  EXPECT_EQ(a, aCopy);
  EXPECT_NE(a, b);
  EXPECT_TRUE((a < b) != (b < a));
  // Kept from before the close, since an id used as a key in an ordered container must not change
  // its place when its status changes.
  bool before = a < b;
  a.Close();
  EXPECT_EQ(a, aCopy);
  EXPECT_EQ(before, a < b);
  EXPECT_EQ(HX::NodeId(), HX::NodeId());
}

TEST_P(Selections, SelectingNeverBlocksOnTheComputeThreadNorForTheCallerOwnPool) {
  std::string pool = Pool("Own");
  auto* node = Start(pool);
  // The node plays both parts, so "told" comes back to it. Only "ask" is answered, or the exchange
  // could go on without end.
  node->onBinary = [](const HX::Binary& binary, HX::Channel& channel) {
    return binary.ToString() == "ask" ? channel.AnswerBinary(Bytes("told")) : S_OK;
  };
  std::atomic<long> rc{E_PENDING};
  HX::NodeId id;
  // All of this runs on the node's compute thread, where a Select that waited for work on that
  // same thread would never return.
  node->Post([&] {
    HX::NodePool connection;
    node->Connect(pool, connection);
    rc = connection.Select(id);
    if (SUCCEEDED(rc)) node->SendBinary(id, Bytes("ask"));
  });
  // The answer can only follow the send, which follows the store into rc, so rc is final from here
  // on.
  ASSERT_TRUE(node->WaitFor("binary:told"));
  EXPECT_EQ(rc, S_OK);
}

INSTANTIATE_TEST_SUITE_P(Transports, Selections, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
