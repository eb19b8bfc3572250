#include "runtime/node/NodeAdapters.h"

#include "runtime/call/Guard.h"

namespace ZEM {
namespace {

template <typename Base>
class NodeAdapter final : public Base {
 public:
  NodeAdapter(NodeAdapterHost& node, HX::StringView name, const HX::NodeSettings& settings)
      : Base(name, settings), node_(node) {}
  ~NodeAdapter() override { node_.OnAdapterDestroyed(); }

  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
    return Guarded(this, "Received message handling", [&] { return node_.OnBinary(binary, channel); });
  }
  long OnStarted() override {
    return Guarded(this, "User callback onNodeCreated", [&] { return node_.OnStarted(); });
  }
  void OnStopped() override {
    Guarded(this, "User callback onNodeDeleted", [&] {
      node_.OnStopped();
      return S_OK;
    });
  }
  long OnConnect(const HX::ChannelId& peer, const HX::ChannelInfos& infos) override {
    return Guarded(
        this, "Connection hook", [&] { return node_.OnConnect(peer, infos); }, E_ABORT);
  }
  long OnDisconnect(const HX::ChannelId& peer) override {
    return Guarded(this, "Disconnection hook", [&] { return node_.OnDisconnect(peer); });
  }
  bool OnSubscribe(const HX::StringView& event) override {
    return Guarded(this, "Subscription check", [&] { return node_.OnSubscribe(event) ? S_OK : E_FAIL; }) == S_OK;
  }

 private:
  NodeAdapterHost& node_;
};

template <typename Base>
std::unique_ptr<HX::Node> Make(NodeAdapterHost& node, HX::StringView name, const HX::NodeSettings* settings) {
  return std::make_unique<NodeAdapter<Base>>(node, name, settings ? *settings : HX::NodeSettings());
}

}  // namespace

std::unique_ptr<HX::Node> MakeBlockedNodeAdapter(NodeAdapterHost& node, HX::StringView name,
                                                 const HX::NodeSettings* settings) {
  return Make<HX::BlockedNode>(node, name, settings);
}

std::unique_ptr<HX::Node> MakeCallbackNodeAdapter(NodeAdapterHost& node, HX::StringView name,
                                                  const HX::NodeSettings* settings) {
  return Make<HX::CallbackNode>(node, name, settings);
}

}  // namespace ZEM
