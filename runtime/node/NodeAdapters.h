// The kernel nodes behind a ZEM::Node: they forward every kernel callback to the node.
#pragma once

#include <memory>

#include "HX/Node.h"

namespace ZEM {

/// What a kernel node's adapter forwards to: the node behind it, which outlives the adapter's callbacks and is told
/// when the adapter is destroyed.
class NodeAdapterHost {
 public:
  /// Every binary that the kernel delivers, on the compute thread.
  virtual long OnBinary(const HX::Binary& binary, HX::Channel& channel) = 0;
  virtual long OnStarted() = 0;
  virtual void OnStopped() = 0;
  virtual long OnConnect(const HX::ChannelId& peer, const HX::ChannelInfos& infos) = 0;
  virtual long OnDisconnect(const HX::ChannelId& peer) = 0;
  /// Whether a peer may subscribe to the event `name`.
  virtual bool OnSubscribe(const HX::StringView& name) = 0;
  virtual void OnAdapterDestroyed() = 0;

 protected:
  ~NodeAdapterHost() = default;
};

std::unique_ptr<HX::Node> MakeBlockedNodeAdapter(NodeAdapterHost& node, HX::StringView name,
                                                 const HX::NodeSettings* settings);
std::unique_ptr<HX::Node> MakeCallbackNodeAdapter(NodeAdapterHost& node, HX::StringView name,
                                                  const HX::NodeSettings* settings);

}  // namespace ZEM
