// ZEM::PoolImpl: a pool's definition and the nodes that this process created for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VEL/Mutex.h"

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
class NodeImpl;

class PoolImpl {
 public:
  PoolImpl(Commands& owner, DeclarativePoolDefinition* definition, std::string name);
  ~PoolImpl();

  /// Null when the pool's description fails its check. An ordinary node has started (or timed out) on return.
  Node* CreateNode(bool callbackNode, const HX::NodeSettings* settings, void* data);
  long ImportDeclarativePool(const std::string& name);

  const std::string& GetName() const { return name_; }
  bool IsRecordable() const;
  DeclarativePoolDefinition* GetDefinition() const { return definition_; }
  Commands& GetOwner() const { return owner_; }

  long OnNodeCreated(Node& node, Arguments& arguments);
  long OnNodeDeleted(Node& node, Arguments& arguments);
  long OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos);
  long OnDisconnect(Node& node, const HX::ChannelId& peer);

 private:
  Commands& owner_;
  DeclarativePoolDefinition* definition_;  // owned by the repository; null when it could not be read
  std::string name_;
  VELMutex mutex_;                                // serialises node creation
  std::vector<std::unique_ptr<NodeImpl>> nodes_;  // guarded by mutex_; only ever grows
};

}  // namespace ZEM
