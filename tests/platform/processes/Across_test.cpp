// What one process does with the nodes of others: selection criteria, events, interruptions, balancers, node ids
// handed on, and peers that die, freeze or stop reading.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "HX/BinaryReader.h"
#include "HX/BinaryWriter.h"
#include "platform/kernel/Wire.h"
#include "tests/platform/kernel/KernelFixture.h"
#include "tests/platform/processes/ForwardingTransport.h"
#include "tests/platform/processes/PeerProcess.h"

namespace kernel_test {
namespace {

/// Sends what is left of `bytes` from `done` on, without blocking on the peer, and moves `done` along; false once the
/// peer took no byte for `patience`, or went.
bool SendWithin(int fd, const std::vector<uint8_t>& bytes, size_t& done, std::chrono::milliseconds patience) {
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(patience.count())) == 0) return false;
  }
  return true;
}

/// A handler's work that goes on until its call is interrupted, or until `stop`, guarded by `latch`'s mutex, holds.
void ComputeUntilInterrupted(HX::Channel& channel, Latch& latch, const bool& stop) {
  for (bool stopped = false; !stopped && !channel.IsInterrupted();) {
    std::lock_guard lock(latch.Mutex());
    stopped = stop;
  }
}

class Across : public KernelTest {
 protected:
  /// Sends `text` to `target` and returns its answers, once the exchange ended.
  std::vector<std::string> Ask(HX::Node& from, const HX::NodeId& target, const HX::Binary& message,
                               std::chrono::milliseconds limit = 10s) {
    auto log = std::make_shared<RecordingResults::Log>();
    {
      HX::Multiplexer mux(std::make_unique<RecordingResults>(from, log));
      EXPECT_EQ(mux.SendBinary(target, message), S_OK);
    }
    EXPECT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, limit));
    std::lock_guard lock(log->latch.Mutex());
    return log->answers;
  }

  /// The raw caller whose channel `kept` the server holds while its compute thread waits at the gate `held.open`
  /// went: its going is noticed while the node computes, within `within`; then the gate opens, the server hears of
  /// the disconnection, and the channel is let go.
  template <class Held>
  static void ExpectKeptCallerGoneThenOpen(Held& held, HX::Channel Held::*kept, ScriptedNode& server,
                                           std::chrono::seconds within) {
    EXPECT_TRUE(Eventually(
        [&] {
          std::lock_guard lock(held.latch.Mutex());
          return (held.*kept).GetStatus() == HX::disconnected;
        },
        within))
        << "the caller's going is noticed while the node computes";
    held.latch.Update([&] { held.open = true; });
    EXPECT_TRUE(server.WaitFor("disconnect"));
    std::lock_guard lock(held.latch.Mutex());
    held.*kept = HX::Channel();
  }
};

using Answers = std::vector<std::string>;

TEST_P(Across, EveryCriterionChoosesAmongTheNodesOfOtherProcesses) {
  std::string pool = Pool("Chosen");
  auto* client = Start(Pool("Client"));
  PeerProcess here({"--id", "here", pool});
  PeerProcess away({"--id", "away", pool}, {{"HX_HYPERVISOR", "elsewhere-" + context.GetHypervisor()}});
  ASSERT_TRUE(Eventually(
      [&] {
        HX::NodePool connection;
        client->Connect(pool, connection);
        HX::NodeId a, b;
        return connection.Select(a, HX::Criterion::Identifier("here")) == S_OK &&
               connection.Select(b, HX::Criterion::Identifier("away")) == S_OK;
      },
      10s));
  struct Case {
    const char* name;
    HX::Criterion criterion;
    std::string answer;
  } cases[] = {
      {"identifier", HX::Criterion::Identifier("away"), "away:who"},
      {"only my hypervisor", HX::Criterion::OnlyMyHypervisor(), "here:who"},
      {"not my hypervisor", HX::Criterion::NotMyHypervisor(), "away:who"},
      {"prefer my hypervisor", HX::Criterion::PreferMyHypervisor(), "here:who"},
  };
  for (auto& c : cases) {
    HX::NodeId target = Connected(*client, pool, c.criterion);
    EXPECT_EQ(Ask(*client, target, Bytes("who")), Answers{c.answer}) << c.name;
  }

  // A selection with a timeout waits for a node that another process announces later; one without queuing fails.
  std::string later = Pool("Later");
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(later, connection), S_OK);
  HX::NodeId refused, waiting;
  connection.Select(refused, HX::Criterion::Timeout(10).WithoutQueuing());
  EXPECT_EQ(refused.GetStatus(), HX::disconnected);
  ASSERT_EQ(connection.Select(waiting, HX::Criterion::Timeout(10)), S_OK);
  EXPECT_EQ(waiting.GetStatus(), HX::pending);
  PeerProcess appears({later});
  EXPECT_EQ(Ask(*client, waiting, Bytes("late")), Answers{"peer:late"});
}

TEST_P(Across, EventsAndInterruptionsReachAnotherProcess) {
  std::string pool = Pool("Publisher");
  auto* client = Start(Pool("Subscriber"));
  PeerProcess peer({pool});
  ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->Subscribe(target, HX::Message("Tick")), S_OK);
  EXPECT_EQ(Ask(*client, target, Bytes("emit:Tick")), Answers{"emitted"});
  EXPECT_EQ(Ask(*client, target, Bytes("emit:Tock")), Answers{"emitted"});
  ASSERT_TRUE(client->WaitFor("binary:event:Tick"));
  EXPECT_EQ(client->Count("binary:event:Tock"), 0u);  // not subscribed

  // The peer's compute thread is busy with the exchange; the interruption reaches it all the same.
  auto log = std::make_shared<RecordingResults::Log>();
  HX::Interruption interruption;
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinaryWithInterrupt(target, Bytes("until-interrupted"), interruption), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return !log->answers.empty(); }));
  interruption.Interrupt();
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 10s));
  EXPECT_EQ(log->answers, (Answers{"waiting", "interrupted"}));
}

// A connection codes its small frames into the buffers of frames it wrote before: frames of every size, small and
// large, shrinking and growing, many under way at once, keep their bytes and their order.
TEST_P(Across, MessagesOfEverySizeManyUnderWayKeepTheirBytesAndOrder) {
  std::string pool = Pool("Echo");
  auto* client = Start(Pool("Client"));
  PeerProcess peer({pool});
  ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s));
  HX::NodeId target = Connected(*client, pool);
  // Around the size of the kept buffers (1 KiB) and past the size that travels apart (16 KiB).
  const size_t sizes[] = {0, 1000, 1, 1100, 200, 3, 20000, 7, 1023, 600};
  auto log = std::make_shared<RecordingResults::Log>();
  Answers expected;
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    for (int round = 0; round < 30; ++round) {
      for (size_t size : sizes) {
        const std::string text = std::to_string(round) + ":" + std::string(size, static_cast<char>('a' + round % 26));
        ASSERT_EQ(mux.SendBinary(target, Bytes(text)), S_OK);
        expected.push_back("peer:" + text);
      }
    }
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 20s));
  std::lock_guard lock(log->latch.Mutex());
  EXPECT_TRUE(log->answers == expected) << log->answers.size() << " answers of " << expected.size();
}

TEST_P(Across, ANodeIdHandedToAThirdProcessReachesTheSameNode) {
  std::string relayPool = Pool("Relay"), thirdPool = Pool("Third");
  auto* client = Start(Pool("Client"));
  PeerProcess relay({"--id", "relay", relayPool});
  PeerProcess third({"--id", "third", thirdPool});
  ASSERT_TRUE(
      Eventually([&] { return client->IsPoolSelectable(relayPool) && client->IsPoolSelectable(thirdPool); }, 10s));
  HX::NodeId toRelay = Connected(*client, relayPool);
  HX::NodeId toThird = Connected(*client, thirdPool);
  HX::BinaryWriter writer;
  writer.WriteBytes("relay:", 6);
  ASSERT_EQ(writer.WriteNodeId(toThird), S_OK);
  EXPECT_EQ(Ask(*client, toRelay, writer.CreateBinary()), Answers{"third:relayed"});
}

