// Context services, node ids carried in bytes, balancers and command execution.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

// Each test runs once per entry of Transports() and exercises services around the message path:
// hooks and sinks set on the fixture's context, ids written to bytes and read back by another
// node, balancers that spread messages over a pool, and command lines run by a node. Nodes made by
// Start share that context, so a hook there hears client and server alike, and Errors() gathers
// what either reports. A balancer sends each message to a node of its pool, then asks its decision
// function, if it has one, whether to send it again; WaitAll returns once no message is left.
// Tests that hold a thread or a lock let it go before they check the outcome.
class Services : public KernelTest {
 protected:
  /// A worker that echoes, and a client whose balancer over the worker's pool has a decision function that throws
  /// "no decision".
  void StartThrowingBalancer(ScriptedNode*& worker, ScriptedNode*& client, HX::NodePool& connection,
                             HX::MessageBalancer& balancer) {
    std::string pool = Pool("Workers");
    worker = Start(pool);
    worker->onBinary = [](const HX::Binary& binary, HX::Channel& channel) { return channel.AnswerBinary(binary); };
    client = Start(Pool("Client"));
    // A failed ASSERT returns from this helper only, so its callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(client->Connect(pool, connection), S_OK);
    ASSERT_EQ(connection.CreateMessageBalancer(
                  balancer,
                  [](HX::MessageBalancer&, const HX::Message&, const std::vector<HX::Message>&) -> bool {
                    throw std::runtime_error("no decision");
                  }),
              S_OK);
  }
};

TEST_P(Services, SentBinaryHooksFireOnceForEachBinarySentWithTheSameBufferUntilWithdrawn) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary&, HX::Channel& channel) { return channel.AnswerBinary(Bytes("answer")); };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  // Gives the event emitted below a receiver, so that a third kind of send passes the hook besides
  // a request and an answer.
  ASSERT_EQ(client->Subscribe(target, HX::Message("tick")), S_OK);

  // The hook runs for sends of both nodes, which come from different threads, so the list needs a
  // lock.
  std::mutex mutex;
  std::vector<std::pair<std::string, uint64_t>> sent;
  HX::Binary request = Bytes("request");
  std::atomic<bool> sameBuffer{false};
  uint64_t hook = HX::PrivateServices::OnBinarySent(context, [&](const HX::Binary& binary, uint64_t size) {
    std::lock_guard lock(mutex);
    // Compares the buffer itself, not its contents: the hook has to see the caller's own bytes,
    // not a copy of them.
    if (binary.ToString() == "request") sameBuffer = binary.IsSameBinary(request);
    sent.emplace_back(binary.ToString(), size);
  });
  // Waiting for the exchange to end puts "request" and "answer" in the list before the event is
  // emitted, which fixes the order compared below.
  ASSERT_EQ(client->SendBinaryAndWait(target, request), S_OK);
  ASSERT_EQ(server->EmitBinary(HX::Message("tick"), Bytes("event")), S_OK);
  // The event has to arrive before the hook is withdrawn, or its send could go unrecorded.
  ASSERT_TRUE(client->WaitFor("binary:event"));
  HX::PrivateServices::WithdrawOnBinarySent(context, hook);
  // Neither this request nor its answer may show up in the list.
  ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("unseen")), S_OK);
  std::lock_guard lock(mutex);
  // The sizes count the payload alone: "request" has 7 bytes, "answer" 6 and "event" 5.
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, uint64_t>>{{"request", 7}, {"answer", 6}, {"event", 5}}));
  EXPECT_TRUE(sameBuffer);
}

