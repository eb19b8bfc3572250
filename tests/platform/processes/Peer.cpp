// A node host run by the tests as a process of its own:
//   hx_test_peer [--id <identifier>] [--hold] [--stall <ms>] <pool to serve> [<pool to call>]
// It answers "<label>:<what it got>", where the label is its identifier or "peer". It keeps the exchange of "hang"
// open forever (of everything, with --hold); answers "until-interrupted" with "waiting", and once the caller
// interrupts it with "interrupted", staying busy meanwhile; emits the event <name> for "emit:<name>"; sends "relayed"
// to the node whose id follows "relay:" and answers with that node's answer. It sends "from-peer" once to a node of the
// pool to call, and stops when its standard input closes. With --stall, it reaches other processes only through the
// sockets, and a write that a peer takes no byte of for that long closes its connection.
//   hx_test_peer --end-on-its-own <pool>
// Its node lets go of its launcher on its own compute thread, in a callback that returns only once the process's
// exit destroys the statics; then the node must touch nothing more: it exits with 9 if its stopped callback runs.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HX/Halvex.h"
#include "platform/kernel/SocketTransport.h"

namespace {

// Passes the third node's answer back on the relay's own exchange.
class Forward : public HX::Results {
 public:
  Forward(HX::Node& node, HX::Channel back) : HX::Results(node), back_(std::move(back)) {}
  long OnBinary(const HX::Binary& binary, HX::Channel&) override { return back_.AnswerBinary(binary); }

 private:
  HX::Channel back_;
};

class PeerNode : public HX::BlockedNode {
 public:
  PeerNode(const std::string& pool, const std::string& identifier, bool hold)
      : HX::BlockedNode(HX::StringView(pool), HX::NodeSettings(HX::StringView(identifier))),
        label_(identifier.empty() ? "peer" : identifier),
        hold_(hold) {}

  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
    const std::string text = binary.ToString();
    if (hold_ || text == "hang") {
      std::lock_guard lock(mutex_);
      kept_.push_back(channel);
      return S_OK;
    }
    if (text == "until-interrupted") {
      channel.AnswerBinary(Text("waiting"));
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!channel.IsInterrupted() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      return channel.AnswerBinary(Text(channel.IsInterrupted() ? "interrupted" : "not interrupted"));
    }
    if (text.rfind("emit:", 0) == 0) {
      const std::string event = text.substr(5);
      if (FAILED(EmitBinary(HX::Message(HX::StringView(event)), Text("event:" + event)))) return E_FAIL;
      return channel.AnswerBinary(Text("emitted"));
    }
    if (text.rfind("relay:", 0) == 0) {
      HX::BinaryReader reader(binary);
      HX::NodeId third;
      if (FAILED(reader.Skip(6)) || FAILED(reader.ReadNodeId(*this, third))) {
        return channel.AnswerBinary(Text("unreadable id"));
      }
      thirds_.push_back(third);
      HX::Multiplexer relay(std::make_unique<Forward>(*this, channel));
      return relay.SendBinary(third, Text("relayed"));
    }
    return channel.AnswerBinary(Text(label_ + ":" + text));
  }

 private:
  static HX::Binary Text(const std::string& text) { return HX::Binary(std::string_view(text)); }

  const std::string label_;
  const bool hold_;
  std::mutex mutex_;
  std::vector<HX::Channel> kept_;   // guarded by mutex_
  std::vector<HX::NodeId> thirds_;  // compute thread only
};

// What the exit of a process whose node ended on its own shows. Never destroyed: the node's thread may use it
// during the exit.
struct ExitState {
  std::mutex mutex;
  std::condition_variable changed;
  bool letGo = false;       // guarded by mutex: the launcher was destroyed on the node's thread
  bool destroying = false;  // guarded by mutex: the exit destroys the statics
  bool stopped = false;     // guarded by mutex: the node's stopped callback ran
  bool unwatched = false;   // guarded by mutex: the exit is not checked

  static ExitState& Get() {
    static ExitState* state = new ExitState();
    return *state;
  }
  void Set(bool ExitState::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
  bool WaitFor(bool ExitState::*flag, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return this->*flag; });
  }
};

// Made before main, so destroyed after every exit handler registered later, the kernel's among them.
struct ExitWatch {
  ExitWatch() { ExitState::Get(); }
  ~ExitWatch() {
    auto& state = ExitState::Get();
    if (state.WaitFor(&ExitState::unwatched, std::chrono::milliseconds(0))) return;
    state.Set(&ExitState::destroying);
    if (state.WaitFor(&ExitState::stopped, std::chrono::milliseconds(1000))) ::_exit(9);
  }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
} exitWatch;

