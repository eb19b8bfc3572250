// A hostile or careless peer of the same user floods a serving process; the process stays within its limits, and a
// well-behaved caller of the same node keeps getting its answers in a few milliseconds.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/SocketTransport.h"
#include "tests/platform/kernel/KernelFixture.h"
#include "tests/platform/processes/ForwardingTransport.h"
#include "tests/platform/processes/PeerProcess.h"
#include "tests/support/Descriptors.h"
#include "tests/support/Sanitizers.h"

namespace kernel_test {
namespace {

using HX::kernel::Frame;
using HX::kernel::FrameKind;
using test_support::kSanitized;
using test_support::kSlowdown;
using test_support::OpenDescriptors;
namespace wire = HX::kernel::wire;

/// What a well-behaved caller's 99th percentile may reach through a flood.
constexpr auto kFloodedPercentile = 20ms * kSlowdown;

/// The file of `folder` whose name ends with `suffix` (or begins with `prefix`); empty when there is none.
std::string FileIn(const std::string& folder, const std::string& prefix, const std::string& suffix) {
  std::string found;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = name;
    }
  }
  if (dir) ::closedir(dir);
  return found;
}

/// A caller that speaks the socket transport's frames itself, as a hostile peer would.
class RawCaller {
 public:
  /// Connects to the node numbered `node` behind the socket at `path`, and sends the hello.
  RawCaller(const std::string& path, uint64_t node) : fd_(ConnectTo(path, true)) {
    Frame hello(FrameKind::Open);
    hello.selection = node;
    hello.text = R"({"address":"unix:0-raw:1","pool":"Raw","identifier":"","hypervisor":"raw"})";
    Write(wire::kHello, hello);
  }
  RawCaller(const RawCaller&) = delete;
  RawCaller& operator=(const RawCaller&) = delete;
  ~RawCaller() {
    if (fd_ >= 0) ::close(fd_);
  }
  /// False once the server has closed the connection.
  bool Write(uint8_t kind, const Frame& frame) {
    std::vector<uint8_t> bytes;
    if (fd_ < 0 || !wire::Append(bytes, kind, frame)) return false;
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Write(const Frame& frame) { return Write(static_cast<uint8_t>(frame.kind), frame); }
  /// The server's next frame within `limit`; false when none came in time, or the server closed the connection.
  bool Read(uint8_t& kind, Frame& frame, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int got; (got = reader_.Next(kind, frame)) != 1;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (got < 0 || left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
      auto space = reader_.Space(64 << 10);
      ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
      if (n <= 0) return false;
      reader_.Filled(static_cast<size_t>(n));
    }
    return true;
  }
  /// Reads the server's frames up to the first of `kind` about `exchange` (or selection, for a verdict), and gives
  /// the payloads of the answers met on the way to it; false when it does not come.
  bool ReadUntil(FrameKind kind, uint64_t about, std::vector<std::string>* answers = nullptr) {
    uint8_t got = 0;
    for (Frame frame(FrameKind::Open); Read(got, frame);) {
      if (answers && got == static_cast<uint8_t>(FrameKind::Answer)) answers->push_back(frame.payload.ToString());
      const bool bySelection = kind == FrameKind::Accepted || kind == FrameKind::Refused;
      if (got == static_cast<uint8_t>(kind) && (bySelection ? frame.selection : frame.exchange) == about) return true;
    }
    return false;
  }

 private:
  int fd_;
  wire::Reader reader_;
};

/// Makes `open` the opening of `selection` with infos of its own, which the node is asked about.
long OpenWithOwnInfos(uint64_t selection, Frame& open) {
  open = Frame(FrameKind::Open);
  open.selection = selection;
  return HX::ChannelInfos::FromJSON(("{\"casUser\":\"user" + std::to_string(selection) + "\"}").c_str(), open.infos);
}

/// Opens `selection` with infos of its own and reads up to its acceptance; false when it is not accepted.
bool OpenAccepted(RawCaller& caller, uint64_t selection) {
  Frame open(FrameKind::Open);
  return OpenWithOwnInfos(selection, open) == S_OK && caller.Write(open) &&
         caller.ReadUntil(FrameKind::Accepted, selection);
}

/// Whether the 8 bytes of `block` are whole UTF-8 characters that a JSON string holds as they are: no control
/// character, quote or backslash.
bool StandsInJsonText(uint64_t block) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(block >> (8 * i));
  for (int i = 0; i < 8;) {
    const uint8_t c = bytes[i];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Two or three bytes, of the lead bytes that need no check of the second byte's range.
    const int more = c >= 0xc2 && c <= 0xdf ? 1 : (c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef ? 2 : 0;
    if (more == 0 || i + more >= 8) return false;
    for (int j = 1; j <= more; ++j) {
      if (bytes[i + j] < 0x80 || bytes[i + j] > 0xbf) return false;
    }
    i += more + 1;
  }
  return true;
}

/// `bytes` with `16 * pairs` of them from `at` (a multiple of 8) replaced so as to make the `variant`th of 2^`pairs`
/// distinct texts whose hashes by the standard library's hash of bytes are equal: each pair of 8-byte blocks is one
/// of two whose differences, of the top bit alone after each block's mixing, cancel whatever the hash's state before
/// them. Every block may stand in a JSON text.
std::string MeetingHashes(std::string bytes, size_t at, int pairs, int variant) {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;  // the multiplier of that hash's 64-bit form
  const auto mix = [](uint64_t v) { return v ^ (v >> 47); };
  uint64_t inverse = kMul;  // of the multiplier, modulo 2^64: each step doubles the bits that are right
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  const auto partner = [&](uint64_t block) {
    return mix((mix(block * kMul) * kMul ^ (uint64_t{1} << 63)) * inverse) * inverse;
  };
  std::mt19937_64 random(1);  // the same blocks for every variant
  for (int pair = 0; pair < pairs; ++pair) {
    for (int half = 0; half < 2; ++half) {
      uint64_t block;
      do {
        block = random();
      } while (!StandsInJsonText(block) || !StandsInJsonText(partner(block)));
      if ((variant >> pair) & 1) block = partner(block);
      std::memcpy(bytes.data() + at + 16 * pair + 8 * half, &block, 8);
    }
  }
  return bytes;
}

/// Calls `target` from `client` again and again on a thread of its own until stopped, and keeps each round trip.
class Probe {
 public:
  Probe(HX::Node& client, HX::NodeId target)
      : thread_([this, &client, target = std::move(target)] {
          while (!stop_.load()) {
            auto start = std::chrono::steady_clock::now();
            long rc = client.SendBinaryAndWait(target, Bytes("ping"));
            auto took = std::chrono::steady_clock::now() - start;
            std::lock_guard lock(mutex_);
            if (rc != S_OK) ++failed_;
            times_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took));
          }
        }) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  size_t Calls() {
    std::lock_guard lock(mutex_);
    return times_.size();
  }
  /// What the calls from the `from`th on took so far, in the order made.
  std::vector<std::chrono::microseconds> Times(size_t from) {
    std::lock_guard lock(mutex_);
    return {times_.begin() + static_cast<std::ptrdiff_t>(std::min(from, times_.size())), times_.end()};
  }
  /// Stops, and tells what the calls took: a text for failures, empty when they did well.
  std::string Verdict() {
    Stop();
    if (failed_ != 0) return std::to_string(failed_) + " calls failed";
    if (times_.size() < 20) return "only " + std::to_string(times_.size()) + " calls were answered";
    std::sort(times_.begin(), times_.end());
    auto p99 = times_[times_.size() * 99 / 100];
    auto median = times_[times_.size() / 2];
    // An instrumented build's tail is its own (its runtime stops every thread now and then): there the median is
    // judged, which a caller stuck behind the flood still fails by seconds.
    if ((kSanitized ? median : p99) >= kFloodedPercentile) {
      return "99th percentile " + std::to_string(p99.count()) + " us over " + std::to_string(times_.size()) +
             " calls (median " + std::to_string(median.count()) + " us)";
    }
    return {};
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::chrono::microseconds> times_;  // guarded by mutex_
  size_t failed_ = 0;                             // guarded by mutex_
  std::thread thread_;
};

