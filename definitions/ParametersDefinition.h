// ZEM::ParametersDefinition: the declared shape of one parameter set, its properties in declaration order; and
// ZEM::PropertyDefinition, one of those properties. A property may nest a definition of its own, so the two form one
// recursive structure and are declared together.
#pragma once

#include "ZEM/Export.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HX/Binary.h"
#include "HX/JSON.h"
#include "HX/Limits.h"
#include "VEL/UnicodeString.h"
#include "parameters/DeclaredDefinition.h"

namespace ZEM {

class DefinitionLookup;
class ErrorCollector;
class Parameters;
class ParametersDefinition;
class ParametersImpl;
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

  void SetByteLimit(uint64_t limit) {
    byteLimit_ = limit;
    TakePlainTag();
  }
  void SetCharLimit(uint64_t limit) {
    charLimit_ = limit;
    TakePlainTag();
  }
  void SetEnum(std::vector<VELUnicodeString>&& values) {
    enumValues_ = std::move(values);
    TakePlainTag();
  }
  /// S_FALSE, nothing changed, for an empty set; else the default is replaced and the property made optional.
  long SetDefaultValue(const Parameters& value);

  /// Checks `blob`, the value stored under this property's label in `set`. S_OK, or E_FAIL with a text in `errors`.
  /// `depth` counts the nested sets above, bounded by the nesting limit.
  /// Whether `blob` passes `CheckValue` on its tag alone at `depth`: a basic value of the declared tag, for a
  /// property with no limit nor enumeration. False says nothing: `CheckValue` decides.
  bool PassesOnItsTag(const HX::Binary& blob, int depth) const {
    return plainTag_ >= 0 && depth <= HX::kNestingLimit && blob.GetSize() != 0 && blob.GetData()[0] == plainTag_;
  }
  long CheckValue(ErrorCollector& errors, const Parameters& set, const HX::Binary& blob, bool checkMandatory,
                  int depth) const;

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
  /// The enum, character and byte limits of a basic value that has the declared type.
  long CheckBasicLimits(ErrorCollector& errors, const ParametersImpl& body, const HX::Binary& blob) const;
  long TypeMismatch(ErrorCollector& errors, const std::string& actualType) const;
  /// Sets `plainTag_` from the kind, the tag, the enumeration and the limits, after any of them changed.
  void TakePlainTag() {
    const bool limited = !enumValues_.empty() || charLimit_ != 0 || byteLimit_ != 0;
    plainTag_ = kind_ == PropertyKinds::Basic && !limited ? wireTag_ : int16_t{-1};
  }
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
  // The first byte of every value of this basic type, when that byte alone tells the type (numbers, strings and
  // their arrays); -1 for the others, whose blobs are read to compare their type.
  int16_t wireTag_ = -1;
  // The wire tag of a basic property with no limit nor enumeration, whose values pass on that byte alone; -1 for the
  // others.
  int16_t plainTag_ = -1;
  std::vector<VELUnicodeString> enumValues_;
  // The declared type's definition, once a check had to look it up: later checks take no lock. Weak, since a type
  // may name itself; while the registry keeps that definition, an upload of the type does not change it.
  mutable std::atomic<std::weak_ptr<ParametersDefinition>> resolvedType_;
};

/// The switches of the property-definition grammar.
struct PropertyReadOptions {
  bool allowDefaultValue = true;  // "default_value" accepted
  bool grammarV3 = false;         // labels held to the lower camel case rule; buffer arrays accepted
  bool allowFile = true;          // the deprecated "file" form accepted
};