// A sent-binary hook runs outside the kernel's locks: one that waits for a lock of its own (here a flag under the
// latch), held meanwhile by another thread that sends through the same node id, gets it as soon as that send returns.
TEST_P(Services, ASentBinaryHookMayWaitForALockThatAnotherSenderHolds) {
  std::string pool = Pool("Server");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary&, HX::Channel&) { return S_OK; };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);

  Latch latch;
  bool held = true;      // guarded by latch's mutex: the hook's own lock, held by the test's thread
  bool entered = false;  // guarded by latch's mutex
  std::atomic<bool> taken{false};
  uint64_t hook = HX::PrivateServices::OnBinarySent(context, [&](const HX::Binary& binary, uint64_t) {
    // The second send passes this hook too and must go straight through; only the first one waits.
    if (binary.ToString() != "first") return;
    latch.Update([&] { entered = true; });
    // A patience, not a pause: it ends as soon as the other sender lets the lock go.
    taken = latch.WaitFor([&] { return !held; }, 2000ms);
  });
  // Sent from a thread of its own, since the hook may keep that thread until the test's thread
  // lets the lock go.
  std::thread first([&] { client->SendBinary(target, Bytes("first")); });
  // The second send has to start while the first hook is waiting; sent earlier, it would meet no
  // hook in progress. The checks from here to the join are EXPECTs, as an early return would
  // destroy a thread not yet joined and end the program.
  const bool running = latch.WaitFor([&] { return entered; });
  EXPECT_TRUE(running) << "the hook of the first send did not run";
  if (running) {
    EXPECT_EQ(client->SendBinary(target, Bytes("second")), S_OK);
  }
  // Reached only once the second send has returned. Had that send been stuck behind the hook, the
  // flag would have stayed up for the full 2000 ms and the hook's wait would have given false.
  latch.Update([&] { held = false; });
  // Joined before `taken` is read and before the locals that the hook refers to go away.
  first.join();
  HX::PrivateServices::WithdrawOnBinarySent(context, hook);
  EXPECT_TRUE(taken) << "the second send waited for the hook of the first, which waited for the second's lock";
}

TEST_P(Services, ErrorsMonitoringAndUsageGoToTheContextSinksOnlyWhenSwitchedOn) {
  auto* node = Start(Pool("Node"));
  std::vector<std::string> lines;
  context.SetMonitorSink([&](HX::StringView, HX::StringView line, long rc) {
    lines.push_back(line.ToString() + "=" + std::to_string(rc));
  });
  context.SetUsageSink([&](HX::UsageKind kind, HX::StringView, HX::StringView callable) {
    lines.push_back((kind == HX::UsageKind::Declared ? "declared " : "called ") + callable.ToString());
  });
  EXPECT_FALSE(HX::PrivateServices::IsMonitorEnabled(*node));
  // Both sinks are set but still switched off, so neither "dropped" may reach the list.
  HX::PrivateServices::Monitor(*node, "dropped", 0);
  HX::PrivateServices::AddUsage(*node, "dropped");
  context.EnableMonitor(true);
  context.EnableUsage(true);
  EXPECT_TRUE(HX::PrivateServices::IsMonitorEnabled(*node));
  EXPECT_TRUE(HX::PrivateServices::IsUsageEnabled(*node));
  HX::PrivateServices::Monitor(*node, "line", 1);
  HX::PrivateServices::DeclareUsage(*node, "f_v1");
  HX::PrivateServices::AddUsage(*node, "f_v1");
  // Compared without waiting: a sink has to have run by the time the call that feeds it returns.
  EXPECT_EQ(lines, (std::vector<std::string>{"line=1", "declared f_v1", "called f_v1"}));
  // Errors reported through a node and through the context end in one list, in call order, each
  // with its source in front of its text.
  HX::PrivateServices::PublishError(*node, "bad thing", "Morvane");
  HX::PrivateServices::PublishError(context, "other thing", "ZEMQueuing");
  auto errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Morvane: bad thing");
  EXPECT_EQ(errors[1], "ZEMQueuing: other thing");
}

