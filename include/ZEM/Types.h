// ZEM::Types: the registry of the named object types that parameter sets carry.
#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>

#include "ZEM/Export.h"

class VELUnicodeString;
namespace HX {
class Context;
}

namespace ZEM {

class Parameters;
class TypesImpl;

/// A registry of types, known by name:
/// - native types: a C++ type declared with a function that writes a value into a parameter set and one that builds
///   a new value from a parameter set;
/// - declared types: record types described by JSON files under the installation roots (the folders listed in the
///   roots text, separated by ":"), loaded on first use, possibly with a type library that declares native types.
/// Every registry knows the native type "Parameters". Every parameter set refers to one registry, which must outlive
/// it. Safe on any thread. Errors found outside any call are kept and logged later on a node or on the context.
class ZEM_API Types {
 public:
  /// A registry whose roots come from the environment variable VELInstallPath.
  explicit Types(const HX::Context& context);
  /// A registry on the same roots as `other`, with tables of its own.
  Types(const HX::Context& context, const Types& other);
  /// A registry on the roots `installPath`; an empty text falls back on VELInstallPath.
  Types(const HX::Context& context, const VELUnicodeString& installPath);
  ~Types();
  Types(const Types&) = delete;
  Types& operator=(const Types&) = delete;

  /// Declares the native type `name` for values of type T: `serialize` writes a value into a parameter set,
  /// `unserialize` builds a new value (owned by the caller) from one. E_FAIL when the name is already declared
  /// (the first declaration stays) or a function is null.
  template <class T>
  long DeclareType(const VELUnicodeString& name, long (*serialize)(Parameters& target, const T& value),
                   T* (*unserialize)(const Parameters& source)) {
    return DeclareTypePrivate(name, std::type_index(typeid(T)), reinterpret_cast<void*>(serialize),
                              reinterpret_cast<void*>(unserialize));
  }

  /// The registry's body; the system's own code reaches it through here.
  TypesImpl& GetImpl() const { return *impl_; }

 private:
  friend class Parameters;
  friend class TypesImpl;

  long DeclareTypePrivate(const VELUnicodeString& name, const std::type_index& type, void* serialize,
                          void* unserialize);
  void* GetSerializeFunction(const VELUnicodeString& name, const std::type_index& type) const;
  void* GetUnserializeFunction(const Parameters& value, const VELUnicodeString& name,
                               const std::type_index& type) const;
  void PublishError(const VELUnicodeString& message) const;

  std::unique_ptr<TypesImpl> impl_;  // as wide as a pointer: plug-ins built against earlier headers rely on the layout
};

}  // namespace ZEM
