// ZEM::NodeHost: what a node needs of the pool that created it and of the root above that pool.
#pragma once

#include <memory>
#include <string>

namespace HX {
class ChannelId;
class ChannelInfos;
class Context;
class Node;
}  // namespace HX

namespace ZEM {

class CallProfiler;
class Commands;
class DeclarativePoolDefinition;
class DeclarativeRepository;
class Node;
class Response;
class Types;

/// Filled by the pool (in runtime/root/); it outlives each of its nodes.
class NodeHost {
 public:
  /// The root, as the command factories are given it.
  virtual Commands& GetRoot() const = 0;
  virtual const HX::Context& GetContext() const = 0;
  virtual Types& GetTypes() const = 0;
  virtual DeclarativeRepository& GetRepository() const = 0;
  /// Null while profiling is off.
  virtual CallProfiler* GetProfiler() const = 0;
  virtual Response& GetDefaultResponse() = 0;
  virtual const std::string& GetPoolName() const = 0;
  /// Null when the pool's definition could not be read.
  virtual DeclarativePoolDefinition* GetPoolDefinition() const = 0;

  /// Launches the node's kernel adapter; its raw pointer stays valid while the launcher lives. E_FAIL when refused
  /// (the adapter is destroyed then).
  virtual long Launch(std::unique_ptr<HX::Node> adapter) = 0;
  virtual long UnblockNode(HX::Node& kernel) = 0;

  // The pool's callbacks of one of its nodes, on that node's compute thread.
  virtual long OnNodeCreated(Node& node) = 0;
  virtual long OnNodeDeleted(Node& node) = 0;
  virtual long OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) = 0;
  virtual long OnDisconnect(Node& node, const HX::ChannelId& peer) = 0;

 protected:
  ~NodeHost() = default;
};

}  // namespace ZEM
