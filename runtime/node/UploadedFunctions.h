// ZEM::UploadedFunctions: the functions uploaded to one node at run time, served before the pool's own.
#pragma once

#include <memory>
#include <string>

#include "ZEM/Export.h"

namespace ZEM {

class CallableId;
class DeclarativeRepository;
class ErrorCollector;
class NodeCallableTables;
class Parameters;

/// Held by the node; it keeps references to the node's callable table (which holds the uploads, compute thread
/// only), the root object's repository and the pool's name, all of which outlive it.
class ZEM_INTERNAL UploadedFunctions {
 public:
  UploadedFunctions(NodeCallableTables& tables, DeclarativeRepository& repository, const std::string& poolName)
      : tables_(tables), repository_(repository), poolName_(poolName) {}

  /// Builds a function from `upload` and serves it on this node before the pool's own of the same id. With `id`
  /// set, its name and version replace those of the upload; without, it receives the new function's id.
  long Upload(ErrorCollector& errors, const Parameters& upload, std::unique_ptr<CallableId>& id);
  long Remove(ErrorCollector& errors, const std::string& name, int version);

 private:
  NodeCallableTables& tables_;
  DeclarativeRepository& repository_;
  const std::string& poolName_;
};

}  // namespace ZEM
