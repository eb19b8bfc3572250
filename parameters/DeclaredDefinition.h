// What a parameter set needs of a declared definition: its properties, their forms and their default values.
// The definitions room implements these two interfaces (its parameters definitions and property definitions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "HX/StringView.h"

namespace ZEM {

class DeclaredDefinition;
class Parameters;

/// The form of a declared payload or property, one bit each so that a set of accepted forms is a mask.
using PropertyKind = uint32_t;
namespace PropertyKinds {
inline constexpr PropertyKind Empty = 1;          // no property allowed
inline constexpr PropertyKind Untyped = 2;        // "Parameters": any property accepted
inline constexpr PropertyKind Basic = 4;          // a value type
inline constexpr PropertyKind Inline = 8;         // an inline list of properties
inline constexpr PropertyKind File = 16;          // a parameters file
inline constexpr PropertyKind DeclaredType = 32;  // a declared type
}  // namespace PropertyKinds

/// One declared property. Read-only once built, so any number of threads may use it.
class DeclaredProperty {
 public:
  virtual ~DeclaredProperty() = default;

  virtual const std::string& GetLabel() const = 0;
  virtual PropertyKind GetKind() const = 0;
  /// A value type name (kind Basic), a declared type name (DeclaredType), "Parameters" (Untyped, Inline) or the
  /// parameters file's name (File); never ends in "[]": an array is told by `IsArray`.
  virtual const std::string& GetTypeName() const = 0;
  virtual bool IsArray() const = 0;
  /// The type name followed by "[]" for an array.
  virtual std::string GetFullTypeName() const = 0;
  /// The nested definition of an Inline or File property; null for the other kinds. Shared, so that a set linked
  /// to it keeps it alive however long the set lives.
  virtual std::shared_ptr<const DeclaredDefinition> GetNestedDefinition() const = 0;
  /// The set that holds this property's default value under its label; null when there is none. It lives as long
  /// as the definition that lists this property.
  virtual const Parameters* GetDefaultValue() const = 0;
};

/// A declared shape of a parameter set: its properties in declaration order. A set links to one through a
/// `std::shared_ptr`, so a definition that its registry drops (a type uploaded again, a function unloaded) lives on
/// until the last set linked to it goes. Read-only once built.
class DeclaredDefinition {
 public:
  virtual ~DeclaredDefinition() = default;

  /// The property of that label, or null. An implementation may override it with a covariant return type.
  virtual const DeclaredProperty* FindProperty(HX::StringView label) const = 0;
  /// Properties in declaration order.
  virtual size_t GetPropertyCount() const = 0;
  virtual const DeclaredProperty& GetPropertyAt(size_t index) const = 0;
  /// Any property accepted, none examined (kind Untyped).
  virtual bool IsUntyped() const = 0;
};

}  // namespace ZEM