TEST_P(Services, AWrittenNodeIdGivesTheReaderASelectionOfTheSameTargetWithTheSameInfos) {
  std::string pool = Pool("Target");
  auto* first = Start(pool, HX::NodeSettings("first"));
  auto* second = Start(pool, HX::NodeSettings("second"));
  HX::ChannelInfos infos;
  ASSERT_EQ(HX::ChannelInfos::FromJSON(R"({"casUser":"ann"})", infos), S_OK);
  std::atomic<int> reachedSecond{0};
  second->onBinary = [&](const HX::Binary&, HX::Channel& channel) {
    // Only a message whose channel carries equal infos counts, so the total of 3 below checks
    // target and infos together.
    if (channel.GetInfos() == infos) ++reachedSecond;
    return S_OK;
  };
  // ADD_FAILURE rather than an ASSERT, whose bare return would not compile in a handler that
  // returns a value.
  first->onBinary = [](const HX::Binary&, HX::Channel&) {
    ADD_FAILURE() << "the id named the second node";
    return S_OK;
  };
  auto* writer = Start(Pool("Writer"));
  auto* reader = Start(Pool("Reader"));
  HX::NodeId written = Connected(*writer, pool, HX::Criterion::Identifier("second"), infos);
  HX::BinaryWriter out;
  ASSERT_EQ(out.WriteNodeId(written), S_OK);
  HX::Binary bytes = out.CreateBinary();

  // The same bytes are read three times, each giving a selection of its own. If the reader chose
  // among the pool's nodes in turn, one of the three sends would reach "first" and fail the test
  // there.
  for (int i = 0; i < 3; ++i) {
    HX::BinaryReader in(bytes);
    HX::NodeId read;
    ASSERT_EQ(in.ReadNodeId(*reader, read), S_OK);
    EXPECT_EQ(in.Remains(), 0u);
    ASSERT_EQ(reader->SendBinaryAndWait(read, Bytes("via copy")), S_OK);
  }
  // No wait is needed: each SendBinaryAndWait returned after the handler had run.
  EXPECT_EQ(reachedSecond, 3);

  // Malformed bytes fail and leave the position where it was.
  for (size_t cut : {size_t(0), size_t(3), size_t(9), bytes.GetSize() - 1}) {
    HX::BinaryReader in(bytes.Slice(0, cut));
    HX::NodeId read;
    EXPECT_EQ(in.ReadNodeId(*reader, read), E_FAIL) << cut;
    // A reader left at 0 lets its caller try the same bytes as something else.
    EXPECT_EQ(in.Tell(), 0u);
  }
  HX::BinaryReader garbage(Bytes("not a node id at all"));
  HX::NodeId read;
  EXPECT_EQ(garbage.ReadNodeId(*reader, read), E_FAIL);

  // An id still looking for its node is carried as its pool and criterion.
  HX::NodePool connection;
  std::string later = Pool("Later");
  ASSERT_EQ(writer->Connect(later, connection), S_OK);
  HX::NodeId pending;
  // No node is in this pool yet, so the timeout keeps the selection pending while it is written.
  ASSERT_EQ(connection.Select(pending, HX::Criterion::Timeout(30)), S_OK);
  HX::BinaryWriter pendingOut;
  ASSERT_EQ(pendingOut.WriteNodeId(pending), S_OK);
  HX::BinaryReader pendingIn(pendingOut.CreateBinary());
  HX::NodeId pendingRead;
  ASSERT_EQ(pendingIn.ReadNodeId(*reader, pendingRead), S_OK);
  // The reader now looks for a node by itself, independently of the writer's own pending id.
  EXPECT_EQ(pendingRead.GetStatus(), HX::pending);
  auto* late = Start(later);
  ASSERT_EQ(reader->SendBinaryAndWait(pendingRead, Bytes("found")), S_OK);
  // Two ids were waiting for this node, but only the reader's had a message to send.
  EXPECT_EQ(late->Count("binary:found"), 1u);
}

