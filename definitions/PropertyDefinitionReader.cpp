// The property-definition grammar: a JSON array of property objects read into a ParametersDefinition.
#include <algorithm>

#include "HX/Limits.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/DefaultValue.h"
#include "definitions/DefinitionVisitor.h"
#include "definitions/NamingRules.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/ParametersFileDefinition.h"
#include "definitions/TypesImpl.h"

namespace ZEM {

namespace {

// What one property object declares, gathered member by member (members come in ascending byte order).
struct PropertyState {
  std::string label;
  std::string typeName;
  std::string desc;
  PropertyKind kind = PropertyKinds::Empty;
  std::shared_ptr<ParametersDefinition> inlineDefinition;
  ParametersFileDefinition* file = nullptr;
  bool isArray = false;
  bool optional = false;
  uint64_t defaultBytes = 0;
  uint64_t defaultChars = 0;
  DefaultValue defaultValue;
  std::vector<VELUnicodeString> enumValues;
  uint64_t byteLimit = 0;
  uint64_t charLimit = 0;
};

std::string JoinEntries(const std::vector<VELUnicodeString>& values) {
  std::string text;
  for (const VELUnicodeString& value : values) {
    if (!text.empty()) text += ",";
    text += value.ToUTF8();
  }
  return text;
}

// "default_value", at the top or inside "optional".
bool TakeDefault(ErrorCollector& errors, PropertyState& state, const PropertyReadOptions& options,
                 const HX::StringView& text) {
  if (!options.allowDefaultValue) return errors.AddError("<default_value> is not allowed here");
  const VELUnicodeString value(text.View());
  if (!state.enumValues.empty() &&
      std::find(state.enumValues.begin(), state.enumValues.end(), value) == state.enumValues.end()) {
    return errors.AddError("<default_value> '" + text.ToString() + "' is not within enum <" +
                           JoinEntries(state.enumValues) + ">");
  }
  state.optional = true;
  state.defaultBytes = text.Size();
  state.defaultChars = static_cast<uint64_t>(value.GetLengthInChar());
  state.defaultValue.SetString(text.ToString());
  return true;
}

class OptionalScopeVisitor : public DefinitionVisitor {
 public:
  OptionalScopeVisitor(ErrorCollector& errors, PropertyState& state, const PropertyReadOptions& options)
      : DefinitionVisitor(kPropertyWords), errors_(errors), state_(state), options_(options) {}

  using DefinitionVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "default_value") return TakeDefault(errors_, state_, options_, text);
    return Unexpected(key, "string");
  }
  bool Visit(const HX::StringView& key, bool value) override {
    if (key != "isOptional") return Unexpected(key, "bool");
    // A false flag beside a default is reported once the whole object is read; the property is still built.
    state_.optional = value;
    return true;
  }

 protected:
  bool Unexpected(const HX::StringView& key, const char*) override {
    return errors_.AddError("Property <" + key.ToString() + "> not supported within \"optional\" scope");
  }

 private:
  ErrorCollector& errors_;
  PropertyState& state_;
  const PropertyReadOptions& options_;
};

class PropertyDefinitionVisitor : public DefinitionVisitor {
 public:
  PropertyDefinitionVisitor(ErrorCollector& errors, const Types& types, const PropertyReadOptions& options,
                            PropertyState& state, int depth)
      : DefinitionVisitor(kPropertyWords),
        errors_(errors),
        types_(types),
        options_(options),
        state_(state),
        depth_(depth) {}