/// Counts the farewells that each link delivered, without keeping their bytes, and answers everything else (or has
/// `onBinary` do it).
class FarewellServer : public ScriptedNode {
 public:
  using ScriptedNode::ScriptedNode;
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
    if (binary.GetSize() < 4096) return onBinary ? onBinary(binary, channel) : channel.AnswerBinary(binary);
    ++farewells_;
    bytes_ += binary.GetSize();
    return S_OK;
  }
  long OnDisconnect(const HX::ChannelId& peer) override {
    mostFarewells = std::max<size_t>(mostFarewells, farewells_);
    mostBytes = std::max<uint64_t>(mostBytes, bytes_);
    farewells_ = 0;
    bytes_ = 0;
    return ScriptedNode::OnDisconnect(peer);  // recorded after the counts, for the waiter to read them
  }
  std::atomic<size_t> mostFarewells{0};  // the most that one link delivered
  std::atomic<uint64_t> mostBytes{0};

 private:
  size_t farewells_ = 0;  // compute thread only: of the link under way
  uint64_t bytes_ = 0;    // compute thread only
};

/// A transport that tells each frame that the streams of the nodes it serves hand to them, once the node took it (its
/// mailbox holds the frame's task).
class HandedFrames final : public ForwardingTransport {
 public:
  using Seen = std::function<void(FrameKind, const HX::Binary& payload)>;
  using ForwardingTransport::ForwardingTransport;

