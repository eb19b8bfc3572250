// What a parameter set needs of its type registry. The definitions room implements it (ZEM::TypesImpl derives from
// ZEM::TypeRegistry) and defines the constructors of ZEM::Parameters that take a ZEM::Types or a ZEM::TypesImpl,
// each as `Parameters(ParametersImpl::MakeHandle(registry))`.
#pragma once

#include <memory>
#include <string>
#include <typeindex>

#include "parameters/DeclaredDefinition.h"

class VELUnicodeString;

namespace ZEM {

class ErrorCollector;
class Parameters;

/// A registry of declared and native types, shared by every set bound to it and used from any thread; it outlives
/// those sets. Every operation is safe to call concurrently.
class TypeRegistry {
 public:
  virtual ~TypeRegistry() = default;

  /// Checks `set` strictly against the declared type `typeName` (loading it when needed) and returns that result;
  /// a successful check links the set to the type's definition (`ParametersImpl::LinkDeclaredDefinition`). A
  /// registered native type ("Parameters") gives S_OK unchecked; an unknown type adds "Cannot check Parameters
  /// consistency, no declarative type for type: " + typeName and gives E_FAIL. Nested checks stop at
  /// `HX::kNestingLimit` levels.
  virtual long CheckParametersConsistency(ErrorCollector& errors, const Parameters& set,
                                          const std::string& typeName) const = 0;

  /// Makes sure the declared type is loaded before a checked write: nothing for "Parameters" or a loaded type;
  /// otherwise loads it and links its translatable type, both under the registry's declarative lock, and publishes
  /// the load's errors. Never fails: the write goes on either way.
  virtual void LoadDeclaredType(const std::string& typeName) const = 0;

  /// The definition of an already loaded declared type of exactly that name; null when none is loaded (nothing is
  /// loaded here).
  virtual std::shared_ptr<const DeclaredDefinition> FindDeclaredTypeDefinition(const std::string& typeName) const = 0;

  /// Appends the text to the registry's error publisher, published later on a node or on the context; the pending
  /// list is bounded (past the bound it is flushed on the context, so nothing is lost). Returns E_FAIL.
  virtual long PublishError(const std::string& text) const = 0;

  /// Logs the text at once as an error on the registry's kernel context.
  virtual void LogError(const std::string& text) const = 0;

  /// The serialise function registered for (`type`, `nativeType`), declaring the type's library types first; null,
  /// publishing why, when there is none.
  virtual void* GetSerializeFunction(const VELUnicodeString& type, const std::type_index& nativeType) const = 0;
  /// The function that builds a `nativeType` from `object` after checking its object type against `type`; null,
  /// publishing why, when refused.
  virtual void* GetUnserializeFunction(const Parameters& object, const VELUnicodeString& type,
                                       const std::type_index& nativeType) const = 0;
};

}  // namespace ZEM
