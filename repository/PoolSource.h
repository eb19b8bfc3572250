// What a pool definition, its file reader and the resolution of its imports ask of the repository that holds the
// pools; the repository implements it.
#pragma once

#include "ZEM/Export.h"

#include <string>
#include <vector>

#include "definitions/DefinitionSource.h"

namespace ZEM {

class Arguments;
class DeclarativePoolDefinition;
class ErrorCollector;

class ZEM_INTERNAL PoolSource : public DefinitionSource {
 public:
  /// The pool's definition, read on first use; never null (a pool deployed nowhere gets the default definition).
  virtual DeclarativePoolDefinition* LoadPool(ErrorCollector& errors, const std::string& name) = 0;
  /// The pool's definition if it has been read; null otherwise.
  virtual DeclarativePoolDefinition* FindLoadedPool(const std::string& name) const = 0;
  /// The installation roots, the first hiding later ones.
  virtual const std::vector<std::string>& GetRoots() const = 0;
  /// What the pool libraries receive.
  virtual Arguments& GetArguments() = 0;
  /// Whether pools read from files or bundles load no library.
  virtual bool IsDescriptionOnly() const = 0;
};

}  // namespace ZEM
