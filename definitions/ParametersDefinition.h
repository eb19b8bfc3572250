// ZEM::ParametersDefinition: the declared shape of one parameter set, its properties in declaration order.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "HX/JSON.h"
#include "definitions/PropertyDefinition.h"

namespace ZEM {

class ErrorCollector;
class Parameters;
class Types;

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
  std::vector<std::unique_ptr<PropertyDefinition>> properties_;
  std::map<std::string, size_t, std::less<>> index_;  // label -> position; std::string orders as unsigned bytes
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