TEST_P(Across, ABalancerThatResendsLosesNoRequestWhenOneOfThreeServersIsKilled) {
  std::string pool = Pool("Workers");
  auto* client = Start(Pool("Client"));
  PeerProcess silent({"--id", "silent", "--hold", pool});  // keeps every message until it dies
  ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s));
  PeerProcess second({"--id", "second", pool});
  PeerProcess third({"--id", "third", pool});
  HX::NodePool connection;
  ASSERT_EQ(client->Connect(pool, connection), S_OK);
  ASSERT_TRUE(Eventually(
      [&] {
        HX::NodeId a, b;
        return connection.Select(a, HX::Criterion::Identifier("second")) == S_OK &&
               connection.Select(b, HX::Criterion::Identifier("third")) == S_OK;
      },
      10s));
  HX::MessageBalancer balancer;
  ASSERT_EQ(connection.CreateMessageBalancer(balancer, &HX::resendIfNoAnswer), S_OK);
  constexpr int kJobs = 9;
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(balancer.SendBinary(Bytes("job" + std::to_string(i))), S_OK);
  // Two servers in three answer; the third holds its share until it is killed, and the balancer sends it on.
  ASSERT_TRUE(Eventually([&] { return client->Events().size() >= 1 + 2 * kJobs / 3; }, 10s));
  EXPECT_EQ(silent.Kill(), -SIGKILL);
  ASSERT_TRUE(Eventually([&] { return client->Events().size() >= 1 + kJobs; }, 10s));
  ASSERT_EQ(balancer.WaitAll(), S_OK);
  std::multiset<std::string> jobs;
  for (auto& event : client->Events()) {
    if (event == "started") continue;
    auto colon = event.rfind(':');
    jobs.insert(event.substr(colon + 1));
    EXPECT_EQ(event.find("silent"), std::string::npos) << event;
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < kJobs; ++i) expected.insert("job" + std::to_string(i));
  EXPECT_EQ(jobs, expected);  // each job answered exactly once
}

// A client of its own on the same folder, with small limits for a peer that stops reading.
struct Limited {
  explicit Limited(const HX::kernel::SocketLimits& limits) {
    std::string error;
    auto transport = HX::kernel::SocketTransport(std::getenv("HX_RUNTIME_DIR"), error, limits);
    EXPECT_TRUE(transport) << error;
    launcher = std::make_unique<HX::NodesLauncher>(HX::kernel::ContextOver(transport));
  }
  std::unique_ptr<HX::NodesLauncher> launcher;
};

TEST_P(Across, APeerThatStopsReadingCostsBoundedMemoryAndThenItsLink) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    HX::kernel::SocketLimits limits;
  } cases[] = {
      {"it takes too much", {8 * kMiB, std::chrono::minutes(5)}},
      {"a write stalls", {uint64_t{1} << 30, std::chrono::milliseconds(300)}},
  };
  for (auto& c : cases) {
    std::string pool = Pool("Frozen");
    PeerProcess peer({pool});
    Limited limited(c.limits);
    auto* client = Start(Pool("Client"), {}, limited.launcher.get());
    ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s)) << c.name;
    HX::NodeId target = Connected(*client, pool);
    ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("awake")), S_OK) << c.name;
    ASSERT_TRUE(peer.Freeze());
    const HX::Binary chunk(std::string(kMiB, 'x'));
    for (int i = 0; i < 16; ++i) client->SendBinary(target, chunk);  // twice the bound, over what sockets hold
    EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::disconnected; }, 10s)) << c.name;
    peer.Signal(SIGCONT);
  }
}

// A flood of tiny frames to a peer that reads none of them: what the frames keep while they wait, at the least their
// bytes and their records in the queue, stays within the bound before the stream closes.
TEST_P(Across, AFloodOfTinyFramesToAPeerThatStopsReadingKeepsWithinTheBound) {
  constexpr uint64_t kBound = 1 << 20;
  constexpr uint64_t kSocketHolds = 64 << 10;  // taken by the system before it stops taking more
  std::string pool = Pool("Frozen");
  PeerProcess peer({pool});
  HX::kernel::SocketLimits limits;
  limits.maxQueued = kBound;
  limits.stalled = std::chrono::minutes(5);
  limits.handshake = std::chrono::minutes(5);
  limits.sendBuffer = 4096;  // the system's least
  std::string error;
  auto transport = HX::kernel::SocketTransport(std::getenv("HX_RUNTIME_DIR"), error, limits);
  ASSERT_TRUE(transport) << error;
  ASSERT_TRUE(Eventually([&] { return !transport->FindNodes(pool).empty(); }, 10s));
  ASSERT_TRUE(peer.Freeze());
  struct Closed final : HX::kernel::FrameSink {
    void OnFrame(HX::kernel::Frame&&) override {}
    void OnClosed(const std::string&) override { closed = true; }
    std::atomic<bool> closed{false};
  };
  auto sink = std::make_shared<Closed>();
  HX::kernel::NodeAddress caller{transport->NewAddress(), "Flooder", "", "here"};
  auto stream = transport->Open(transport->FindNodes(pool).front().address, caller, sink);
  ASSERT_TRUE(stream);
  HX::kernel::Frame tiny(HX::kernel::FrameKind::Send);
  tiny.selection = 1;
  tiny.payload = Bytes("tiny");
  uint64_t taken = 0;
  for (uint64_t exchange = 1; exchange <= 10 * kBound; ++exchange) {
    HX::kernel::Frame frame = tiny;
    frame.exchange = exchange;
    if (!stream->Send(std::move(frame))) break;
    ++taken;
  }
  EXPECT_TRUE(Eventually([&] { return sink->closed.load(); }, 10s));
  const uint64_t keeps = stream->WireSize(tiny.payload) + sizeof(HX::kernel::wire::Coded);
  EXPECT_GT(taken, 0u);
  EXPECT_LE(taken * keeps, kBound + kSocketHolds) << taken << " frames of " << keeps << " bytes at the least";
  peer.Signal(SIGCONT);
}

TEST_P(Across, AFrameTooLargeForThePeerLosesItsLinkAndNothingElse) {
  constexpr uint64_t kMiB = 1 << 20;
  std::string pool = Pool("Bounded");
  PeerProcess peer({pool});
  HX::kernel::SocketLimits limits;
  limits.maxFrame = kMiB;
  Limited limited(limits);
  auto* client = Start(Pool("Client"), {}, limited.launcher.get());
  ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s));
  HX::NodeId target = Connected(*client, pool);
  EXPECT_EQ(Ask(*client, target, Bytes("small")), Answers{"peer:small"});
  // Nothing of the large message is written: its send fails, the link ends, and the peer serves on.
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    EXPECT_EQ(mux.SendBinary(target, HX::Binary(std::string(2 * kMiB, 'x'))), E_FAIL);
  }
  EXPECT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 10s));
  EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::disconnected; }));
  HX::NodeId again = Connected(*client, pool);
  EXPECT_EQ(Ask(*client, again, Bytes("after")), Answers{"peer:after"});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif
#else
constexpr bool kInstrumented = false;
#endif

/// The socket and the node number under which another process announced its node of `pool`; empty while it has
/// not.
std::pair<std::string, uint64_t> AnnouncedNode(const std::string& pool) {
  const std::string folder = std::getenv("HX_RUNTIME_DIR");
  const std::string prefix = HX::kernel::EscapePoolName(pool) + "~";
  std::pair<std::string, uint64_t> found;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    auto last = name.rfind('~');
    if (name.rfind(prefix, 0) != 0 || last <= prefix.size()) continue;
    found = {folder + "/" + name.substr(prefix.size(), last - prefix.size()) + ".sock",
             std::stoull(name.substr(last + 1))};
  }
  if (dir) ::closedir(dir);
  return found;
}

/// A process's memory as its status gives it (VmRSS, VmHWM...), in bytes.
uint64_t MemoryOf(pid_t pid, const std::string& field) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof(line), status)) {
    if (std::strncmp(line, (field + ":").c_str(), field.size() + 1) == 0)
      kib = std::strtoull(line + field.size() + 1, nullptr, 10);
  }
  std::fclose(status);
  return kib << 10;
}

/// The bytes with which a raw caller opens its link to `node`: its hello, as the process `address` of pool `pool`,
/// and the opening of its selection 1.
std::vector<uint8_t> HelloAndOpen(uint64_t node, const std::string& address, const std::string& pool) {
  std::vector<uint8_t> bytes;
  HX::kernel::Frame hello(HX::kernel::FrameKind::Open);
  hello.selection = node;
  hello.text = R"({"address":"unix:)" + address + R"(:1","pool":")" + pool + R"(","identifier":"","hypervisor":""})";
  HX::kernel::wire::Append(bytes, HX::kernel::wire::kHello, hello);
  HX::kernel::Frame open(HX::kernel::FrameKind::Open);
  open.selection = 1;
  HX::kernel::wire::Append(bytes, static_cast<uint8_t>(open.kind), open);
  return bytes;
}

