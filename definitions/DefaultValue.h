// ZEM::DefaultValue: a declared default value as read from JSON, written once its property's type is known.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "HX/JSON.h"

namespace ZEM {

class ErrorCollector;
class Parameters;
class ParametersDefinition;
class Types;

enum class DefaultValueKind : uint32_t {
  None = 0,
  Bool = 1,
  String = 2,
  Number = 3,
  Object = 4,
  Buffer = 5,
  BoolArray = 6,
  StringArray = 7,
  NumberArray = 8,
  ObjectArray = 9,
};

/// One default value and its JSON kind. An empty JSON array is held as an empty number array until a writer
/// knows which kind the declared type asks for.
class ZEM_INTERNAL DefaultValue {
 public:
  DefaultValue() = default;

  bool IsSet() const { return kind_ != DefaultValueKind::None; }
  DefaultValueKind GetKind() const { return kind_; }
  /// "bool", "string", "number", "object", "bool[]", "string[]", "number[]", "object[]", else "na".
  std::string GetKindName() const;
  void Reset();

  bool SetBool(bool value);
  bool SetString(const std::string& text);
  bool SetNumber(double value);
  bool SetObject(const JSON::JIStream& object);
  bool SetBoolArray(const std::vector<bool>& values);
  bool SetStringArray(const std::vector<std::string>& values);
  bool SetNumberArray(const std::vector<double>& values);
  bool SetObjectArray(const std::vector<JSON::JIStream>& objects);

  /// The held text, or null unless the value came from a JSON string.
  const std::string* GetString() const;

  /// A default given as text, for a basic property `typeName` (an array of it when `isArray`): written under
  /// `label` into `target`. S_FALSE when no text is held; E_INVALIDARG for a number out of the type's range.
  long WriteDefaultValue(ErrorCollector& errors, const std::string& label, const std::string& typeName, bool isArray,
                         Parameters& target);
  /// A default given as JSON text, for an object property of type `typeName` whose members `definition` declares;
  /// with an empty label the whole target becomes the object.
  long WriteObjectDefaultValue(ErrorCollector& errors, const Types& types, const std::string& label,
                               const std::string& typeName, const ParametersDefinition* definition, bool isArray,
                               Parameters& target);
  /// A default of any JSON kind, for a property of the older object form typed by `typeName` ("[]" for arrays).
  long CheckDefaultValue(ErrorCollector& errors, const Types& types, const std::string& key,
                         const std::string& typeName, Parameters& target);
  /// An object or object-array default of an inline "parameters" object of the older form.
  long CheckInlineDefaultValue(ErrorCollector& errors, const Types& types, const std::string& key,
                               const ParametersDefinition& definition, Parameters& target);

 private:
  using Slot = std::variant<std::monostate, bool, std::string, double, JSON::JIStream, std::vector<bool>,
                            std::vector<std::string>, std::vector<double>, std::vector<JSON::JIStream>>;

  /// Holds `value`, of `kind`; true.
  template <class T>
  bool Hold(DefaultValueKind kind, const T& value) {
    kind_ = kind;
    slot_ = value;
    return true;
  }

  DefaultValueKind kind_ = DefaultValueKind::None;
  Slot slot_;
};

}  // namespace ZEM
