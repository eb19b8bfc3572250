// A node host run by the tests as a process of its own: hx_test_peer <pool to serve> [<pool to call>].
// It answers "peer:<what it got>", keeps the exchange of "hang" open forever, sends "from-peer" once to a node of
// the pool to call, and stops when its standard input closes.
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HX/Halvex.h"

namespace {

class PeerNode : public HX::BlockedNode {
 public:
  using HX::BlockedNode::BlockedNode;
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
    if (binary.ToString() == "hang") {
      std::lock_guard lock(mutex_);
      kept_.push_back(channel);
      return S_OK;
    }
    return channel.AnswerBinary(HX::Binary(std::string_view("peer:" + binary.ToString())));
  }

 private:
  std::mutex mutex_;
  std::vector<HX::Channel> kept_;  // guarded by mutex_
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HX::Context context;
  HX::NodesLauncher launcher(context);
  auto owned = std::make_unique<PeerNode>(HX::StringView(argv[1]));
  PeerNode* node = owned.get();
  if (launcher.Launch(std::move(owned)) != S_OK || launcher.Unblock(*node) != S_OK) return 3;
  HX::NodePool pool;  // kept until the end: the selection lives as long as they do
  HX::NodeId target;
  if (argc > 2) {
    if (node->Connect(HX::StringView(argv[2]), pool) != S_OK) return 4;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.Select(target) != S_OK) {
      if (std::chrono::steady_clock::now() > deadline) return 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (target.GetStatus() != HX::connected) {
      if (std::chrono::steady_clock::now() > deadline) return 6;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (node->SendBinary(target, HX::Binary(std::string_view("from-peer"))) != S_OK) return 7;
  }
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  node->Stop();
  return 0;
}