class EndingNode : public HX::BlockedNode {
 public:
  using HX::BlockedNode::BlockedNode;
  void OnStopped() override { ExitState::Get().Set(&ExitState::stopped); }
};

// A started node of `Kind` for `pool` on a launcher of its own, which a task of the node may let go of; no node when
// it could not start.
template <class Kind>
struct Alone {
  std::shared_ptr<std::unique_ptr<HX::NodesLauncher>> launcher =
      std::make_shared<std::unique_ptr<HX::NodesLauncher>>(std::make_unique<HX::NodesLauncher>());
  Kind* node = nullptr;

  explicit Alone(const char* pool) {
    auto owned = std::make_unique<Kind>(pool);
    Kind* started = owned.get();
    if ((*launcher)->Launch(std::move(owned)) == S_OK && (*launcher)->Unblock(*started) == S_OK) node = started;
  }
};

int EndOnItsOwn(const char* pool) {
  Alone<EndingNode> alone(pool);
  auto [launcher, node] = alone;
  if (!node) return 3;
  auto& state = ExitState::Get();
  node->Post([launcher, &state] {
    launcher->reset();
    state.Set(&ExitState::letGo);
    state.WaitFor(&ExitState::destroying, std::chrono::milliseconds(10000));
  });
  return state.WaitFor(&ExitState::letGo, std::chrono::milliseconds(10000)) ? 0 : 8;
}

// A node that ends on its own whose stopped callback takes its time (10 s): the process returns from main as soon as
// the launcher is let go, while that callback runs.
class SlowStoppingNode : public HX::BlockedNode {
 public:
  using HX::BlockedNode::BlockedNode;
  void OnStopped() override {
    ExitState::Get().Set(&ExitState::stopped);
    std::unique_lock lock(mutex_);
    never_.wait_for(lock, std::chrono::seconds(10));
  }

 private:
  std::mutex mutex_;
  std::condition_variable never_;
};

int EndOnItsOwnSlowly(const char* pool) {
  Alone<SlowStoppingNode> alone(pool);
  auto [launcher, node] = alone;
  if (!node) return 3;
  auto& state = ExitState::Get();
  node->Post([launcher] { launcher->reset(); });
  if (!state.WaitFor(&ExitState::stopped, std::chrono::milliseconds(10000))) return 8;
  state.Set(&ExitState::unwatched);  // ExitWatch's check is for the other mode
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--end-on-its-own") == 0) return EndOnItsOwn(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--end-on-its-own-slowly") == 0) return EndOnItsOwnSlowly(argv[2]);
  std::string identifier;
  bool hold = false;
  long stall = 0;
  int at = 1;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    if (std::strcmp(argv[at], "--hold") == 0) {
      hold = true;
    } else if (std::strcmp(argv[at], "--id") == 0 && at + 1 < argc) {
      identifier = argv[++at];
    } else if (std::strcmp(argv[at], "--stall") == 0 && at + 1 < argc) {
      stall = std::strtol(argv[++at], nullptr, 10);
    } else {
      return 2;
    }
  }
  if (at >= argc) return 2;
  HX::Context context;
  if (stall > 0) {
    HX::kernel::SocketLimits limits;
    limits.stalled = std::chrono::milliseconds(stall);
    std::string error;
    auto transport = HX::kernel::SocketTransport(HX::kernel::RuntimeFolder(error), error, limits);
    if (!transport) return 6;
    context = HX::kernel::ContextOver(transport);
  }
  HX::NodesLauncher launcher(context);
  auto owned = std::make_unique<PeerNode>(argv[at], identifier, hold);
  PeerNode* node = owned.get();
  if (launcher.Launch(std::move(owned)) != S_OK || launcher.Unblock(*node) != S_OK) return 3;
  HX::NodePool pool;  // kept until the end: the selection lives as long as they do
  HX::NodeId target;
  if (at + 1 < argc) {
    if (node->Connect(HX::StringView(argv[at + 1]), pool) != S_OK) return 4;
    if (pool.Select(target, HX::Criterion::Timeout(10)) != S_OK) return 5;
    if (node->SendBinary(target, HX::Binary(std::string_view("from-peer"))) != S_OK) return 7;
  }
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  node->Stop();
  return 0;
}