  /// From now on `seen` is told, on the thread that hands the frames; null tells nothing more.
  void Watch(Seen seen) {
    std::lock_guard lock(watch_->mutex);
    watch_->seen = std::move(seen);
  }

  void Announce(const HX::kernel::NodeAddress& node, std::weak_ptr<HX::kernel::Acceptor> acceptor) override {
    auto watching = std::make_shared<Watching>(std::move(acceptor), watch_);
    {
      std::lock_guard lock(watch_->mutex);
      acceptors_.push_back(watching);  // the transport holds it weakly
    }
    ForwardingTransport::Announce(node, watching);
  }

 private:
  struct Watcher {
    std::mutex mutex;
    Seen seen;  // guarded by mutex
  };
  class Sink final : public HX::kernel::FrameSink {
   public:
    Sink(std::shared_ptr<HX::kernel::FrameSink> inner, std::shared_ptr<Watcher> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    void OnFrame(Frame&& frame) override {
      const FrameKind kind = frame.kind;
      const HX::Binary payload = frame.payload;
      inner_->OnFrame(std::move(frame));
      Seen seen;
      {
        std::lock_guard lock(watch_->mutex);
        seen = watch_->seen;
      }
      if (seen) seen(kind, payload);
    }
    void OnClosed(const std::string& reason) override { inner_->OnClosed(reason); }
    std::shared_ptr<HX::kernel::LinkPoller> Poller() override { return inner_->Poller(); }
    uint64_t Unhandled() override { return inner_->Unhandled(); }
    void ReadAgainBelow(uint64_t mark) override { inner_->ReadAgainBelow(mark); }
    bool Awaits() override { return inner_->Awaits(); }

   private:
    std::shared_ptr<HX::kernel::FrameSink> inner_;
    std::shared_ptr<Watcher> watch_;
  };
  class Watching final : public HX::kernel::Acceptor {
   public:
    Watching(std::weak_ptr<HX::kernel::Acceptor> inner, std::shared_ptr<Watcher> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    std::shared_ptr<HX::kernel::FrameSink> Accept(const HX::kernel::NodeAddress& caller,
                                                  std::shared_ptr<HX::kernel::Stream> back) override {
      auto acceptor = inner_.lock();
      auto sink = acceptor ? acceptor->Accept(caller, std::move(back)) : nullptr;
      return sink ? std::make_shared<Sink>(std::move(sink), watch_) : nullptr;
    }

   private:
    std::weak_ptr<HX::kernel::Acceptor> inner_;
    std::shared_ptr<Watcher> watch_;
  };

  std::shared_ptr<Watcher> watch_ = std::make_shared<Watcher>();
  std::vector<std::shared_ptr<Watching>> acceptors_;  // guarded by watch_'s mutex
};

/// A server node of this process and a well-behaved caller, reaching each other through a socket transport of
/// their own, so that they share the reading thread with the hostile connection.
class Flooded : public ::testing::Test {
 protected:
  void SetUp() override {
    static int next = 0;
    folder_ = std::string(std::getenv("HX_RUNTIME_DIR")) + "/flooded" + std::to_string(++next);
    std::string error;
    auto sockets = HX::kernel::SocketTransport(folder_, error);
    ASSERT_TRUE(sockets) << error;
    transport_ = std::make_shared<HandedFrames>(sockets);
    launcher_ = std::make_unique<HX::NodesLauncher>(HX::kernel::ContextOver(transport_));
    server = Start<FarewellServer>(pool_);
    client = Start<ScriptedNode>("Caller");
    target = Connected(*client, pool_);
  }

  template <class N>
  N* Start(const std::string& pool) {
    auto node = std::make_unique<N>(pool, HX::NodeSettings());
    N* raw = node.get();
    EXPECT_EQ(launcher_->Launch(std::move(node)), S_OK);
    EXPECT_EQ(launcher_->Unblock(*raw), S_OK);
    EXPECT_TRUE(raw->WaitFor("started"));
    EXPECT_TRUE(Eventually([&] { return raw->IsPoolSelectable(pool); }));
    return raw;
  }

  /// A hostile caller of the server node (or of the node of `pool`), connected.
  std::unique_ptr<RawCaller> Hostile(const std::string& pool = {}) {
    std::string entry = FileIn(folder_, HX::kernel::EscapePoolName(pool.empty() ? pool_ : pool) + "~", "");
    std::string socket = FileIn(folder_, "", ".sock");
    EXPECT_FALSE(entry.empty() || socket.empty());
    return std::make_unique<RawCaller>(folder_ + "/" + socket, std::stoull(entry.substr(entry.rfind('~') + 1)));
  }