// A peer that sends large calls as fast as it can and never reads the answers: the server stops reading it once a
// few answers wait for it, keeps far less than its bound, and cuts it off once its write stalls; meanwhile another
// caller of the same node is answered at once.
TEST_P(Across, APeerThatNeverReadsItsAnswersCostsBoundedMemoryAndNoOtherCallerWaits) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::string pool = Pool("Flooded");
  PeerProcess server({"--stall", "3000", pool});
  auto* client = Start(Pool("Client"));
  ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("awake")), S_OK);
  auto [path, node] = AnnouncedNode(pool);
  ASSERT_FALSE(path.empty());
  const uint64_t before = MemoryOf(server.Pid(), "VmRSS");

  int fd = ConnectTo(path);
  ASSERT_GE(fd, 0);
  timeval patience{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
  std::atomic<bool> cut{false};
  std::thread flood([&] {
    using HX::kernel::Frame;
    using HX::kernel::FrameKind;
    namespace wire = HX::kernel::wire;
    std::vector<uint8_t> bytes = HelloAndOpen(node, "flood", "Flood");
    Frame call(FrameKind::Send);
    call.selection = 1;
    call.payload = HX::Binary(std::string(kMiB, 'x'));
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (uint64_t exchange = 1; std::chrono::steady_clock::now() < deadline; ++exchange) {
      call.exchange = exchange;
      wire::Append(bytes, static_cast<uint8_t>(call.kind), call);
      for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;  // the server is busy: try again
        if (n <= 0) {
          cut.store(true);  // the server closed the connection
          return;
        }
        done += static_cast<size_t>(n);
      }
      bytes.clear();
    }
  });
  // A well-behaved caller of the same node, all through the flood.
  std::vector<double> waits;
  while (!cut.load() && waits.size() < 100000) {
    auto sent = std::chrono::steady_clock::now();
    if (client->SendBinaryAndWait(target, Bytes("ping")) != S_OK) {
      ADD_FAILURE() << "the other caller is not answered";
      break;
    }
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  }
  flood.join();
  const uint64_t peak = MemoryOf(server.Pid(), "VmHWM");
  ::close(fd);
  EXPECT_TRUE(cut.load()) << "the server cuts the peer off";
  // Far below the bound of what may be queued for a peer: it is no longer read once a few answers wait for it.
  EXPECT_LT(peak, before + 512 * kMiB) << "before " << before / kMiB << " MiB, peak " << peak / kMiB << " MiB";
  ASSERT_GE(waits.size(), 20u);
  std::sort(waits.begin(), waits.end());
  // Instrumented builds copy many times slower, so that even the few calls read ahead of the pause take longer than
  // that to answer.
  if (!kInstrumented) {
    EXPECT_LT(waits[waits.size() * 99 / 100], 20.0) << waits.size() << " calls, the slowest " << waits.back() << " ms";
  }
  EXPECT_EQ(client->SendBinaryAndWait(target, Bytes("after")), S_OK);
}

/// A raw caller of `node` on the socket at `path`: its hello, an opening of selection 1, and calls of 1 MiB, each
/// named "call<n>:", written as fast as the server reads them.
class RawCaller {
 public:
  RawCaller(const std::string& path, uint64_t node) : fd_(ConnectTo(path)) {
    const int small = 128 << 10;  // little held by the system: what the server takes shows
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    head_ = HelloAndOpen(node, "flood", "Flood");
  }
  ~RawCaller() { Leave(); }
  RawCaller(const RawCaller&) = delete;
  RawCaller& operator=(const RawCaller&) = delete;

  /// Writes the hello, the opening and a first call of `size` bytes in one write, so that the server reads them at
  /// once; `Write` goes on with the next calls.
  bool Begin(size_t size) {
    std::vector<uint8_t> bytes = std::exchange(head_, {});
    AppendCall(bytes, next_++, size);
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  /// Writes the calls up to the `calls`th; once the server takes no byte for `patience`, says so once (with the
  /// bytes it took) to `blocked`, and goes on while `goOn` holds. The calls written whole.
  int Write(int calls, std::chrono::milliseconds patience, const std::function<void(uint64_t)>& blocked,
            const std::function<bool()>& goOn) {
    bool told = false;
    uint64_t taken = 0;
    std::vector<uint8_t> bytes = std::exchange(head_, {});
    for (int call = next_; call <= calls; ++call) {
      AppendCall(bytes, call, size_t{1} << 20);
      for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          done += static_cast<size_t>(n);
          taken += static_cast<uint64_t>(n);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return call - 1;
        pollfd writable{fd_, POLLOUT, 0};
        if (::poll(&writable, 1, static_cast<int>(patience.count())) == 0 && !told) {
          told = true;
          blocked(taken);
        }
        if (told && !goOn()) return call - 1;
      }
      bytes.clear();
    }
    return calls;
  }

  /// Writes the next call, of `size` bytes, and behind it the interruption of exchange `exchange`; true once the
  /// server took all of it, false once it took no byte for `patience`.
  bool CallThenInterrupt(size_t size, uint64_t exchange, std::chrono::milliseconds patience) {
    std::vector<uint8_t> bytes = std::exchange(head_, {});
    AppendCall(bytes, next_++, size);
    HX::kernel::Frame interrupt(HX::kernel::FrameKind::Interrupt);
    interrupt.exchange = exchange;
    HX::kernel::wire::Append(bytes, static_cast<uint8_t>(interrupt.kind), interrupt);
    size_t done = 0;
    return SendWithin(fd_, bytes, done, patience);
  }

  /// The exchanges that the server ended, in the order it ended them, until `count` of them or 30 s.
  std::vector<uint64_t> Ended(size_t count) {
    HX::kernel::wire::Reader reader;
    std::vector<uint64_t> ended;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ended.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 1000) <= 0) continue;
      uint8_t chunk[64 << 10];
      ssize_t n = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n == 0) break;
      if (n < 0) continue;
      reader.Put(chunk, static_cast<size_t>(n));
      uint8_t kind = 0;
      HX::kernel::Frame frame(HX::kernel::FrameKind::Open);
      while (reader.Next(kind, frame) == 1) {
        if (kind == static_cast<uint8_t>(HX::kernel::FrameKind::End)) ended.push_back(frame.exchange);
        frame = HX::kernel::Frame(HX::kernel::FrameKind::Open);
      }
    }
    return ended;
  }

  void Leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  /// Call `call` on selection 1, named "call<n>:", of `size` bytes.
  static void AppendCall(std::vector<uint8_t>& bytes, int call, size_t size) {
    HX::kernel::Frame frame(HX::kernel::FrameKind::Send);
    frame.selection = 1;
    frame.exchange = static_cast<uint64_t>(call);
    std::string payload = "call" + std::to_string(call) + ":";
    payload.resize(std::max(size, payload.size()), 'x');
    frame.payload = HX::Binary(std::string_view(payload));
    HX::kernel::wire::Append(bytes, static_cast<uint8_t>(frame.kind), frame);
  }

  int fd_;
  std::vector<uint8_t> head_;
  int next_ = 1;  // the next call to write
};

// A caller that reads none of its answers, so that its server no longer reads it, still interrupts the call that the
// server computes: while the handler asks, the server reads on, and sees the interruption behind the caller's next
// call.
TEST_P(Across, AnInterruptionReachesAServerThatNoLongerReadsItsCaller) {
  constexpr size_t kMiB = size_t{1} << 20;
  HX::kernel::SocketLimits limits;
  limits.readPausedAbove = kMiB;
  limits.sendBuffer = 4096;  // little held by the system: the answers wait in the queue
  Limited limited(limits);
  std::string pool = Pool("Interrupted");
  auto* server = Start(pool, {}, limited.launcher.get());
  struct State {
    Latch latch;
    bool answered = false;     // guarded by latch's mutex: more than the pause waits for the caller
    bool interrupted = false;  // guarded by latch's mutex
    bool stop = false;         // guarded by latch's mutex
  };
  auto state = std::make_shared<State>();
  // The first call answers past the pause, then computes until it is interrupted.
  server->onBinary = [state](const HX::Binary& binary, HX::Channel& channel) {
    if (binary.ToString().rfind("call1:", 0) != 0) return S_OK;
    for (int i = 0; i < 4; ++i) channel.AnswerBinary(HX::Binary(std::string(kMiB, 'x')));
    state->latch.Update([&] { state->answered = true; });
    ComputeUntilInterrupted(channel, state->latch, state->stop);
    state->latch.Update([&] { state->interrupted = channel.IsInterrupted(); });
    return S_OK;
  };
  auto [path, node] = AnnouncedNode(pool);
  ASSERT_FALSE(path.empty());
  RawCaller caller(path, node);
  ASSERT_TRUE(caller.Begin(16));
  ASSERT_TRUE(state->latch.WaitFor([&] { return state->answered; }, 10000ms));
  // The next call is read in part before the pause holds; the interruption waits behind the rest of it.
  std::thread interrupt([&] { caller.CallThenInterrupt(kMiB, 1, 10000ms); });
  EXPECT_TRUE(state->latch.WaitFor([&] { return state->interrupted; }, 10000ms))
      << "the interruption is seen while the server computes";
  state->latch.Update([&] { state->stop = true; });
  interrupt.join();
}

