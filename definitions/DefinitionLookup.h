// ZEM::DefinitionLookup: what a declared type asks of the registry that holds it. The registry (ZEM::TypesImpl)
// implements it, so that a type and its library call into no module above them.
#pragma once

#include <string>

#include "parameters/TypeRegistry.h"

namespace ZEM {

class DeclarativeTypeDefinition;
class ErrorCollector;
class Types;

class DefinitionLookup : public TypeRegistry {
 public:
  /// The handle that the functions of a type library receive.
  virtual Types* GetTypes() const = 0;
  /// The declared type of that name, loaded when needed; null, with the reasons in `errors`, when there is none.
  virtual DeclarativeTypeDefinition* GetDeclarativeType(ErrorCollector& errors, const std::string& name,
                                                        bool exact) = 0;
};

}  // namespace ZEM
