// ZEM::CommandSignatureDefinition: the declared shape of one parameter set that crosses a call.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HX/JSON.h"
#include "definitions/ParametersDefinition.h"

namespace ZEM {

class DeclarativeTypeDefinition;
class DefaultValue;
class ErrorCollector;
class Parameters;
class ParametersFileDefinition;
class Types;

/// One of five forms: empty (kind 1, no property), untyped (2, anything), inline (8), parameters file (16) or
/// declared type (32). Only read once built, so one signature serves every thread at once.
class ZEM_INTERNAL CommandSignatureDefinition {
 public:
  /// The empty signature.
  CommandSignatureDefinition();
  /// A declared type; its definition is copied, so later uploads do not change the signature.
  CommandSignatureDefinition(const DeclarativeTypeDefinition& type, std::string desc, bool isOptional);
  /// A parameters file; the definition stays the registry's.
  CommandSignatureDefinition(const ParametersFileDefinition& file, bool checkMandatory, std::string desc,
                             bool isOptional);
  /// Inline (8) or untyped (2).
  CommandSignatureDefinition(uint32_t kind, std::shared_ptr<ParametersDefinition> definition, bool checkMandatory,
                             std::string desc, bool isOptional);
  ~CommandSignatureDefinition();
  CommandSignatureDefinition(const CommandSignatureDefinition&) = delete;
  CommandSignatureDefinition& operator=(const CommandSignatureDefinition&) = delete;

  uint32_t GetKind() const { return kind_; }
  const std::string& GetTypeName() const { return typeName_; }
  const std::string& GetDesc() const { return desc_; }
  bool IsOptional() const { return isOptional_; }
  const ParametersDefinition* GetDefinition() const { return definition_.get(); }
  const Parameters* GetDefaultParameters() const { return defaultParameters_.get(); }

  /// S_OK when the set fits; may fill an empty set from the default set, link it and set its object type.
  long CheckParameters(ErrorCollector& errors, Parameters& parameters) const;
  /// The verdict and texts of `CheckParameters` for a set that is then only written out without its defaults, left
  /// as it is. Nothing when that check would change more than the set's link: fill it from the default set or give
  /// it the declared type's name.
  std::optional<long> CheckUnchanged(ErrorCollector& errors, const Parameters& parameters) const;
  /// The typed set of a JSON payload, or null with texts.
  std::unique_ptr<Parameters> ParametersFromJSON(ErrorCollector& errors, const Types& types,
                                                 const JSON::JIStream& json) const;
  long ToJSON(const std::string& key, JSON::JOStream& parent) const;
  long ToParameters(const Types& types, Parameters& out) const;
  long SetDefaultValue(ErrorCollector& errors, const Types& types, DefaultValue& value);

  static std::unique_ptr<CommandSignatureDefinition> CreateFromJSON(ErrorCollector& errors, const Types& types,
                                                                    const JSON::JIStream& object,
                                                                    const PropertyReadOptions& options);
  static std::unique_ptr<CommandSignatureDefinition> FromCommandJSON(ErrorCollector& errors, const Types& types,
                                                                     const JSON::JIStream& object, bool isInput);
  static std::unique_ptr<CommandSignatureDefinition> FromParameters(const Types& types, ErrorCollector& errors,
                                                                    const Parameters& form, bool checkLabels);

 private:
  std::string typeName_;
  std::shared_ptr<ParametersDefinition> definition_;
  std::string desc_;
  std::unique_ptr<Parameters> defaultParameters_;
  uint32_t kind_;
  bool isOptional_;
  bool checkMandatory_;
};

}  // namespace ZEM