  using DefinitionVisitor::Visit;

  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    const std::string value = text.ToString();
    if (key == "label") {
      if (value.empty())
        return errors_.AddError("Unexpected parameters definition with empty value for property <label>");
      if (options_.grammarV3 && !RegexMatch(GetLowerCamelCaseRule(), value)) {
        return errors_.AddError("Label value <" + value + "> should respect a light camel case syntax (" +
                                GetLowerCamelCaseRule() + ")");
      }
      state_.label = value;
      return true;
    }
    if (key == "type" || key == "typeRef" || key == "typeArray") {
      const std::string member = key == "typeArray" ? "typeArray" : "type";
      if (state_.kind != PropertyKinds::Empty) {
        return errors_.AddError("Unexpected property <" + member + ">, property type already defined");
      }
      if (value == "Parameters") {
        state_.kind = PropertyKinds::Untyped;
      } else if (types_.GetImpl().EnsureTypeLoaded(errors_, value, true)) {
        state_.kind = PropertyKinds::DeclaredType;
      } else {
        return errors_.AddError("Unexpected value for property <" + member + "> <" + value + ">");
      }
      state_.typeName = value;
      state_.isArray = key == "typeArray";
      return true;
    }
    if (key == "basic" || key == "basicArray") {
      const std::string member = key.ToString();
      if (state_.kind != PropertyKinds::Empty) {
        return errors_.AddError("Unexpected property <" + member + ">, property type already defined");
      }
      if (!TypesImpl::IsBasicTypeName(value, true)) {
        return errors_.AddError("Unexpected value for property <" + member + "> <" + value + ">");
      }
      if (key == "basicArray" && value == "buffer" && !options_.grammarV3) {
        return errors_.AddError("Buffers array are only available for Functions with a grammar >= 3");
      }
      state_.kind = PropertyKinds::Basic;
      state_.typeName = value;
      state_.isArray = key == "basicArray";
      return true;
    }
    if (key == "file") {
      if (!options_.allowFile) {
        return errors_.AddError("Unallowed property <file> (deprecated), use inline or zem type instead");
      }
      if (state_.kind != PropertyKinds::Empty) {
        return errors_.AddError("Unexpected property <file>, property type already defined");
      }
      if (value.empty()) return errors_.AddError("Unexpected empty value for property <file>");
      state_.kind = PropertyKinds::File;
      state_.file = types_.GetImpl().GetParametersFile(errors_, value);
      return state_.file != nullptr;
    }
    if (key == "desc") {
      state_.desc = value;
      return true;
    }
    if (key == "default_value") return TakeDefault(errors_, state_, options_, text);
    return Unexpected(key, "string");
  }

  bool Visit(const HX::StringView& key, double number) override {
    if (key != "byteLimit" && key != "charLimit") return Unexpected(key, "double");
    if (!(number >= 1)) {
      return errors_.AddError("Unexpected non strictly positive value for property <" + key.ToString() + ">");
    }
    const uint64_t limit = number >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(number);
    (key == "byteLimit" ? state_.byteLimit : state_.charLimit) = limit;
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<std::string>& strings) override {
    if (key != "enum" || state_.kind != PropertyKinds::Basic || state_.typeName != "string") {
      return Unexpected(key, "string[]");
    }
    if (strings.empty()) return errors_.AddError("enum for string key <" + key.ToString() + "> is empty");
    state_.enumValues.clear();
    for (const std::string& entry : strings) state_.enumValues.emplace_back(entry);
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override {
    if (key != "parameters" && key != "parametersArray") return Unexpected(key, "object[]");
    const std::string member = key.ToString();
    if (state_.kind != PropertyKinds::Empty) {
      return errors_.AddError("Unexpected property <" + member + ">, property type already defined");
    }
    state_.kind = PropertyKinds::Inline;
    auto nested = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    ErrorCollector inner;
    const long result = depth_ >= HX::kNestingLimit
                            ? inner.AddErrorResult("Unexpected definition for parameters")
                            : ReadPropertyDefinitions(inner, types_, *nested, objects, options_, depth_ + 1);
    if (inner.HasErrors()) errors_.AddErrorsIn("In property <" + member + ">", inner);
    if (FAILED(result)) return false;
    state_.inlineDefinition = std::move(nested);
    state_.isArray = key == "parametersArray";
    return true;
  }

  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key != "optional") return Unexpected(key, "object");
    OptionalScopeVisitor optional(errors_, state_, options_);
    return object.Apply(optional);
  }

  bool EndOfFile() override {
    if (state_.byteLimit != 0) {
      if (state_.kind != PropertyKinds::Basic || (state_.typeName != "string" && state_.typeName != "buffer")) {
        return errors_.AddError("Unexpected byteLimit key with a property that is not a string or a buffer");
      }
      if (state_.defaultBytes != 0 && state_.defaultBytes > state_.byteLimit) {
        return errors_.AddError("<default_value> size <" + std::to_string(state_.defaultBytes) +
                                "> is greater than byteLimit <" + std::to_string(state_.byteLimit) + ">");
      }
      for (const VELUnicodeString& entry : state_.enumValues) {
        if (static_cast<uint64_t>(entry.GetLengthInByte()) > state_.byteLimit) {
          return errors_.AddError("Enum entry <" + entry.ToUTF8() + "> size is greater than byteLimit <" +
                                  std::to_string(state_.byteLimit) + ">");
        }
      }
    }
    if (state_.charLimit != 0) {
      if (state_.kind != PropertyKinds::Basic || state_.typeName != "string") {
        return errors_.AddError("Unexpected charLimit key with a property that is not a string");
      }
      if (state_.defaultChars != 0 && state_.defaultChars > state_.charLimit) {
        return errors_.AddError("<default_value> size <" + std::to_string(state_.defaultChars) +
                                "> is greater than charLimit <" + std::to_string(state_.charLimit) + ">");
      }
      for (const VELUnicodeString& entry : state_.enumValues) {
        if (static_cast<uint64_t>(entry.GetLengthInChar()) > state_.charLimit) {
          return errors_.AddError("Enum entry <" + entry.ToUTF8() + "> size is greater than charLimit <" +
                                  std::to_string(state_.charLimit) + ">");
        }
      }
    }
    return true;
  }

 protected:
  bool Unexpected(const HX::StringView& key, const char* kind) override {
    return errors_.AddError("Unexpected parameters definition with key <" + key.ToString() + "> and value as " + kind);
  }
  ListKind ListKindOf(const HX::StringView& key) const override {
    if (key == "enum") return ListKind::Strings;
    if (key == "parameters" || key == "parametersArray") return ListKind::Objects;
    return ListKind::None;
  }

 private:
  ErrorCollector& errors_;
  const Types& types_;
  const PropertyReadOptions& options_;
  PropertyState& state_;
  int depth_;
};