// A caller that floods while its server's holds are lifted (a handler of its call asks whether it was interrupted,
// or waits inside a callback): the server reads on, since what it waits for may come behind the flood, but only so
// far: what it keeps of that caller stays bounded all the same.
TEST_P(Across, AFloodWhileTheHoldsAreLiftedKeepsWithinABound) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct State {
    Latch latch;
    bool busy = false;  // guarded by latch's mutex
    bool stop = false;  // guarded by latch's mutex
  };
  for (const bool waitInside : {false, true}) {
    SCOPED_TRACE(waitInside ? "a wait inside a callback" : "a handler that asks for an interruption");
    HX::kernel::SocketLimits limits;
    limits.maxUnhandled = kMiB;
    Limited limited(limits);
    std::string pool = Pool("Lifted");
    auto* server = Start(pool, {}, limited.launcher.get());
    auto state = std::make_shared<State>();
    // The node that the wait inside a callback waits for answers once the flood was written.
    std::string slowPool = Pool("Slow");
    auto* slow = Start(slowPool);
    slow->onBinary = [state](const HX::Binary&, HX::Channel& channel) {
      state->latch.WaitFor([&] { return state->stop; }, 30000ms);
      return channel.AnswerBinary(Bytes("late"));
    };
    HX::NodeId slowId = Connected(*server, slowPool);
    server->onBinary = [state, server, slowId, waitInside](const HX::Binary& binary, HX::Channel& channel) {
      if (binary.ToString().rfind("call1:", 0) != 0) return S_OK;
      state->latch.Update([&] { state->busy = true; });
      if (waitInside) return server->SendBinaryAndWait(slowId, Bytes("wait"));
      ComputeUntilInterrupted(channel, state->latch, state->stop);
      return S_OK;
    };
    auto [path, node] = AnnouncedNode(pool);
    ASSERT_FALSE(path.empty());
    RawCaller caller(path, node);
    ASSERT_TRUE(caller.Begin(16));
    ASSERT_TRUE(state->latch.WaitFor([&] { return state->busy; }, 10000ms));
    constexpr int kCalls = 512;
    uint64_t taken = 0;
    const int written = caller.Write(
        kCalls, 1000ms, [&](uint64_t bytes) { taken = bytes; }, [] { return false; });
    EXPECT_LT(written, kCalls) << "the server took every byte of the flood while its compute thread was busy";
    EXPECT_LE(taken, 64 * kMiB);
    state->latch.Update([&] { state->stop = true; });
  }
}

// A caller that sends calls faster than its node computes them: once what the node has not handled passes the
// bound, the caller's connection is no longer read, and the caller waits in it. Once the node gets to them, its
// calls are all handled and answered in order, and another caller of the node is served in its turn meanwhile. A
// caller that leaves while it waits is noticed at once, and what it sent before still arrives, then its close.
TEST_P(Across, ACallerFasterThanItsNodeWaitsInItsOwnConnection) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kBound = 4 * kMiB;
  // Past the bound: the frame that crosses it, the one under way, and what the system holds on the way.
  constexpr uint64_t kSlack = 4 * kMiB;
  constexpr int kCalls = 40;
  for (bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the caller leaves" : "the caller stays");
    HX::kernel::SocketLimits limits;
    limits.maxUnhandled = kBound;
    Limited limited(limits);
    std::string pool = Pool("Flooded");
    auto* server = Start(pool, {}, limited.launcher.get());
    auto* client = Start(Pool("Client"));
    HX::NodeId target = Connected(*client, pool);
    struct Held {
      Latch latch;
      bool open = false;                 // guarded by latch's mutex
      HX::Channel first;                 // guarded by latch's mutex
      std::vector<std::string> handled;  // guarded by latch's mutex: the calls, by name, in the order handled
      bool blocked = false;              // guarded by latch's mutex
      bool finished = false;             // guarded by latch's mutex: the caller wrote all it would
      uint64_t taken = 0;                // guarded by latch's mutex: what the server took when it blocked
    };
    auto held = std::make_shared<Held>();
    // The first call holds the compute thread, its channel kept, until the gate opens.
    server->onBinary = [held](const HX::Binary& binary, HX::Channel& channel) {
      std::string_view bytes(reinterpret_cast<const char*>(binary.GetData()), binary.GetSize());
      bool first;
      held->latch.Update([&] {
        first = held->handled.empty();
        held->handled.emplace_back(bytes.substr(0, bytes.find(':')));
        if (first) held->first = channel;
      });
      if (first) held->latch.WaitFor([&] { return held->open; }, 30000ms);
      return channel.AnswerBinary(Bytes("ok"));
    };
    auto [path, node] = AnnouncedNode(pool);
    ASSERT_FALSE(path.empty());
    RawCaller caller(path, node);
    std::atomic<int> written{0};
    std::thread flood([&] {
      written = caller.Write(
          kCalls, 1000ms,
          [&](uint64_t taken) {
            held->latch.Update([&] {
              held->blocked = true;
              held->taken = taken;
            });
          },
          [&] { return !leaves; });
      if (leaves) caller.Leave();
      held->latch.Update([&] { held->finished = true; });
    });
    EXPECT_TRUE(held->latch.WaitFor([&] { return held->blocked || held->finished; }, 60000ms));
    {
      std::lock_guard lock(held->latch.Mutex());
      EXPECT_TRUE(held->blocked) << "the server took all " << kCalls << " calls while its node computed";
      EXPECT_LE(held->taken, kBound + kSlack) << "the server took " << held->taken / kMiB << " MiB";
    }
    if (leaves) {
      flood.join();
      EXPECT_TRUE(Eventually([&] { return held->first.GetStatus() == HX::disconnected; }, 10s))
          << "the caller's going is noticed while the node computes";
    }
    EXPECT_EQ(client->SendBinary(target, Bytes("other:")), S_OK);
    held->latch.Update([&] { held->open = true; });
    if (!leaves) {
      // The first call's exchange ends last, with the channel kept of it.
      std::vector<uint64_t> expected;
      for (int call = 2; call <= kCalls; ++call) expected.push_back(static_cast<uint64_t>(call));
      EXPECT_EQ(caller.Ended(kCalls - 1), expected);
      flood.join();
      EXPECT_EQ(written.load(), kCalls);
    }
    const int calls = written.load();
    ASSERT_TRUE(held->latch.WaitFor([&] { return held->handled.size() == static_cast<size_t>(calls) + 1; }, 30000ms));
    ASSERT_TRUE(client->WaitFor("binary:ok"));
    std::lock_guard lock(held->latch.Mutex());
    auto other = std::find(held->handled.begin(), held->handled.end(), "other");
    ASSERT_NE(other, held->handled.end());
    // With the flood still to read, the other caller's call comes in its turn, before the flood's last.
    if (!leaves) {
      EXPECT_NE(other + 1, held->handled.end()) << "the other caller is served in its turn";
    }
    held->handled.erase(other);
    for (int call = 0; call < calls; ++call) EXPECT_EQ(held->handled[call], "call" + std::to_string(call + 1));
    if (leaves) {
      EXPECT_TRUE(server->WaitFor("disconnect"));
      auto events = server->Events();
      auto last = std::find_if(events.rbegin(), events.rend(), [](auto& e) { return e.rfind("binary:call", 0) == 0; });
      EXPECT_LT(events.rend() - last, std::find(events.begin(), events.end(), "disconnect") - events.begin() + 1)
          << "the close arrives after what the caller sent";
    }
    held->first = HX::Channel();
  }
}

