// ZEM::DefinitionLookup: what a declared type asks of the registry that holds it. The registry (ZEM::TypesImpl)
// implements it, so that a type and its library call into no module above them.
#pragma once

#include <memory>
#include <string>

#include "parameters/TypeRegistry.h"

namespace ZEM {

class DeclarativeTypeDefinition;
class ErrorCollector;
class ParametersDefinition;
class Types;

class DefinitionLookup : public TypeRegistry {
 public:
  /// The handle that the functions of a type library receive.
  virtual Types* GetTypes() const = 0;
  /// The declared type of that name, loaded when needed; null, with the reasons in `errors`, when there is none.
  virtual DeclarativeTypeDefinition* GetDeclarativeType(ErrorCollector& errors, const std::string& name,
                                                        bool exact) = 0;

  // What the property readers and checks ask of it.
  /// Loads the declared type of that name when needed; false, with the reasons in `errors`, when there is none.
  virtual bool EnsureTypeLoaded(ErrorCollector& errors, const std::string& name, bool exact) = 0;
  /// The definition of the declared type of that name, loaded when needed; null when there is none.
  virtual std::shared_ptr<ParametersDefinition> GetDeclarativeTypeDefinition(ErrorCollector& errors,
                                                                             const std::string& name, bool exact) = 0;
  /// The definition of a declared type already loaded, or null; loads nothing.
  virtual ParametersDefinition* FindDeclarativeTypeDefinition(const std::string& name, bool exact) const = 0;
  /// The definition of the parameters file at `relativePath`, loaded when needed, with the file's name in `name`;
  /// null, `name` unchanged, when there is none.
  virtual std::shared_ptr<ParametersDefinition> GetParametersFileDefinition(ErrorCollector& errors,
                                                                            const std::string& relativePath,
                                                                            std::string& name) = 0;
};

}  // namespace ZEM
