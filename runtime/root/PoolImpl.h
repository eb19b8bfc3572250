// ZEM::PoolImpl: a pool's definition and the nodes that this process created for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VEL/Mutex.h"
#include "runtime/node/NodeHost.h"
#include "runtime/node/OwnedNode.h"

namespace HX {
class ChannelId;
class ChannelInfos;
class NodeSettings;
}  // namespace HX

namespace ZEM {

class Arguments;
class Commands;
class DeclarativePoolDefinition;
class Node;

/// The host of its nodes: what they need of their pool and of the root, which outlive them.
class PoolImpl final : public NodeHost {
 public:
  PoolImpl(Commands& owner, DeclarativePoolDefinition* definition, std::string name);
  ~PoolImpl();
  PoolImpl(const PoolImpl&) = delete;
  PoolImpl& operator=(const PoolImpl&) = delete;

  /// Null when the pool's description fails its check. An ordinary node has started (or timed out) on return.
  Node* CreateNode(bool callbackNode, const HX::NodeSettings* settings, void* data);
  long ImportDeclarativePool(const std::string& name);

  const std::string& GetName() const { return name_; }
  bool IsRecordable() const;
  DeclarativePoolDefinition* GetDefinition() const { return definition_; }
  Commands& GetOwner() const { return owner_; }

  // NodeHost.
  Commands& GetRoot() const override { return owner_; }
  const HX::Context& GetContext() const override;
  Types& GetTypes() const override;
  DeclarativeRepository& GetRepository() const override;
  CallProfiler* GetProfiler() const override;
  Response& GetDefaultResponse() override;
  const std::string& GetPoolName() const override { return name_; }
  DeclarativePoolDefinition* GetPoolDefinition() const override { return definition_; }
  long Launch(std::unique_ptr<HX::Node> adapter) override;
  long UnblockNode(HX::Node& kernel) override;
  long OnNodeCreated(Node& node) override;
  long OnNodeDeleted(Node& node) override;
  long OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) override;
  long OnDisconnect(Node& node, const HX::ChannelId& peer) override;

 private:
  Commands& owner_;
  DeclarativePoolDefinition* definition_;  // owned by the repository; null when it could not be read
  std::string name_;
  VELMutex mutex_;                // serialises node creation
  std::vector<OwnedNode> nodes_;  // guarded by mutex_; only ever grows
};

}  // namespace ZEM