/// A server that speaks the socket transport's frames itself, as a hostile node would: one node of `pool`, announced
/// in the folder under a process of its own (its entry, its lock held, its socket), that accepts the selection opened
/// on it and answers as the test says.
class RawServer {
 public:
  explicit RawServer(const std::string& pool) {
    static std::atomic<int> made{0};
    const std::string folder = std::getenv("HX_RUNTIME_DIR");
    const std::string process = "raw" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    base_ = folder + "/" + process;
    lock_ = ::open((base_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(lock_, LOCK_EX), 0);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (base_ + ".sock").c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    entry_ = folder + "/" + HX::kernel::EscapePoolName(pool) + "~" + process + "~1";
    passing_ = folder + "/.tmp-" + process + "-1";
    announcement_ = R"({"address":"unix:)" + process + R"(:1","pool":")" + pool +
                    R"(","identifier":"","hypervisor":"raw","order":1})";
    Announce();
  }
  ~RawServer() {
    Leave();
    for (const std::string& path : {entry_, base_ + ".sock", base_ + ".lock"}) ::unlink(path.c_str());
    ::close(listener_);
    ::close(lock_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  /// Puts the node's entry in the folder, where callers find it; `Withdraw` takes it out, and new selections then
  /// find no node.
  void Announce() {
    std::ofstream(passing_) << announcement_;
    EXPECT_EQ(::rename(passing_.c_str(), entry_.c_str()), 0);
  }
  void Withdraw() { EXPECT_EQ(::unlink(entry_.c_str()), 0); }

  /// Takes the caller's connection and answers its hello; with `selection`, accepts the selection it opens too.
  bool Accept(bool selection = true) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) return false;
    fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int small = 128 << 10;  // little held by the system: what the caller takes shows
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    uint8_t kind = 0;
    HX::kernel::Frame hello(HX::kernel::FrameKind::Open), open(HX::kernel::FrameKind::Open);
    if (!Read(kind, hello) || kind != HX::kernel::wire::kHello) return false;
    HX::kernel::Frame ack(HX::kernel::FrameKind::End);
    ack.flag = true;
    if (!Write(HX::kernel::wire::kAck, ack)) return false;
    if (!selection) return true;
    if (!Read(kind, open) || kind != static_cast<uint8_t>(HX::kernel::FrameKind::Open)) return false;
    HX::kernel::Frame accepted(HX::kernel::FrameKind::Accepted);
    accepted.selection = open.selection;
    return Write(accepted);
  }

  /// The next call the caller sends: its exchange and payload.
  bool NextCall(uint64_t& exchange, std::string& payload) {
    uint8_t kind = 0;
    for (HX::kernel::Frame frame(HX::kernel::FrameKind::Open); Read(kind, frame);
         frame = HX::kernel::Frame(HX::kernel::FrameKind::Open)) {
      if (kind != static_cast<uint8_t>(HX::kernel::FrameKind::Send)) continue;
      exchange = frame.exchange;
      payload = frame.payload.ToString();
      return true;
    }
    return false;
  }

  /// Writes answers of 1 MiB to `exchange`, named "answer<n>:", up to the `last`th: true once they are all written;
  /// false once the caller took no byte for `patience`, or went. The answer under way goes on from where it stopped
  /// at the next write.
  bool Answer(uint64_t exchange, int last, std::chrono::milliseconds patience) {
    HX::kernel::Frame answer(HX::kernel::FrameKind::Answer);
    answer.exchange = exchange;
    return Flood(answer, "answer", last, patience);
  }
  /// The same with events of selection `selection`, named "event<n>:", which the caller never asked for.
  bool Emit(uint64_t selection, int last, std::chrono::milliseconds patience) {
    HX::kernel::Frame event(HX::kernel::FrameKind::Event);
    event.selection = selection;
    event.text = "Unasked";
    return Flood(event, "event", last, patience);
  }
  /// The answer under way, or the last one written.
  int Begun() const { return next_ - 1; }
  /// The answers written whole.
  int Written() const { return done_ == out_.size() ? next_ - 1 : next_ - 2; }
  /// Bytes the caller took.
  uint64_t Taken() const { return taken_; }

  /// Writes a frame whole, behind the answer under way.
  bool Write(uint8_t kind, const HX::kernel::Frame& frame) {
    if (!Push(10000ms)) return false;
    Queue(kind, frame);
    return Push(10000ms);
  }
  bool Write(const HX::kernel::Frame& frame) { return Write(static_cast<uint8_t>(frame.kind), frame); }

  /// Reads and drops `bytes` of what the caller sent.
  bool Drop(uint64_t bytes) {
    while (bytes > 0) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 10000) <= 0) return false;
      uint8_t chunk[64 << 10];
      ssize_t n = ::recv(fd_, chunk, std::min<uint64_t>(bytes, sizeof(chunk)), 0);
      if (n <= 0) return false;
      bytes -= static_cast<uint64_t>(n);
    }
    return true;
  }

  void Leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Frames like `model`, each of 1 MiB, up to the `last`th.
  bool Flood(HX::kernel::Frame model, const std::string& name, int last, std::chrono::milliseconds patience) {
    for (;;) {
      if (done_ == out_.size()) {
        if (next_ > last) return true;
        std::string payload = name + std::to_string(next_++) + ":";
        payload.resize(size_t{1} << 20, 'x');
        model.payload = HX::Binary(std::string_view(payload));
        Queue(static_cast<uint8_t>(model.kind), model);
      }
      if (!Push(patience)) return false;
    }
  }
  void Queue(uint8_t kind, const HX::kernel::Frame& frame) {
    out_.clear();
    done_ = 0;
    HX::kernel::wire::Append(out_, kind, frame);
  }
  // Writes what is left of the frame under way; false once the caller took no byte for `patience`, or went.
  bool Push(std::chrono::milliseconds patience) {
    const size_t before = done_;
    const bool whole = SendWithin(fd_, out_, done_, patience);
    taken_ += done_ - before;
    return whole;
  }
  bool Read(uint8_t& kind, HX::kernel::Frame& frame) {
    for (int got; (got = reader_.Next(kind, frame)) != 1;) {
      pollfd readable{fd_, POLLIN, 0};
      if (got < 0 || ::poll(&readable, 1, 10000) <= 0) return false;
      uint8_t chunk[64 << 10];
      ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      reader_.Put(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  std::string base_, entry_, passing_, announcement_;
  int lock_ = -1;
  int listener_ = -1;
  int fd_ = -1;
  HX::kernel::wire::Reader reader_;
  std::vector<uint8_t> out_;  // the frame under way
  size_t done_ = 0;           // its bytes written
  int next_ = 1;              // the next answer
  uint64_t taken_ = 0;
};

// A server that answers faster than its caller's node handles the answers: once what the node has not handled passes
// the bound, the server's connection is no longer read, and the server waits in it. The caller reads again as its
// node gets to the answers, which come whole and in order; a server that leaves while it waits is noticed at once,
// and what it sent before still arrives, then its close; a node that waits inside a callback for an answer that comes
// behind the flood reads the server meanwhile.
TEST_P(Across, AServerFasterThanItsCallerWaitsInItsOwnConnection) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kBound = 4 * kMiB;
  // Past the bound: the answer that crosses it, the one under way, and what the system holds on the way.
  constexpr uint64_t kSlack = 4 * kMiB;
  constexpr int kAnswers = 40;
  enum class Then { GoesOn, Leaves, WaitsInside };
  const struct {
    const char* name;
    Then then;
  } cases[] = {{"the server goes on", Then::GoesOn},
               {"the server leaves", Then::Leaves},
               {"the node waits inside a callback for an answer behind the flood", Then::WaitsInside}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HX::kernel::SocketLimits limits;
    limits.maxUnhandled = kBound;
    Limited limited(limits);
    std::string pool = Pool("Hostile");
    RawServer server(pool);
    auto* client = Start(Pool("Client"), {}, limited.launcher.get());
    HX::NodePool connection;
    ASSERT_EQ(client->Connect(pool, connection), S_OK);
    HX::NodeId target;
    ASSERT_EQ(connection.Select(target), S_OK);
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(Eventually([&] { return target.GetStatus() == HX::connected; }));
    struct Held {
      Latch latch;
      bool open = false;                 // guarded by latch's mutex
      HX::Channel first;                 // guarded by latch's mutex
      std::vector<std::string> handled;  // guarded by latch's mutex: the answers, by name, in the order handled
      long waited = 1;                   // guarded by latch's mutex: 1 until the wait inside the callback returned
    };
    auto held = std::make_shared<Held>();
    // The first answer holds the compute thread, its channel kept, until the gate opens.
    client->onBinary = [held, client, target, inside = c.then == Then::WaitsInside](const HX::Binary& binary,
                                                                                    HX::Channel& channel) {
      std::string_view bytes(reinterpret_cast<const char*>(binary.GetData()), binary.GetSize());
      bool first;
      held->latch.Update([&] {
        first = held->handled.empty();
        held->handled.emplace_back(bytes.substr(0, bytes.find(':')));
        if (first) held->first = channel;
      });
      if (!first) return S_OK;
      held->latch.WaitFor([&] { return held->open; }, 30000ms);
      if (inside) {
        long rc = client->SendBinaryAndWait(target, Bytes("ping"));
        held->latch.Update([&] { held->waited = rc; });
      }
      return S_OK;
    };
    auto openGate = [&] { held->latch.Update([&] { held->open = true; }); };
    ASSERT_EQ(client->SendBinary(target, Bytes("flood")), S_OK);
    uint64_t flood = 0;
    std::string payload;
    ASSERT_TRUE(server.NextCall(flood, payload));
    EXPECT_FALSE(server.Answer(flood, kAnswers, 1000ms))
        << "the caller took all " << kAnswers << " answers while its node computed";
    EXPECT_LE(server.Taken(), kBound + kSlack) << "the caller took " << server.Taken() / kMiB << " MiB";
    int expected = kAnswers;
    switch (c.then) {
      case Then::GoesOn:
        openGate();
        EXPECT_TRUE(server.Answer(flood, kAnswers, 10000ms)) << "the caller reads again as its node handles";
        break;
      case Then::Leaves:
        server.Leave();
        EXPECT_TRUE(Eventually(
            [&] {
              std::lock_guard lock(held->latch.Mutex());
              return held->first.GetStatus() == HX::disconnected;
            },
            10s))
            << "the server's going is noticed while the node computes";
        openGate();
        expected = server.Written();
        break;
      case Then::WaitsInside: {
        openGate();
        ASSERT_TRUE(server.Answer(flood, server.Begun(), 10000ms)) << "the waiting node reads the server again";
        uint64_t ping = 0;
        ASSERT_TRUE(server.NextCall(ping, payload));
        EXPECT_EQ(payload, "ping");
        HX::kernel::Frame pong(HX::kernel::FrameKind::Answer), end(HX::kernel::FrameKind::End);
        pong.exchange = end.exchange = ping;
        pong.payload = Bytes("pong");
        EXPECT_TRUE(server.Write(pong) && server.Write(end));
        EXPECT_TRUE(held->latch.WaitFor([&] { return held->waited != 1; }, 10000ms));
        EXPECT_EQ(held->waited, S_OK);
        EXPECT_TRUE(server.Answer(flood, kAnswers, 10000ms));
        break;
      }
    }
    if (c.then != Then::Leaves) {
      HX::kernel::Frame end(HX::kernel::FrameKind::End);
      end.exchange = flood;
      EXPECT_TRUE(server.Write(end));
    }
    const size_t handled = static_cast<size_t>(expected) + (c.then == Then::WaitsInside ? 1 : 0);
    EXPECT_TRUE(held->latch.WaitFor([&] { return held->handled.size() >= handled; }, 30000ms));
    if (c.then == Then::Leaves) {
      EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::disconnected; }, 10s));
    }
    std::lock_guard lock(held->latch.Mutex());
    std::vector<std::string> answers = held->handled;
    // The answer to the wait comes behind the part of the flood that was sent before it.
    auto pong = std::find(answers.begin(), answers.end(), "pong");
    EXPECT_EQ(pong != answers.end(), c.then == Then::WaitsInside);
    if (pong != answers.end()) answers.erase(pong);
    ASSERT_EQ(answers.size(), static_cast<size_t>(expected));
    for (int answer = 0; answer < expected; ++answer) EXPECT_EQ(answers[answer], "answer" + std::to_string(answer + 1));
    held->first = HX::Channel();
  }
}