/// Shared by whatever refers to it (signatures, properties, parameter sets checked against it), so that a set
/// linked to a definition keeps it alive. Only read once built, except `SetDefaultParameters`, which the readers
/// of parameters files call under the registry's declarative lock.
class ZEM_INTERNAL ParametersDefinition : public DeclaredDefinition,
                                          public std::enable_shared_from_this<ParametersDefinition> {
 public:
  explicit ParametersDefinition(PropertyKind kind);
  /// Deep copy.
  ParametersDefinition(const ParametersDefinition& other);
  ParametersDefinition& operator=(const ParametersDefinition&) = delete;
  ~ParametersDefinition() override;

  PropertyKind GetKind() const { return kind_; }
  bool IsUntyped() const override { return kind_ == PropertyKinds::Untyped; }
  size_t GetPropertyCount() const override { return properties_.size(); }
  const PropertyDefinition& GetPropertyAt(size_t index) const override { return *properties_[index]; }
  size_t Size() const { return properties_.size(); }
  bool Empty() const { return properties_.empty(); }

  /// Takes the property; a second one of the same label is destroyed with "Property <label> is already defined in
  /// the parameters" (E_FAIL). The caller's pointer is reset either way.
  long AddProperty(ErrorCollector& errors, std::unique_ptr<PropertyDefinition> property);
  const PropertyDefinition* FindProperty(HX::StringView label) const override;

  /// Checks `parameters` against the properties: unexpected names, missing mandatory ones (with `checkMandatory`),
  /// each value's own check. A successful check builds no text, takes no lock and links the set to this definition.
  long CheckParameters(ErrorCollector& errors, const Parameters& parameters, bool checkMandatory, int depth = 0) const;
  /// The same check, which leaves the set unlinked: for a set that is only written out, never read through defaults.
  long CheckUnlinked(ErrorCollector& errors, const Parameters& parameters, bool checkMandatory) const;
  /// "a : int32, b : {c : string[]}".
  std::string DescribeProperties() const;

  long FromJSON(ErrorCollector& errors, const Types& types, const std::vector<JSON::JIStream>& properties,
                const PropertyReadOptions& options);
  long FromObjectJSON(ErrorCollector& errors, const Types& types, const JSON::JIStream& object, bool forInputs,
                      bool acceptParameterName);
  long ToJSON(std::vector<JSON::JOStream>& out) const;
  long ToParameters(const Types& types, std::vector<Parameters>& out) const;
  /// Writes the properties under `key` as an array of "ZEMPropertyDefinition" sets; E_FAIL, nothing written, when
  /// one cannot be written or there is none.
  long WritePropertyArray(const Types& types, Parameters& out, const char* key) const;
  /// An untyped definition from an empty list, an inline one otherwise; null with "Unexpected definition for
  /// parameters" when an item is refused.
  static std::shared_ptr<ParametersDefinition> FromParameters(const Types& types, ErrorCollector& errors,
                                                              const std::vector<Parameters>& items, bool checkLabels,
                                                              int depth = 0);

  const Parameters* GetDefaultParameters() const;
  void SetDefaultParameters(const Parameters& defaults);
  long SetPropertyDefault(const std::string& label, const Parameters& value);

  using const_iterator = std::vector<std::unique_ptr<PropertyDefinition>>::const_iterator;
  const_iterator begin() const { return properties_.begin(); }
  const_iterator end() const { return properties_.end(); }

 private:
  PropertyKind kind_;
  std::unique_ptr<Parameters> defaultParameters_;
  long Check(ErrorCollector& errors, const Parameters& parameters, bool checkMandatory, int depth, bool link) const;
  /// The position of a label's property, if it has one.
  const std::pair<std::string, size_t>* FindIndex(std::string_view label) const;

  std::vector<std::unique_ptr<PropertyDefinition>> properties_;
  // (label, position) in byte order of the labels (std::string orders as unsigned bytes): a check walks it beside the
  // set's own ordered names.
  std::vector<std::pair<std::string, size_t>> index_;
};

/// Reads a JSON array of property definition objects into `definition`; S_OK when every element was read.
ZEM_INTERNAL long ReadPropertyDefinitions(ErrorCollector& errors, const Types& types, ParametersDefinition& definition,
                                          const std::vector<JSON::JIStream>& elements,
                                          const PropertyReadOptions& options, int depth = 0);
/// Reads the older form, one member per property, into `definition`; S_OK when every member was accepted.
ZEM_INTERNAL long ReadParametersObject(ErrorCollector& errors, const Types& types, ParametersDefinition& definition,
                                       const JSON::JIStream& object, bool forInputs, bool acceptParameterName,
                                       int depth = 0);

}  // namespace ZEM