  std::string folder_;
  const std::string pool_ = "Flooded";
  std::shared_ptr<HandedFrames> transport_;
  std::unique_ptr<HX::NodesLauncher> launcher_;
  FarewellServer* server = nullptr;
  ScriptedNode* client = nullptr;
  HX::NodeId target;
};

// Distinct farewells that differ only in their last bytes, the worst case for a comparison of bytes: the link keeps
// at most its limits of them (and then closes), finds equal ones by hash, and the reading thread stays free. Link
// after link floods the node for a while, so that the caller's percentile counts enough calls. Distinct ones made so
// that their hashes meet would each cost a comparison with all the others: the first of them closes the link.
TEST_F(Flooded, FarewellsAreCappedInCountAndBytesAndCostTheReadingThreadLittle) {
  const HX::kernel::LinkLimits limits;
  constexpr int kPairs = 10;  // of blocks whose hashes meet: 1,024 binaries
  const size_t meeting = limits.farewellBytes / (size_t{1} << kPairs) / 8 * 8;
  struct Case {
    const char* name;
    size_t size;
    int count;
    bool meet;    // made so that their hashes meet
    size_t most;  // that a link delivers
  } cases[] = {{"12,000 of 4 KiB", 4 << 10, 12000, false, limits.farewells},
               {"1,500 of 1 MiB", 1 << 20, 1500, false, limits.farewells},
               {"1,024 of 64 KiB whose hashes meet", meeting, 1 << kPairs, true, 1}};
  size_t links = 0;
  for (const Case& c : cases) {
    const auto meetingPayload = [&](int variant) {
      return MeetingHashes(std::string(c.size, 'f'), c.size - 16 * kPairs, kPairs, variant);
    };
    if (c.meet &&
        std::hash<std::string_view>()(meetingPayload(0)) != std::hash<std::string_view>()(meetingPayload(1))) {
      ADD_FAILURE() << "the standard library hashes bytes otherwise than these binaries were made for";
      continue;
    }
    server->mostFarewells = 0;
    server->mostBytes = 0;
    Probe probe(*client, target);
    ASSERT_TRUE(Eventually([&] { return probe.Calls() >= 5; }));
    const auto start = std::chrono::steady_clock::now();
    do {
      auto hostile = Hostile();
      Frame open(FrameKind::Open);
      open.selection = 1;
      ASSERT_TRUE(hostile->Write(open));
      std::string payload(c.size, 'f');
      for (int i = 0; i < c.count; ++i) {
        if (c.meet) {
          payload = meetingPayload(i);
        } else {
          std::snprintf(payload.data() + payload.size() - 16, 16, "%015d", i);
        }
        Frame farewell(FrameKind::Farewell);
        farewell.payload = HX::Binary(payload);
        if (!hostile->Write(farewell)) break;  // the server closed the link
      }
      hostile.reset();
      ASSERT_TRUE(server->WaitFor("disconnect", ++links)) << c.name;
    } while (std::chrono::steady_clock::now() - start < 1s || probe.Calls() < 200);
    EXPECT_EQ(probe.Verdict(), "") << c.name;
    EXPECT_GT(server->mostFarewells.load(), 0u) << c.name;
    EXPECT_LE(server->mostFarewells.load(), c.most) << c.name;
    EXPECT_LE(server->mostBytes.load(), limits.farewellBytes) << c.name;
  }
}

// Each selection brings infos of its own, so that the node is asked about each; closed selections are let go, and the
// node's other callers are served meanwhile.
TEST_F(Flooded, ManySelectionsWithDifferentInfosCostTheComputeThreadLittle) {
  constexpr int kSelections = 60000;
  std::atomic<int> connects{0};
  server->onConnect = [&](const HX::ChannelId&, const HX::ChannelInfos&) {
    ++connects;
    return S_OK;
  };
  Probe probe(*client, target);
  ASSERT_TRUE(Eventually([&] { return probe.Calls() >= 5; }));
  auto hostile = Hostile();
  auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kSelections; ++i) {
    Frame open(FrameKind::Open);
    ASSERT_EQ(OpenWithOwnInfos(i, open), S_OK);
    ASSERT_TRUE(hostile->Write(open));
    Frame close(FrameKind::Close);
    close.selection = i;
    ASSERT_TRUE(hostile->Write(close));
  }
  ASSERT_TRUE(Eventually([&] { return connects.load() >= kSelections; }, 60s * kSlowdown)) << connects.load();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(probe.Verdict(), "");
  EXPECT_LT(took, 10s * kSlowdown);
}

// A closed selection leaves no more than the verdict for its infos, and the verdicts of closed selections are kept
// within a budget: the oldest are forgotten past it, and the node is asked again when their infos come back. Infos
// of a selection still open keep their verdict.
TEST_F(Flooded, ClosedSelectionsLeaveLittleOfTheirInfos) {
  if (kSanitized) GTEST_SKIP() << "an instrumented build's allocator is not the one measured";
  constexpr int kSelections = 512;
  const std::string large(256 << 10, 'i');
  const auto infos = [&](const std::string& user) {
    HX::ChannelInfos made;
    EXPECT_EQ(
        HX::ChannelInfos::FromJSON(("{\"casUser\":\"" + user + "\",\"tenantId\":\"" + large + "\"}").c_str(), made),
        S_OK);
    return made;
  };
  auto hostile = Hostile();
  const auto open = [&](uint64_t selection, const std::string& user) {
    Frame frame(FrameKind::Open);
    frame.selection = selection;
    frame.infos = infos(user);
    return hostile->Write(frame);
  };
  ASSERT_TRUE(open(1, "kept"));  // stays open throughout
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::Accepted, 1));
  const size_t before = AllocatedBytes();
  for (int i = 2; i <= kSelections; ++i) {
    ASSERT_TRUE(open(i, "user" + std::to_string(i)));
    Frame close(FrameKind::Close);
    close.selection = i;
    ASSERT_TRUE(hostile->Write(close));
  }
  ASSERT_TRUE(open(kSelections + 1, "kept"));
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::Accepted, kSelections + 1));
  const size_t after = AllocatedBytes();
  EXPECT_LT(after - std::min(before, after), size_t{16} << 20);
  EXPECT_EQ(server->Count("connect:kept"), 1u) << "the infos of an open selection keep their verdict";
  ASSERT_TRUE(open(kSelections + 2, "user2"));
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::Accepted, kSelections + 2));
  EXPECT_EQ(server->Count("connect:user2"), 2u) << "forgotten infos are asked about again";
}