/// A transport whose opening of a stream, once held, waits when it has opened it until the test lets it go: the
/// stream then carries frames before its opener knows of it. Counts the searches for nodes, whatever thread makes
/// them.
class HeldOpening final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  void Hold() {
    latch_.Update([&] { held_ = true; });
  }
  void Release() {
    latch_.Update([&] { held_ = false; });
  }
  /// Whether an opening waits.
  bool Waits() {
    return latch_.WaitFor([&] { return waiting_; }, 10000ms);
  }
  /// Waits until more than `seen` searches were made.
  bool Searched(int seen) {
    return latch_.WaitFor([&] { return searches_ > seen; }, 10000ms);
  }
  int Searches() {
    std::lock_guard lock(latch_.Mutex());
    return searches_;
  }

  std::vector<HX::kernel::NodeAddress> FindNodes(HX::StringView pool) override {
    latch_.Update([&] { ++searches_; });
    return ForwardingTransport::FindNodes(pool);
  }
  std::shared_ptr<HX::kernel::Stream> Open(const std::string& target, const HX::kernel::NodeAddress& caller,
                                           std::shared_ptr<HX::kernel::FrameSink> sink) override {
    auto stream = ForwardingTransport::Open(target, caller, std::move(sink));
    latch_.Update([&] { waiting_ = held_; });
    latch_.WaitFor([&] { return !held_; }, 30000ms);
    latch_.Update([&] { waiting_ = false; });
    return stream;
  }

 private:
  Latch latch_;
  bool held_ = false;     // guarded by latch_'s mutex
  bool waiting_ = false;  // guarded by latch_'s mutex
  int searches_ = 0;      // guarded by latch_'s mutex
};

// A server that floods its caller with frames it never asked for, right behind its acknowledgement and before the
// caller's node knows of the link, is held like any other; a wait inside a callback that begins then reads it all
// the same once the link is known, since what it waits for comes behind the flood.
TEST_P(Across, AWaitInsideACallbackReadsAServerHeldBeforeItsLinkWasKnown) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr int kEvents = 40;
  HX::kernel::SocketLimits limits;
  limits.maxUnhandled = 4 * kMiB;
  std::string error;
  auto sockets = HX::kernel::SocketTransport(std::getenv("HX_RUNTIME_DIR"), error, limits);
  ASSERT_TRUE(sockets) << error;
  auto transport = std::make_shared<HeldOpening>(sockets);
  std::string pool = Pool("Hostile");
  RawServer server(pool);
  HX::NodesLauncher launcher(HX::kernel::ContextOver(transport));
  auto* client = Start(Pool("Client"), {}, &launcher);
  HX::NodePool first, second;
  ASSERT_EQ(client->Connect(pool, first), S_OK);
  ASSERT_EQ(client->Connect(pool, second), S_OK);
  struct Waited {
    Latch latch;
    bool open = false;  // guarded by latch's mutex: the compute thread goes on
    long rc = 1;        // guarded by latch's mutex: 1 until the wait returned
  };
  auto waited = std::make_shared<Waited>();
  // The compute thread is held, so that the events wait for it.
  ASSERT_EQ(client->Post([waited] { waited->latch.WaitFor([&] { return waited->open; }, 30000ms); }), S_OK);
  HX::NodeId opening, searching;
  transport->Hold();
  std::thread select([&] { first.Select(opening); });
  ASSERT_TRUE(transport->Waits());
  ASSERT_TRUE(server.Accept(false));
  EXPECT_FALSE(server.Emit(1, kEvents, 1000ms)) << "the caller took all " << kEvents << " events";
  // Another selection of the pool finds no node for now, and the compute thread waits inside a callback in a send
  // through it. Once the node is back, the selection's search, a step of that wait, takes the link being opened.
  server.Withdraw();
  ASSERT_EQ(second.Select(searching, HX::Criterion::Timeout(30)), S_OK);
  const int searches = transport->Searches();
  ASSERT_EQ(client->Post([client, waited, searching] {
    long rc = client->SendBinaryAndWait(searching, Bytes("ping"));
    waited->latch.Update([&] { waited->rc = rc; });
  }),
            S_OK);
  waited->latch.Update([&] { waited->open = true; });
  server.Announce();
  ASSERT_TRUE(transport->Searched(searches)) << "the search goes on inside the wait";
  transport->Release();
  select.join();
  EXPECT_TRUE(server.Emit(1, kEvents, 5000ms)) << "the waiting node reads the server";
  uint64_t ping = 0;
  std::string payload;
  ASSERT_TRUE(server.NextCall(ping, payload));
  EXPECT_EQ(payload, "ping");
  HX::kernel::Frame pong(HX::kernel::FrameKind::Answer), end(HX::kernel::FrameKind::End);
  pong.exchange = end.exchange = ping;
  pong.payload = Bytes("pong");
  EXPECT_TRUE(server.Write(pong) && server.Write(end));
  EXPECT_TRUE(waited->latch.WaitFor([&] { return waited->rc != 1; }, 10000ms));
  std::lock_guard lock(waited->latch.Mutex());
  EXPECT_EQ(waited->rc, S_OK);
}

