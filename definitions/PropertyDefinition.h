// ZEM::PropertyDefinition: one declared property of a parameter set, with its value check and written forms.
#pragma once

#include "ZEM/Export.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VEL/UnicodeString.h"
#include "parameters/DeclaredDefinition.h"

namespace JSON {
class JOStream;
}

namespace ZEM {

class DefinitionLookup;
class ErrorCollector;
class Parameters;
class ParametersDefinition;
class Types;

class ZEM_INTERNAL PropertyDefinition : public DeclaredProperty {
 public:
  /// For kinds 2, 4 and 32 a `typeName` ending in "[]" loses it and sets `isArray`. A non-empty default is copied
  /// and makes the property optional.
  PropertyDefinition(const Types* types, PropertyKind kind, std::string label, std::string typeName, std::string desc,
                     std::shared_ptr<ParametersDefinition> definition, bool isArray, bool optional,
                     const Parameters* defaultValue);
  /// Deep: an inline definition is copied, a file's definition shared.
  PropertyDefinition(const PropertyDefinition& other);
  PropertyDefinition& operator=(const PropertyDefinition&) = delete;
  ~PropertyDefinition() override;

  const std::string& GetLabel() const override { return label_; }
  const std::string& GetDesc() const { return desc_; }
  const std::string& GetTypeName() const override { return typeName_; }
  /// The type name, with "[]" behind it for an array (and a non-empty name).
  std::string GetFullTypeName() const override;
  std::shared_ptr<const DeclaredDefinition> GetNestedDefinition() const override;
  ParametersDefinition* GetDefinition() const { return definition_.get(); }
  const std::shared_ptr<ParametersDefinition>& GetSharedDefinition() const { return definition_; }
  const Parameters* GetDefaultValue() const override { return defaultValue_.get(); }
  bool HasDefaultValue() const;
  PropertyKind GetKind() const override { return kind_; }
  bool IsArray() const override { return isArray_; }
  bool IsOptional() const { return optional_; }
  bool IsBasicKind() const { return kind_ == PropertyKinds::Basic; }
  bool IsInlineKind() const { return kind_ == PropertyKinds::Inline; }
  bool IsFileKind() const { return kind_ == PropertyKinds::File; }
  bool IsTypeKind() const { return kind_ == PropertyKinds::DeclaredType; }
  bool IsParametersType() const;
  uint64_t GetByteLimit() const { return byteLimit_; }
  uint64_t GetCharLimit() const { return charLimit_; }
  const std::vector<VELUnicodeString>& GetEnum() const { return enumValues_; }

  void SetByteLimit(uint64_t limit) { byteLimit_ = limit; }
  void SetCharLimit(uint64_t limit) { charLimit_ = limit; }
  void SetEnum(std::vector<VELUnicodeString>&& values) { enumValues_ = std::move(values); }
  /// S_FALSE, nothing changed, for an empty set; else the default is replaced and the property made optional.
  long SetDefaultValue(const Parameters& value);

  /// Checks the value stored under this property's label in `set`. S_OK, or E_FAIL with a text in `errors`.
  /// `depth` counts the nested sets above, bounded by the nesting limit.
  long CheckValue(ErrorCollector& errors, const Parameters& set, bool checkMandatory, int depth) const;

  long ToJSON(JSON::JOStream& out) const;
  long ToParameters(const Types& types, Parameters& out) const;
  static std::unique_ptr<PropertyDefinition> FromParameters(const Types& types, ErrorCollector& errors,
                                                            const Parameters& form, bool checkLabels, int depth = 0);
  /// The same, resolving the declared types and parameters files it names through `lookup`.
  static std::unique_ptr<PropertyDefinition> FromParameters(DefinitionLookup& lookup, ErrorCollector& errors,
                                                            const Parameters& form, bool checkLabels, int depth = 0);
  /// A default given as a JSON number array, written under `key` into `target`.
  long WriteDefaultNumberArray(Parameters& target, const std::string& key, std::vector<double>&& values,
                               ErrorCollector& errors) const;

 private:
  long CheckObjectValue(ErrorCollector& errors, const ParametersDefinition& definition, const Parameters& set,
                        const std::string& actualType, bool checkMandatory, int depth) const;
  long CheckArrayValue(ErrorCollector& errors, const ParametersDefinition& definition, const Parameters& set,
                       const std::string& actualType, bool checkMandatory, int depth) const;
  long TypeMismatch(ErrorCollector& errors, const std::string& actualType) const;
  std::string NestedContext(bool array) const;

  const Types* types_;
  std::string label_;
  std::string desc_;
  std::string typeName_;
  std::shared_ptr<ParametersDefinition> definition_;  // owned for kind 8, the file's for kind 16
  std::unique_ptr<Parameters> defaultValue_;
  PropertyKind kind_;
  uint64_t byteLimit_ = 0;
  uint64_t charLimit_ = 0;
  bool optional_;
  bool isArray_;
  std::vector<VELUnicodeString> enumValues_;
  // The declared type's definition, once a check had to look it up: later checks take no lock. Weak, since a type
  // may name itself; while the registry keeps that definition, an upload of the type does not change it.
  mutable std::atomic<std::weak_ptr<ParametersDefinition>> resolvedType_;
};

}  // namespace ZEM