// Open selections are capped in count and in the bytes of their infos: the opening past either closes the link,
// telling the caller why, and what was opened within them was answered.
TEST_F(Flooded, OpenSelectionsAreCappedInCountAndInfos) {
  const HX::kernel::LinkLimits limits;
  const std::string large(1 << 20, 'i');
  struct Case {
    const char* name;
    size_t opens;  // the last of them past the limits
    bool large;    // of infos of their own, of a little more than 1 MiB each
  } cases[] = {{"count", limits.selections + 1, false},
               {"bytes", limits.selectionInfosBytes / (large.size() + 64) + 1, true}};
  size_t links = 0;
  for (const Case& c : cases) {
    auto hostile = Hostile();
    for (uint64_t i = 1; i <= c.opens; ++i) {
      Frame open(FrameKind::Open);
      open.selection = i;
      if (c.large) {
        const std::string text = "{\"casUser\":\"user" + std::to_string(i) + "\",\"tenantId\":\"" + large + "\"}";
        ASSERT_EQ(HX::ChannelInfos::FromJSON(text.c_str(), open.infos), S_OK);
      }
      ASSERT_TRUE(hostile->Write(open)) << c.name;
      if (i == 1) {
        ASSERT_TRUE(hostile->ReadUntil(FrameKind::Accepted, 1)) << c.name;
      }
    }
    std::string reason;
    uint8_t kind = 0;
    for (Frame frame(FrameKind::Open); reason.empty() && hostile->Read(kind, frame);) {
      if (kind == static_cast<uint8_t>(FrameKind::Accepted)) {
        EXPECT_NE(frame.selection, c.opens) << c.name;
      }
      if (kind == wire::kBye) reason = frame.text;
    }
    EXPECT_NE(reason.find("more selections were opened on the link than it may hold"), std::string::npos)
        << c.name << ": " << reason;
    ASSERT_TRUE(server->WaitFor("disconnect", ++links)) << c.name;
  }
}