// What is queued for a peer that stopped reading stays within the bound after a backlog that it read most of: the
// room for the records of the frames written meanwhile counts as long as it is kept, so that frames queued behind
// them cannot take it too.
TEST_P(Across, AQueueBehindABacklogKeepsWithinItsBound) {
  if (kInstrumented) GTEST_SKIP() << "an instrumented build's allocator is not the one measured";
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  HX::kernel::SocketLimits limits;
  limits.maxQueued = 32 * kMiB;
  limits.sendBuffer = 4096;  // little held by the system: what the queue keeps shows
  std::string error;
  auto transport = HX::kernel::SocketTransport(std::getenv("HX_RUNTIME_DIR"), error, limits);
  ASSERT_TRUE(transport) << error;
  struct Sink : HX::kernel::FrameSink {
    void OnFrame(HX::kernel::Frame&&) override {}
    void OnClosed(const std::string&) override {}
  };
  std::string pool = Pool("Backlog");
  RawServer server(pool);
  auto nodes = transport->FindNodes(pool);
  ASSERT_EQ(nodes.size(), 1u);
  auto stream = transport->Open(nodes[0].address, {"unix:0-backlog:1", "Backlog", "", "raw"}, std::make_shared<Sink>());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(server.Accept(false));
  // The smallest frames, whose records outweigh their bytes.
  HX::kernel::Frame frame(HX::kernel::FrameKind::Close);
  HX::kernel::wire::Coded coded;
  ASSERT_TRUE(HX::kernel::wire::Code(static_cast<uint8_t>(frame.kind), frame, coded));
  const uint64_t backlog = limits.maxQueued * 9 / 10 / coded.Held();
  const uint64_t before = AllocatedBytes();
  for (uint64_t i = 0; i < backlog; ++i) ASSERT_TRUE(stream->Send(HX::kernel::Frame(frame)));
  // The peer reads all of the backlog but its last frames, and stops again.
  ASSERT_TRUE(server.Drop((backlog - 4096) * coded.Size()));
  uint64_t peak = 0;
  uint64_t sent = 0;
  for (; stream->Send(HX::kernel::Frame(frame)); ++sent) {
    if (sent % 256 == 0) peak = std::max<uint64_t>(peak, AllocatedBytes());
  }
  EXPECT_LE(peak - before, limits.maxQueued + limits.maxQueued / 16)
      << "the queue kept " << (peak - before) / kMiB << " MiB with " << sent
      << " frames behind the backlog, over its bound of " << limits.maxQueued / kMiB << " MiB";
}

// Two nodes that flood each other, both held, so that neither reads the other's connection any more, and that then
// subscribe to each other at once: each must see the other's request, which came behind the flood, so neither
// connection holds while its node waits inside the callback.
TEST_P(Across, NodesThatFloodAndSubscribeToEachOtherDoNotDeadlock) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  HX::kernel::SocketLimits limits;
  limits.maxUnhandled = 2 * kMiB;
  Limited limited(limits);
  std::string poolA = Pool("A"), poolB = Pool("B");
  auto* a = Start(poolA, {}, limited.launcher.get());
  auto* b = Start(poolB, {}, limited.launcher.get());
  HX::NodeId toB = Connected(*a, poolB);
  HX::NodeId toA = Connected(*b, poolA);
  struct Gate {
    Latch latch;
    bool open = false;                      // guarded by latch's mutex
    long subscribedA = 1, subscribedB = 1;  // guarded by latch's mutex: 1 until done
  };
  auto gate = std::make_shared<Gate>();
  for (auto* node : {a, b}) {
    ASSERT_EQ(node->Post([gate] { gate->latch.WaitFor([&] { return gate->open; }, 30000ms); }), S_OK);
  }
  const HX::Binary chunk(std::string(kMiB, 'x'));
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(a->SendBinary(toB, chunk), S_OK);
    ASSERT_EQ(b->SendBinary(toA, chunk), S_OK);
  }
  auto subscribe = [gate](HX::Node* node, HX::NodeId* publisher, long Gate::*result) {
    return node->Post([=] {
      long rc = node->Subscribe(*publisher, HX::Message("Event"));
      gate->latch.Update([&] { (*gate).*result = rc; });
    });
  };
  ASSERT_EQ(subscribe(a, &toB, &Gate::subscribedA), S_OK);
  ASSERT_EQ(subscribe(b, &toA, &Gate::subscribedB), S_OK);
  gate->latch.Update([&] { gate->open = true; });
  EXPECT_TRUE(gate->latch.WaitFor([&] { return gate->subscribedA != 1 && gate->subscribedB != 1; }, 20000ms));
  std::lock_guard lock(gate->latch.Mutex());
  EXPECT_EQ(gate->subscribedA, S_OK);
  EXPECT_EQ(gate->subscribedB, S_OK);
}

// A caller that sends more than its connection holds back, to a server that answers as much, while its node is slow
// to handle the answers: each end has much queued for the other, and neither may stop reading for it, or both would
// wait for the other for ever. Every answer comes, in order.
TEST_P(Across, ACallerAndItsServerThatFloodEachOtherBothGoOn) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr int kCalls = 24;
  for (bool slowCaller : {false, true}) {
    SCOPED_TRACE(slowCaller ? "the caller's node handles late" : "the caller's node handles at once");
    HX::kernel::SocketLimits limits;
    limits.readPausedAbove = 2 * kMiB;
    limits.maxUnhandled = 4 * kMiB;
    limits.stalled = std::chrono::minutes(5);  // a wait for ever shows, rather than a lost link
    Limited limited(limits);
    std::string pool = Pool("Echo");
    auto* server = Start(pool, {}, limited.launcher.get());
    auto* client = Start(Pool("Client"), {}, limited.launcher.get());
    HX::NodeId target = Connected(*client, pool);
    struct Seen {
      Latch latch;
      bool open = false;                 // guarded by latch's mutex
      int served = 0;                    // guarded by latch's mutex: the calls the server answered
      std::vector<std::string> answers;  // guarded by latch's mutex: by name, in the order handled
    };
    auto seen = std::make_shared<Seen>();
    server->onBinary = [seen](const HX::Binary& binary, HX::Channel& channel) {
      seen->latch.Update([&] { ++seen->served; });
      return channel.AnswerBinary(binary);
    };
    client->onBinary = [seen](const HX::Binary& binary, HX::Channel&) {
      std::string_view bytes(reinterpret_cast<const char*>(binary.GetData()), binary.GetSize());
      seen->latch.Update([&] { seen->answers.emplace_back(bytes.substr(0, bytes.find(':'))); });
      return S_OK;
    };
    auto open = [&] { seen->latch.Update([&] { seen->open = true; }); };
    if (slowCaller) {
      ASSERT_EQ(client->Post([seen] { seen->latch.WaitFor([&] { return seen->open; }, 30000ms); }), S_OK);
    } else {
      open();
    }
    for (int call = 1; call <= kCalls; ++call) {
      std::string payload = "call" + std::to_string(call) + ":";
      payload.resize(kMiB, 'x');
      ASSERT_EQ(client->SendBinary(target, HX::Binary(std::string_view(payload))), S_OK);
    }
    if (slowCaller) {
      // Answers past the caller's bound: its node holds its connection, and the server's queue for it grows.
      EXPECT_TRUE(seen->latch.WaitFor([&] { return seen->served >= 6; }, 10000ms));
      open();
    }
    EXPECT_TRUE(seen->latch.WaitFor([&] { return seen->answers.size() == static_cast<size_t>(kCalls); }, 20000ms))
        << "the caller and its server wait for each other";
    std::lock_guard lock(seen->latch.Mutex());
    if (seen->answers.size() != static_cast<size_t>(kCalls)) continue;
    for (int call = 0; call < kCalls; ++call) EXPECT_EQ(seen->answers[call], "call" + std::to_string(call + 1));
  }
}

// A caller held for its node still gets its interruptions to a call that computes until it is interrupted: a call
// that alone keeps more than the bound (its interruption comes behind it), and a call with more than the bound of
// other calls queued behind it before its interruption.
TEST_P(Across, AnInterruptionReachesTheRunningCallOfAHeldCaller) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  struct Case {
    const char* name;
    size_t callSize;
    int behind;  // calls of 1 MiB sent behind it before the interruption
  };
  const Case cases[] = {{"a call larger than the bound", 2 * kMiB, 0},
                        {"more than the bound queued behind the call", 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HX::kernel::SocketLimits limits;
    limits.maxUnhandled = kMiB;
    Limited limited(limits);
    std::string pool = Pool("Held");
    auto* server = Start(pool, {}, limited.launcher.get());
    auto* client = Start(Pool("Client"));
    HX::NodeId target = Connected(*client, pool);
    server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) {
      if (binary.GetSize() == kMiB) return S_OK;  // the calls queued behind
      channel.AnswerBinary(Bytes("waiting"));
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!channel.IsInterrupted() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      return channel.AnswerBinary(Bytes(channel.IsInterrupted() ? "interrupted" : "not interrupted"));
    };
    auto log = std::make_shared<RecordingResults::Log>();
    HX::Interruption interruption;
    {
      HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
      ASSERT_EQ(mux.SendBinaryWithInterrupt(target, HX::Binary(std::string(c.callSize, 'x')), interruption), S_OK);
    }
    ASSERT_TRUE(log->latch.WaitFor([&] { return !log->answers.empty(); }, 10000ms));
    const HX::Binary chunk(std::string(kMiB, 'x'));
    for (int i = 0; i < c.behind; ++i) ASSERT_EQ(client->SendBinary(target, chunk), S_OK);
    interruption.Interrupt();
    ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 20000ms));
    std::lock_guard lock(log->latch.Mutex());
    EXPECT_EQ(log->answers, (Answers{"waiting", "interrupted"}));
  }
}