TEST_P(Services, ABalancerSpreadsMessagesInTurnAndResendsOnDemand) {
  std::string pool = Pool("Workers");
  std::vector<ScriptedNode*> workers;
  std::atomic<int> handled[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    auto* worker = Start(pool, HX::NodeSettings("w" + std::to_string(i)));
    // The index is captured by value because it changes with each turn of the loop; the counters
    // outlive the loop and are shared.
    worker->onBinary = [&, i](const HX::Binary& binary, HX::Channel& channel) {
      ++handled[i];
      // Worker 0 never answers "silent": the resend-if-no-answer rule takes it elsewhere.
      if (binary.ToString() == "silent" && i == 0) return S_OK;
      return channel.AnswerBinary(binary);
    };
    workers.push_back(worker);
  }
  auto* client = Start(Pool("Client"));
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);

  HX::MessageBalancer plain;
  ASSERT_EQ(connection.CreateMessageBalancer(plain), S_OK);
  // Six jobs over three workers in turn make two for each.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(plain.SendBinary(Bytes("job")), S_OK);
  ASSERT_EQ(plain.WaitAll(), S_OK);
  for (auto& count : handled) EXPECT_EQ(count, 2);
  EXPECT_EQ(client->Count("binary:job"), 6u);

  std::atomic<int> decisions{0};
  HX::MessageBalancer twice;
  ASSERT_EQ(connection.CreateMessageBalancer(
                twice,
                [&](HX::MessageBalancer&, const HX::Message& sent, const std::vector<HX::Message>& answers) {
                  EXPECT_EQ(sent.AsBinary().ToString(), "again");
                  EXPECT_EQ(answers.size(), 1u);
                  // True asks for another send. The first decision raises the count to 1 and
                  // resends; the second raises it to 2 and ends the message, hence two decisions
                  // and two answers. Each decision sees one answer, so the answer to the first
                  // send is not carried over to the second.
                  return ++decisions == 1;
                }),
            S_OK);
  ASSERT_EQ(twice.SendBinary(Bytes("again")), S_OK);
  ASSERT_EQ(twice.WaitAll(), S_OK);
  EXPECT_EQ(decisions, 2);
  EXPECT_EQ(client->Count("binary:again"), 2u);

  // The earlier parts already left 8 in the three counters together.
  for (auto& count : handled) count = 0;
  HX::MessageBalancer resend;
  ASSERT_EQ(connection.CreateMessageBalancer(resend, &HX::resendIfNoAnswer), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(resend.SendBinary(Bytes("silent")), S_OK);
  ASSERT_EQ(resend.WaitAll(), S_OK);
  EXPECT_EQ(client->Count("binary:silent"), 3u);  // each message answered once, by worker 1 or 2
  // Worker 0 stands on both sides and cancels out, leaving workers 1 and 2 with exactly three
  // messages between them. If worker 0 got one of them first, the sum is 4 on both sides.
  EXPECT_EQ(handled[0] + handled[1] + handled[2], 3 + handled[0]);

  HX::MessageBalancer unbound;
  // Without a pool there is nowhere to send to, and with nothing sent WaitAll has nothing to wait
  // for.
  EXPECT_EQ(unbound.SendBinary(Bytes("x")), E_FAIL);
  EXPECT_EQ(unbound.WaitAll(), S_OK);
}

// The end of an exchange that arrives behind its answer is handled with that answer: a decision function that throws
// there is still a callback that threw, reported, and the node goes on.
TEST_P(Services, ADecisionFunctionThatThrowsAtTheEndOfAnExchangeIsReportedAndTheNodeGoesOn) {
  ScriptedNode* worker = nullptr;
  ScriptedNode* client = nullptr;
  HX::NodePool connection;
  HX::MessageBalancer balancer;
  ASSERT_NO_FATAL_FAILURE(StartThrowingBalancer(worker, client, connection, balancer));
  // The client's compute thread is held until the worker's exchange has ended, so that the end queues behind the
  // answer.
  ComputeGate gate;
  ASSERT_EQ(gate.Hold(*client), S_OK);
  ASSERT_EQ(balancer.SendBinary(Bytes("job")), S_OK);
  // The gate may open only after the worker has the job; before that there would be no exchange
  // whose end could queue up.
  ASSERT_TRUE(worker->WaitFor("binary:job"));
  ASSERT_EQ(gate.OpenFrom(*worker), S_OK);
  EXPECT_TRUE(Eventually([&] {
    auto published = Errors();
    // Searched for rather than compared, as other errors may stand beside it.
    return std::any_of(published.begin(), published.end(),
                       [](const std::string& e) { return e.find("no decision") != std::string::npos; });
  }));
  // Owned by the posted task as well, which may still run after the test has given up waiting.
  auto alive = std::make_shared<std::atomic<bool>>(false);
  // Runs on the compute thread that handled the throwing decision, so its effect shows that the
  // thread still takes work.
  ASSERT_EQ(client->Post([alive] { *alive = true; }), S_OK);
  EXPECT_TRUE(Eventually([&] { return alive->load(); }));
}

// A decision that threw leaves no decision behind: the balancer's messages all end, and the resend rule, asked
// outside a decision, has no message to look at.
TEST_P(Services, ABalancerWhoseDecisionThrewEndsItsMessagesAndDecidesNothingAfter) {
  ScriptedNode* worker = nullptr;
  ScriptedNode* client = nullptr;
  HX::NodePool connection;
  HX::MessageBalancer balancer;
  ASSERT_NO_FATAL_FAILURE(StartThrowingBalancer(worker, client, connection, balancer));
  for (const char* job : {"first", "second"}) ASSERT_EQ(balancer.SendBinary(Bytes(job)), S_OK);
  // A decision that throws has to end its message like one that says no; otherwise this wait would
  // not return.
  EXPECT_EQ(balancer.WaitAll(), S_OK);
  EXPECT_TRUE(Eventually([&] {
    auto published = Errors();
    // Exactly two, one report for each message.
    return std::count_if(published.begin(), published.end(),
                         [](const std::string& e) { return e.find("no decision") != std::string::npos; }) == 2;
  }));
  // An empty answer list would be a reason to resend inside a decision; outside of one the rule
  // has to say no.
  EXPECT_FALSE(HX::resendIfNoAnswer(balancer, HX::Message(Bytes("first")), {}));
}

