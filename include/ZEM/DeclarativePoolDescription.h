// ZEM::DeclarativePoolDescription: the checked summary of a pool, built before each node of the pool is created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZEM/Export.h"

namespace HX {
class Context;
}

namespace ZEM {

/// A pool and the pools it imports, as values: its name, whether it has a pool library and whether that library
/// loaded, and how many callables it defines itself (imported ones are not counted). It stays valid after the
/// pool's definition changes. The descriptions of imported pools have no imports of their own.
class ZEM_API DeclarativePoolDescription {
 public:
  DeclarativePoolDescription(const std::string& name, bool hasLibrary, bool libraryLoaded, uint64_t callableCount,
                             const std::vector<DeclarativePoolDescription>& imports);
  DeclarativePoolDescription(const DeclarativePoolDescription& other);
  DeclarativePoolDescription& operator=(const DeclarativePoolDescription& other);
  ~DeclarativePoolDescription();

  /// False, after publishing the reason on `context`, when the pool's own library failed to load: no node of the
  /// pool may be created then. The libraries of imported pools play no part.
  bool CheckErrors(const HX::Context& context) const;

  const std::string& GetName() const { return name_; }
  bool HasLibrary() const { return hasLibrary_; }
  bool IsLibraryLoaded() const { return libraryLoaded_; }
  uint64_t GetCallableCount() const { return callableCount_; }
  const std::vector<DeclarativePoolDescription>& GetImports() const { return imports_; }

 private:
  std::string name_;
  bool hasLibrary_;
  bool libraryLoaded_;
  uint64_t callableCount_;
  std::vector<DeclarativePoolDescription> imports_;
};

}  // namespace ZEM
