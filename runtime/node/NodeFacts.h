// What every piece of a node asks of it first.
#pragma once

#include <string>

#include "ZEM/Export.h"

namespace HX {
class Node;
}

namespace ZEM {

class Types;

/// The node's kernel node, types and pool name, as each of its pieces' hosts offers them. The node implements it.
class ZEM_INTERNAL NodeFacts {
 public:
  /// The kernel node; null before the node started and after it stopped.
  virtual HX::Node* GetKernelNode() const = 0;
  virtual Types& GetTypes() const = 0;
  virtual const std::string& GetPoolName() const = 0;

 protected:
  ~NodeFacts() = default;
};

}  // namespace ZEM