TEST_P(Services, ResendIfNoAnswerTakesAMessageWhoseNodeStoppedToAnother) {
  std::string pool = Pool("Workers");
  auto* first = Start(pool, HX::NodeSettings("first"));
  auto* second = Start(pool, HX::NodeSettings("second"));
  std::atomic<bool> firstGotIt{false};
  first->onBinary = [&](const HX::Binary&, HX::Channel&) {
    firstGotIt = true;
    // Stopped from inside its own handler, which then returns S_OK without an answer, so the
    // exchange ends with none and the rule sends the job on.
    first->Stop();  // goes away without answering
    return S_OK;
  };
  second->onBinary = [](const HX::Binary& binary, HX::Channel& channel) { return channel.AnswerBinary(binary); };
  auto* client = Start(Pool("Client"));
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);
  HX::MessageBalancer balancer;
  ASSERT_EQ(connection.CreateMessageBalancer(balancer, &HX::resendIfNoAnswer), S_OK);
  ASSERT_EQ(balancer.SendBinary(Bytes("job")), S_OK);
  // The wait covers the second send too, so the counts below are final.
  ASSERT_EQ(balancer.WaitAll(), S_OK);
  EXPECT_TRUE(firstGotIt);  // a fresh client's first turn is the first node announced
  EXPECT_EQ(second->Count("binary:job"), 1u);
  EXPECT_EQ(client->Count("binary:job"), 1u);
}

TEST_P(Services, ExecuteRunsCommandLinesWithoutAShellAndTheWaitingFormFailsOnANonZeroExit) {
  auto* node = Start(Pool("Runner"));
  // The process id keeps test runs that share the temporary folder apart; the spaces in the file
  // name below check that quotes hold an argument together.
  std::string folder = ::testing::TempDir() + "execute_" + std::to_string(::getpid());
  std::string marker = folder + "/made by touch";
  ASSERT_EQ(node->ExecuteAndWait("mkdir -p \"" + folder + "\""), S_OK);
  struct Case {
    std::string line;
    long expected;
  };
  // The order matters: "touch" makes the file that the line after it looks for. A program that
  // exits with non-zero or cannot be found gives E_FAIL, while a line that yields no usable
  // arguments, being empty or with an open quote, gives E_INVALIDARG.
  const Case cases[] = {
      {"true", S_OK},
      {"false", E_FAIL},
      {"sh -c \"exit 3\"", E_FAIL},
      {"no-such-program-here", E_FAIL},
      {"", E_INVALIDARG},
      {"echo \"unterminated", E_INVALIDARG},
      {"touch \"" + marker + "\"", S_OK},
      {"test -f \"" + marker + "\"", S_OK},
      // No shell: the semicolon is an argument of echo, so "false" never runs.
      {"echo a ; false", S_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(node->ExecuteAndWait(c.line, HX::ExecuteDiscardOutput), c.expected) << c.line;
  HX::ExecuteOptions inFolder(HX::ExecuteDiscardOutput);
  // The relative file name in the next command can be found only if the program really starts in
  // this folder.
  inFolder.workingDirectory = folder;
  EXPECT_EQ(node->ExecuteAndWait("test -f \"made by touch\"", inFolder), S_OK);
  // This form does not wait for the program's exit, so S_OK tells only that it was started.
  EXPECT_EQ(node->Execute("sleep 0"), S_OK);
  // Removes the folder last, after the commands that need the file in it.
  EXPECT_EQ(node->ExecuteAndWait("rm -r \"" + folder + "\""), S_OK);
  // The command itself would succeed; it is the policy, outside the known values, that is refused.
  EXPECT_EQ(node->ExecuteAndWait("true", static_cast<HX::ExecutePolicy>(7)), E_INVALIDARG);
}

INSTANTIATE_TEST_SUITE_P(Transports, Services, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
