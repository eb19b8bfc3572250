// The state behind HX::NodePool.
#pragma once

#include <memory>
#include <string>

namespace HX::kernel {

class NodeCore;

/// A node's connection to a pool.
class PoolConnection {
 public:
  PoolConnection(std::weak_ptr<NodeCore> core, std::string pool) : core_(std::move(core)), pool_(std::move(pool)) {}
  std::shared_ptr<NodeCore> Core() const { return core_.lock(); }
  const std::string& Pool() const { return pool_; }

 private:
  std::weak_ptr<NodeCore> core_;
  std::string pool_;
};

}  // namespace HX::kernel