// Builds and adds the property that a successful visit described; returns the element's result.
long BuildProperty(ErrorCollector& errors, const Types& types, ParametersDefinition& definition, PropertyState& state) {
  long result = S_OK;
  if (state.kind == PropertyKinds::Empty)
    return errors.AddErrorResult("Unexpected declarative property without content");
  if (!state.optional && state.defaultValue.IsSet()) {
    result = errors.AddErrorResult(
        "Unexpected property <isOptional> with value false and property <default_value> not empty");
  }
  auto incompatible = [&](const std::string& typeName) {
    return errors.AddErrorResult("default value (" + state.defaultValue.GetKindName() + ") incompatible with type <" +
                                 typeName + "> of property <" + state.label + ">");
  };
  // A default is applied only to a property that was added: one refused by AddProperty is gone.
  auto add = [&](std::unique_ptr<PropertyDefinition> property) -> PropertyDefinition* {
    PropertyDefinition* raw = property.get();
    if (FAILED(definition.AddProperty(errors, std::move(property)))) {
      result = E_FAIL;
      return nullptr;
    }
    return raw;
  };
  switch (state.kind) {
    case PropertyKinds::Untyped:
      add(std::make_unique<PropertyDefinition>(&types, PropertyKinds::Untyped, state.label, state.typeName, state.desc,
                                               nullptr, state.isArray, state.optional, nullptr));
      break;
    case PropertyKinds::Basic: {
      auto property = std::make_unique<PropertyDefinition>(&types, PropertyKinds::Basic, state.label, state.typeName,
                                                           state.desc, nullptr, state.isArray, state.optional, nullptr);
      if (!state.enumValues.empty()) property->SetEnum(std::move(state.enumValues));
      if (state.byteLimit != 0) property->SetByteLimit(state.byteLimit);
      if (state.charLimit != 0) property->SetCharLimit(state.charLimit);
      PropertyDefinition* added = add(std::move(property));
      if (added == nullptr) break;
      Parameters defaults(types);
      const long written =
          state.defaultValue.WriteDefaultValue(errors, state.label, state.typeName, state.isArray, defaults);
      if (SUCCEEDED(written)) {
        added->SetDefaultValue(defaults);
      } else if (written == E_INVALIDARG) {
        result = errors.AddErrorResult("default value (" + state.defaultValue.GetKindName() + "> of property <" +
                                       state.label + "> out of range for type <" + state.typeName + ">");
      } else {
        result = incompatible(state.typeName);
      }
      break;
    }
    case PropertyKinds::DeclaredType: {
      DeclarativeTypeDefinition* type = types.GetImpl().FindDeclarativeType(state.typeName, true);
      PropertyDefinition* added =
          add(std::make_unique<PropertyDefinition>(&types, PropertyKinds::DeclaredType, state.label, state.typeName,
                                                   state.desc, nullptr, state.isArray, state.optional, nullptr));
      if (added == nullptr || !state.defaultValue.IsSet()) break;
      Parameters defaults(types);
      const long written =
          type != nullptr && type->GetDefinition() != nullptr
              ? state.defaultValue.WriteObjectDefaultValue(errors, types, state.label, state.typeName,
                                                           type->GetDefinition(), state.isArray, defaults)
              : E_FAIL;
      if (SUCCEEDED(written)) {
        added->SetDefaultValue(defaults);
      } else {
        result = incompatible(state.typeName);
      }
      break;
    }
    case PropertyKinds::Inline: {
      std::shared_ptr<ParametersDefinition> nested = state.inlineDefinition;
      PropertyDefinition* added =
          add(std::make_unique<PropertyDefinition>(&types, PropertyKinds::Inline, state.label, "Parameters", state.desc,
                                                   nested, state.isArray, state.optional, nullptr));
      if (added == nullptr || !state.defaultValue.IsSet()) break;
      Parameters defaults(types);
      const long written = state.defaultValue.WriteObjectDefaultValue(errors, types, state.label, "Parameters",
                                                                      nested.get(), state.isArray, defaults);
      if (SUCCEEDED(written)) {
        added->SetDefaultValue(defaults);
      } else {
        result = incompatible(state.typeName);
      }
      break;
    }
    case PropertyKinds::File:
      add(std::make_unique<PropertyDefinition>(&types, PropertyKinds::File, state.label, state.file->GetName(),
                                               state.desc, state.file->GetSharedDefinition(), state.isArray,
                                               state.optional, nullptr));
      if (state.defaultValue.IsSet()) {
        result = errors.AddErrorResult("Unexpected property <default_value> with property <file>");
      }
      break;
    default:
      result = E_FAIL;
  }
  return result;
}

}  // namespace

long ReadPropertyDefinitions(ErrorCollector& errors, const Types& types, ParametersDefinition& definition,
                             const std::vector<JSON::JIStream>& elements, const PropertyReadOptions& options,
                             int depth) {
  long result = S_OK;
  for (const JSON::JIStream& element : elements) {
    ErrorCollector local;
    const std::string label = element.ReadString("label");
    if (element.Empty()) {
      result = local.AddErrorResult("Unexpected empty object");
      errors.AddErrorsIn("In property <>", local);
      continue;
    }
    long elementResult = S_OK;
    if (label.empty()) elementResult = local.AddErrorResult("Unexpected declarative property with no label");
    PropertyState state;
    PropertyDefinitionVisitor visitor(local, types, options, state, depth);
    if (!element.Apply(visitor) || FAILED(BuildProperty(local, types, definition, state))) elementResult = E_FAIL;
    if (local.HasErrors()) errors.AddErrorsIn("In property <" + label + ">", local);
    if (FAILED(elementResult)) result = E_FAIL;
  }
  return result;
}

}  // namespace ZEM