// A peer's frames that each cost the node a while pile up in its mailbox faster than the node handles them; another
// caller's frame waits for one of them, not for the pile, even in an instrumented build. Counted in the flood's frames
// that the node handles while the other caller's call waits in its mailbox, which the machine's own load does not
// change, as it does the milliseconds (a busy compute thread that loses its processor to other work waits for it far
// longer than one idle that wakes). In time, a caller behind the pile waits for all of it.
TEST_F(Flooded, AFloodOfCostlyFramesDelaysAnotherCallerByOneFrameAtATime) {
  constexpr int kSelections = 4000;
  static constexpr auto kCost = 200us;  // about a second of work in all
  // The flood's frames handled, and, when each call of the other caller reached the mailbox and when it was handled,
  // how many of them were. Shared with the hooks: a frame's arrival may be told after the watch is over, once this
  // body has returned.
  struct Calls {
    std::atomic<int> connects{0};
    std::mutex mutex;
    std::vector<int> arrived, handled;  // guarded by mutex, one each per call, in order: one is under way at a time
  };
  auto calls = std::make_shared<Calls>();
  server->onConnect = [calls](const HX::ChannelId&, const HX::ChannelInfos&) {
    for (auto until = std::chrono::steady_clock::now() + kCost; std::chrono::steady_clock::now() < until;) {
    }
    ++calls->connects;
    return S_OK;
  };
  server->onBinary = [calls](const HX::Binary& binary, HX::Channel& channel) {
    {
      std::lock_guard lock(calls->mutex);
      calls->handled.push_back(calls->connects.load());
    }
    return channel.AnswerBinary(binary);
  };
  transport_->Watch([calls](FrameKind kind, const HX::Binary& payload) {
    if (kind != FrameKind::Send || payload.ToString() != "ping") return;
    std::lock_guard lock(calls->mutex);
    calls->arrived.push_back(calls->connects.load());
  });
  Probe probe(*client, target);
  ASSERT_TRUE(Eventually([&] { return probe.Calls() >= 5; }));
  auto hostile = Hostile();
  const size_t before = probe.Calls();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kSelections; ++i) {
    Frame open(FrameKind::Open);
    ASSERT_EQ(OpenWithOwnInfos(i, open), S_OK);
    ASSERT_TRUE(hostile->Write(open));
  }
  ASSERT_TRUE(Eventually([&] { return calls->connects.load() >= kSelections; }, 60s * kSlowdown))
      << calls->connects.load();
  const auto pile = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  auto times = probe.Times(before);
  probe.Stop();
  transport_->Watch(nullptr);
  // A caller queued behind the pile waits for all of it, about a second, and makes few calls meanwhile.
  ASSERT_GE(times.size(), 50u) << "calls answered while the flood was handled";
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[times.size() * 99 / 100], pile / 10)
      << "the flood was handled in " << pile.count() << " us; median " << times[times.size() / 2].count() << " us";
  // Behind the frame under way, and at most one more that was in turn before it. The last call's arrival may be told
  // after its answer, once the watch is over.
  std::lock_guard lock(calls->mutex);
  ASSERT_LE(calls->handled.size() - calls->arrived.size(), 1u);
  int most = 0, during = 0;
  for (size_t call = 0; call < calls->arrived.size(); ++call) {
    if (calls->handled[call] == 0 || calls->arrived[call] >= kSelections) continue;
    ++during;
    most = std::max(most, calls->handled[call] - calls->arrived[call]);
  }
  EXPECT_GE(during, 50) << "calls handled while the flood was";
  EXPECT_LE(most, 2) << "frames of the flood handled while another caller's call waited in the mailbox (99th "
                     << "percentile " << times[times.size() * 99 / 100].count() << " us)";
}

// Selections whose infos were made to share a hash would each cost the node a comparison with all the others: the
// second of them closes the caller's link, and the node is not asked about it.
TEST_F(Flooded, InfosMadeToShareAHashCloseTheLink) {
  const auto infos = [](int variant) {
    const std::string before = "{\"casUser\":\"user";  // 16 bytes: the blocks begin on a multiple of 8
    return MeetingHashes(before + std::string(16, 'u') + "\"}", before.size(), 1, variant);
  };
  auto hostile = Hostile();
  for (int variant = 0; variant < 2; ++variant) {
    Frame open(FrameKind::Open);
    open.selection = variant + 1;
    ASSERT_EQ(HX::ChannelInfos::FromJSON(infos(variant).c_str(), open.infos), S_OK);
    ASSERT_EQ(open.infos.ToJSON(), infos(variant));
    ASSERT_TRUE(hostile->Write(open));
  }
  if (std::hash<std::string>()(infos(0)) != std::hash<std::string>()(infos(1))) {
    FAIL() << "the standard library hashes bytes otherwise than these infos were made for";
  }
  EXPECT_TRUE(hostile->ReadUntil(FrameKind::Accepted, 1));
  EXPECT_FALSE(hostile->ReadUntil(FrameKind::Accepted, 2)) << "the link closes instead";
  ASSERT_TRUE(server->WaitFor("disconnect"));
  const auto events = server->Events();
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("connect:user", 0) == 0; }),
      1);
}

// A caller that opens a selection it already opened, under other infos, gains nothing by it: the node was asked
// about the infos of the selection's opening, and its calls keep arriving under them, never under infos the node
// was not asked about (which it would refuse).
TEST_F(Flooded, ASelectionOpenedAgainKeepsTheInfosItsNodeAccepted) {
  auto* guarded = Start<ScriptedNode>("Guarded");
  guarded->onConnect = [](const HX::ChannelId&, const HX::ChannelInfos& infos) {
    return infos.CASUser().ToUTF8() == "user1" ? S_OK : E_ABORT;
  };
  guarded->onBinary = [](const HX::Binary&, HX::Channel& channel) {
    return channel.AnswerBinary(Bytes(channel.GetInfos().CASUser().ToUTF8()));
  };
  auto hostile = Hostile("Guarded");
  ASSERT_TRUE(OpenAccepted(*hostile, 1));
  Frame reopen(FrameKind::Open);
  ASSERT_EQ(OpenWithOwnInfos(2, reopen), S_OK);  // infos the node refuses
  reopen.selection = 1;
  ASSERT_TRUE(hostile->Write(reopen));
  Frame send(FrameKind::Send);
  send.selection = 1;
  send.exchange = 1;
  send.payload = Bytes("who");
  ASSERT_TRUE(hostile->Write(send));
  std::vector<std::string> answers;
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::End, 1, &answers));
  EXPECT_EQ(answers, std::vector<std::string>{"user1"});
  EXPECT_EQ(guarded->Count("connect:user2"), 0u) << "the node is asked about infos once, at their selection's opening";
}