// A caller whose connection holds for its node before the connection was handed to the node's poller
// (its first read brings the hello and more than the bound): its going must still be noticed while the node
// computes.
TEST_P(Across, ACallerHeldBeforeItsConnectionIsHandedOverIsStillNoticedWhenItGoes) {
  constexpr uint64_t kKiB = 1024;
  HX::kernel::SocketLimits limits;
  limits.maxUnhandled = 8 * kKiB;
  Limited limited(limits);
  std::string pool = Pool("HeldEarly");
  auto* server = Start(pool, {}, limited.launcher.get());
  struct Held {
    Latch latch;
    bool open = false;  // guarded by latch's mutex
    HX::Channel first;  // guarded by latch's mutex
    bool got = false;   // guarded by latch's mutex
  };
  auto held = std::make_shared<Held>();
  server->onBinary = [held](const HX::Binary&, HX::Channel& channel) {
    bool first;
    {
      std::lock_guard lock(held->latch.Mutex());
      first = !held->got;
      if (first) {
        held->got = true;
        held->first = channel;
      }
    }
    held->latch.Notify();
    if (first) held->latch.WaitFor([&] { return held->open; }, 30000ms);
    return S_OK;
  };
  auto [path, node] = AnnouncedNode(pool);
  ASSERT_FALSE(path.empty());
  using HX::kernel::Frame;
  using HX::kernel::FrameKind;
  namespace wire = HX::kernel::wire;
  std::vector<uint8_t> bytes = HelloAndOpen(node, "early", "Early");
  for (uint64_t call = 1; call <= 2; ++call) {
    Frame frame(FrameKind::Send);
    frame.selection = 1;
    frame.exchange = call;
    frame.payload = HX::Binary(std::string(call == 1 ? 16 : 16 * kKiB, 'x'));
    wire::Append(bytes, static_cast<uint8_t>(frame.kind), frame);
  }
  int fd = ConnectTo(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(held->latch.WaitFor([&] { return held->got; }, 10000ms));
  // The server read it all in its first read, before the hand-over: the caller now leaves.
  ::close(fd);
  ExpectKeptCallerGoneThenOpen(*held, &Held::first, *server, 5s);
}

// A caller that leaves its first answer unread, so that a write to it waits for its socket from its first call on,
// and then sends calls faster than its node computes: it waits in its own connection all the same, and its going
// is noticed while the node computes.
TEST_P(Across, ACallerThatLeavesItsFirstAnswerUnreadIsHeldAllTheSame) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kBound = 4 * kMiB;
  constexpr uint64_t kSlack = 4 * kMiB;  // as for a caller that reads its answers
  HX::kernel::SocketLimits limits;
  limits.maxUnhandled = kBound;
  Limited limited(limits);
  std::string pool = Pool("Unread");
  auto* server = Start(pool, {}, limited.launcher.get());
  struct Held {
    Latch latch;
    bool answered = false;  // guarded by latch's mutex
    bool open = false;      // guarded by latch's mutex
    HX::Channel second;     // guarded by latch's mutex
  };
  auto held = std::make_shared<Held>();
  // The first answer is more than the system holds for the caller, and less than what a peer that takes nothing
  // may have queued before its connection is no longer read; the second call holds the compute thread, its channel
  // kept, until the gate opens.
  server->onBinary = [held](const HX::Binary& binary, HX::Channel& channel) {
    std::string_view bytes(reinterpret_cast<const char*>(binary.GetData()), binary.GetSize());
    if (bytes.rfind("call1:", 0) == 0) {
      const long rc = channel.AnswerBinary(HX::Binary(std::string(4 * kMiB, 'a')));
      held->latch.Update([&] { held->answered = true; });
      return rc;
    }
    if (bytes.rfind("call2:", 0) == 0) {
      {
        std::lock_guard lock(held->latch.Mutex());
        held->second = channel;
      }
      held->latch.WaitFor([&] { return held->open; }, 30000ms);
    }
    return S_OK;
  };
  auto [path, node] = AnnouncedNode(pool);
  ASSERT_FALSE(path.empty());
  RawCaller caller(path, node);
  ASSERT_TRUE(caller.Begin(16));
  ASSERT_TRUE(held->latch.WaitFor([&] { return held->answered; }, 10000ms));
  bool blocked = false;
  uint64_t taken = 0;
  caller.Write(
      40, 1000ms,
      [&](uint64_t bytes) {
        blocked = true;
        taken = bytes;
      },
      [] { return false; });
  EXPECT_TRUE(blocked) << "the server took every call while its node computed";
  EXPECT_LE(taken, kBound + kSlack) << "the server took " << taken / kMiB << " MiB";
  caller.Leave();
  ExpectKeptCallerGoneThenOpen(*held, &Held::second, *server, 10s);
}

// Selecting a node of a frozen process returns at once: the server's answer is awaited by the reading thread. It
// connects once the process wakes within the limit, and the link closes when it does not.
TEST_P(Across, SelectingANodeOfAFrozenProcessDoesNotWait) {
  HX::kernel::SocketLimits limits;
  limits.handshake = std::chrono::seconds(2);
  std::string pool = Pool("Frozen");
  PeerProcess peer({pool});
  Limited limited(limits);
  for (bool wakes : {true, false}) {
    auto* client = Start(Pool(wakes ? "Woken" : "Abandoned"), {}, limited.launcher.get());
    ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s));
    ASSERT_TRUE(peer.Freeze());
    HX::NodePool connection;
    HX::NodeId target;
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(client->Connect(pool, connection), S_OK);
    ASSERT_EQ(connection.Select(target), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "wakes " << wakes;
    EXPECT_NE(target.GetStatus(), HX::connected);
    if (wakes) {
      peer.Signal(SIGCONT);
      EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::connected; }, 10s));
      EXPECT_EQ(client->SendBinaryAndWait(target, Bytes("awake")), S_OK);
    } else {
      EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::disconnected; }, 10s));
      peer.Signal(SIGCONT);
    }
  }
}

// A server closes a connection whose caller never says who it is.
TEST_P(Across, AConnectionWithoutHelloIsClosedWithinTheLimit) {
  HX::kernel::SocketLimits limits;
  limits.handshake = std::chrono::milliseconds(300);
  Limited limited(limits);
  std::string pool = Pool("Silent");
  auto* server = Start(pool, {}, limited.launcher.get());
  (void)server;
  std::string path;
  DIR* dir = ::opendir(std::getenv("HX_RUNTIME_DIR"));
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind(std::to_string(::getpid()) + "-", 0) == 0 && name.ends_with(".sock"))
      path = std::string(std::getenv("HX_RUNTIME_DIR")) + "/" + name;
  }
  ::closedir(dir);
  ASSERT_FALSE(path.empty());
  int fd = ConnectTo(path);
  ASSERT_GE(fd, 0);
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the server closes the connection";
  ::close(fd);
}

TEST_P(Across, SigpipeNeverReachesTheHost) {
  struct sigaction previous {};
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &fatal, &previous), 0);  // a SIGPIPE would end this process
  std::string pool = Pool("Dying");
  auto* client = Start(Pool("Client"));
  PeerProcess peer({pool});
  ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool); }, 10s));
  HX::NodeId target = Connected(*client, pool);
  ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("awake")), S_OK);
  ASSERT_TRUE(peer.Freeze());
  const HX::Binary chunk(std::string(4 << 20, 'x'));
  client->SendBinary(target, chunk);  // more than the socket holds: the rest waits to be written
  EXPECT_EQ(peer.Kill(), -SIGKILL);
  for (int i = 0; i < 8 && target.GetStatus() == HX::connected; ++i) client->SendBinary(target, chunk);
  EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::disconnected; }));
  ::sigaction(SIGPIPE, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, Across, ::testing::Values(TransportCase{"Default", [] { return HX::Context(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
