// A node host run by the tests as a process of its own:
//   hx_test_peer [--id <identifier>] [--hold] [--stall <ms>] <pool to serve> [<pool to call>]
// It answers "<label>:<what it got>", where the label is its identifier or "peer". It keeps the exchange of "hang"
// open forever (of everything, with --hold); answers "until-interrupted" with "waiting", and once the caller
// interrupts it with "interrupted", staying busy meanwhile; emits the event <name> for "emit:<name>"; sends "relayed"
// to the node whose id follows "relay:" and answers with that node's answer. It sends "from-peer" once to a node of the
// pool to call, and stops when its standard input closes. With --stall, it reaches other processes only through the
// sockets, and a write that a peer takes no byte of for that long closes its connection.
#include <unistd.h>

#include <chrono>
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

}  // namespace

int main(int argc, char** argv) {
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