// A send of `text` on selection 1 as exchange `exchange`.
Frame SendOnFirst(uint64_t exchange, const char* text) {
  Frame frame(FrameKind::Send);
  frame.selection = 1;
  frame.exchange = exchange;
  frame.payload = Bytes(text);
  return frame;
}

// A caller that sends on a selection it closed: what came before the closing is delivered, what came after it is
// not, and ends at once, also when both arrive while the compute thread is busy and the closing is not handled yet.
TEST_F(Flooded, WhatASelectionSendsAfterItsClosingIsNotDelivered) {
  auto* closing = Start<ScriptedNode>("Closing");
  closing->onBinary = [](const HX::Binary& payload, HX::Channel& channel) {
    // The first call keeps the compute thread until its interruption, which comes behind the closing and the late
    // send: both are then read, and the closing waits for the node.
    if (payload.ToString() == "hold" && !Eventually([&] { return channel.IsInterrupted(); })) return E_FAIL;
    return channel.AnswerBinary(payload);
  };
  auto hostile = Hostile("Closing");
  ASSERT_TRUE(OpenAccepted(*hostile, 1));
  Frame close(FrameKind::Close);
  close.selection = 1;
  Frame interrupt(FrameKind::Interrupt);
  interrupt.exchange = 1;
  ASSERT_TRUE(hostile->Write(SendOnFirst(1, "hold")));
  ASSERT_TRUE(hostile->Write(close));
  ASSERT_TRUE(hostile->Write(SendOnFirst(2, "late")));
  ASSERT_TRUE(hostile->Write(interrupt));
  std::vector<std::string> answers;
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::End, 2, &answers));
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "late"), 0);
  EXPECT_TRUE(closing->WaitFor("binary:hold"));
  EXPECT_EQ(closing->Count("binary:late"), 0u);
  // Once the closing is handled, the selection is gone: a send on it still ends at once.
  ASSERT_TRUE(hostile->Write(SendOnFirst(3, "later")));
  answers.clear();
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::End, 3, &answers));
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "later"), 0);
  EXPECT_EQ(closing->Count("binary:later"), 0u);
}

// A send that names exchange 0 is served; an interruption of 0 that comes once it ended touches no other exchange,
// not even one made in the room that it left.
TEST_F(Flooded, AnInterruptionOfExchangeZeroReachesNoOtherExchange) {
  auto* node = Start<ScriptedNode>("Zero");
  std::vector<HX::Channel> kept;  // the compute thread's only
  std::atomic<int> interrupted{-1};
  node->onBinary = [&](const HX::Binary& payload, HX::Channel& channel) {
    const std::string text = payload.ToString();
    if (text == "keep") kept.push_back(channel);
    if (text != "check") return S_OK;
    interrupted =
        static_cast<int>(std::count_if(kept.begin(), kept.end(), [](HX::Channel& c) { return c.IsInterrupted(); }));
    kept.clear();
    return channel.AnswerBinary(payload);
  };
  auto hostile = Hostile("Zero");
  ASSERT_TRUE(OpenAccepted(*hostile, 1));
  ASSERT_TRUE(hostile->Write(SendOnFirst(0, "zero")));
  ASSERT_TRUE(hostile->Write(SendOnFirst(1, "one")));
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::End, 1));  // exchange 0 is gone by then
  ASSERT_TRUE(hostile->Write(SendOnFirst(2, "keep")));
  ASSERT_TRUE(hostile->Write(SendOnFirst(3, "keep")));
  Frame interrupt(FrameKind::Interrupt);
  interrupt.exchange = 0;
  ASSERT_TRUE(hostile->Write(interrupt));
  ASSERT_TRUE(hostile->Write(SendOnFirst(4, "check")));
  ASSERT_TRUE(hostile->ReadUntil(FrameKind::End, 4));
  EXPECT_EQ(interrupted.load(), 0) << "an exchange that nobody interrupted turned interrupted";
}

/// The processor time that process `pid` has used so far.
std::chrono::milliseconds ProcessorTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int at = 3; at <= 15 && fields >> field; ++at) {
    if (at >= 14) ticks += std::stol(field);  // user and system time
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

/// A serving peer process that may hold at most a given number of descriptors, and a well-behaved caller of it in
/// this process.
class HostilePeers : public ::testing::Test {
 protected:
  void Serve(rlim_t maxDescriptors) {
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{pool_},
                                          std::vector<std::pair<std::string, std::string>>{}, maxDescriptors);
    ASSERT_NO_FATAL_FAILURE(Start("Polite", client));
    ASSERT_TRUE(Eventually([&] { return client->IsPoolSelectable(pool_); }, 10s));
    target = Connected(*client, pool_);
    ASSERT_EQ(client->SendBinaryAndWait(target, Bytes("before")), S_OK);
    std::string folder = std::getenv("HX_RUNTIME_DIR");
    socket = folder + "/" + FileIn(folder, std::to_string(peer_->Pid()) + "-", ".sock");
  }

  /// Launches a node of `pool` into `node`, which stays null when it does not start.
  void Start(const std::string& pool, ScriptedNode*& node) {
    auto owned = std::make_unique<ScriptedNode>(pool, HX::NodeSettings());
    ScriptedNode* launched = owned.get();
    ASSERT_EQ(launcher_.Launch(std::move(owned)), S_OK);
    ASSERT_EQ(launcher_.Unblock(*launched), S_OK);
    node = launched;
  }

  /// A caller that comes after the flood gets through, and the peer ends well.
  void ANewcomerGetsThrough() {
    ScriptedNode* late = nullptr;
    ASSERT_NO_FATAL_FAILURE(Start("Newcomer", late));
    EXPECT_EQ(late->SendBinaryAndWait(Connected(*late, pool_), Bytes("after")), S_OK);
    EXPECT_EQ(peer_->Finish(), 0);
  }

  pid_t PeerPid() const { return peer_->Pid(); }

  const std::string pool_ = "Exhausted" + std::to_string(::getpid());
  std::unique_ptr<PeerProcess> peer_;
  HX::Context context_;
  HX::NodesLauncher launcher_{context_};
  ScriptedNode* client = nullptr;
  HX::NodeId target;
  std::string socket;  // the peer's listening socket
};

// A peer that opens connections and holds them runs a server of few descriptors out of them: the server neither
// spins on the full listener nor loses its established callers, and takes new ones once descriptors come back.
TEST_F(HostilePeers, AServerOutOfDescriptorsRestsAndStillServes) {
  ASSERT_NO_FATAL_FAILURE(Serve(64));
  // Far more connections than the peer has descriptors: it takes what it can, the rest fill its listener's queue.
  std::deque<int> held;
  for (int fd; (fd = ConnectTo(socket, false)) >= 0 && held.size() < 1000;) held.push_back(fd);
  ASSERT_GT(held.size(), 64u);
  // Nothing else happens meanwhile: what the peer uses is what the full listener costs it.
  auto before = ProcessorTime(PeerPid());
  auto start = std::chrono::steady_clock::now();
  Latch().WaitFor([] { return false; }, 1000ms);
  auto used = ProcessorTime(PeerPid()) - before;
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(used, wall / 4) << "the peer used " << used.count() << " ms of processor in " << wall.count() << " ms";
  {
    Probe probe(*client, target);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return std::chrono::steady_clock::now() - start >= 200ms && probe.Calls() >= 20; }));
    EXPECT_EQ(probe.Verdict(), "");
  }
  for (int fd : held) ::close(fd);
  ANewcomerGetsThrough();
}

// A peer that connects and closes again as fast as it can: the server reads the few connections that it takes at a
// time before it takes more, so that it holds about as many descriptors as before, and its callers, old and new,
// keep being answered.
TEST_F(HostilePeers, AConnectAndCloseLoopCostsTheServerFewDescriptors) {
  ASSERT_NO_FATAL_FAILURE(Serve(1024));
  const int before = OpenDescriptors(PeerPid());
  ASSERT_GT(before, 0);
  std::atomic<long> made{0};
  // Stopped and joined however the test ends.
  std::jthread churn([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      int fd = ConnectTo(socket, false);
      if (fd < 0) continue;
      ::close(fd);
      made.fetch_add(1);
    }
  });
  int most = 0;
  {
    Probe probe(*client, target);
    ScriptedNode* during = nullptr;
    ASSERT_NO_FATAL_FAILURE(Start("During", during));
    EXPECT_EQ(during->SendBinaryAndWait(Connected(*during, pool_), Bytes("during")), S_OK);
    for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < 1500ms;) {
      most = std::max(most, OpenDescriptors(PeerPid()));
      std::this_thread::sleep_for(2ms);
    }
    churn.request_stop();
    churn.join();
    EXPECT_EQ(probe.Verdict(), "");
  }
  EXPECT_GT(made.load(), 1000);
  EXPECT_LT(most, before + 128) << "the peer held " << before << " descriptors before the flood";
  ANewcomerGetsThrough();
}

}  // namespace
}  // namespace kernel_test
