// The older parameters-object form: one member per property, named by the member.
#include <mutex>

#include "HX/Limits.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DefaultValue.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/ParametersFileDefinition.h"
#include "definitions/TypesImpl.h"

namespace ZEM {

namespace {

// The state both visitors work on during one ReadParametersObject call. It holds references, so it
// must not outlive that call. With `forInputs` false, the set describes answers: defaults are
// refused and each property is optional. `depth` counts the inline objects above this one.
struct Reading {
  ErrorCollector& errors;
  const Types& types;
  ParametersDefinition& definition;
  bool forInputs;
  int depth;
};

// The kind of a valid type name, or Empty when the name is not valid.
PropertyKind KindOf(Reading& reading, const std::string& type) {
  // The registry is asked last, so a basic or parameters type name never causes a type to be
  // loaded.
  if (TypesImpl::IsBasicTypeName(type, false)) return PropertyKinds::Basic;
  if (TypesImpl::IsParametersTypeName(type, false)) return PropertyKinds::Untyped;
  if (reading.types.GetImpl().EnsureTypeLoaded(reading.errors, type, false)) return PropertyKinds::DeclaredType;
  return PropertyKinds::Empty;
}

// The members of one property object: "type", "desc", "defaultValue", "parameters", "range", "length".
class PropertyObjectVisitor : public JSON::JVisitor {
 public:
  // The property is added as soon as "type" or "parameters" is visited, with the description and
  // default gathered up to then, so "desc" and "defaultValue" have to be visited before them. An
  // object may carry only one of the two: each adds a property under `name`, and AddProperty
  // refuses the second as a duplicate.
  PropertyObjectVisitor(Reading& reading, std::string name)
      : JSON::JVisitor(false), reading_(reading), name_(std::move(name)) {}

  using JSON::JVisitor::Visit;

  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "type") return TakeType(text.ToString());
    if (key == "desc") {
      desc_ = text.ToString();
      return true;
    }
    // Accepted without effect, like "range" as a number array and "length" as a number. In another
    // shape, such as "length" given as text, the same keys are reported as unknown.
    if (key == "range") return true;
    // The JSON shape decides the meaning of "parameters": a text names a parameters file, an
    // object is an inline definition.
    if (key == "parameters") return TakeFile(text.ToString());
    if (key == "defaultValue") return Hold([&] { return default_.SetString(text.ToString()); });
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, double number) override {
    if (key == "length") return true;
    if (key == "defaultValue") return Hold([&] { return default_.SetNumber(number); });
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override {
    if (key == "range") return true;
    if (key == "defaultValue") return Hold([&] { return default_.SetNumberArray(numbers); });
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key == "parameters") return TakeInline(object);
    if (key == "defaultValue") return Hold([&] { return default_.SetObject(object); });
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, bool value) override {
    if (key == "defaultValue") return Hold([&] { return default_.SetBool(value); });
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, const std::vector<bool>& values) override {
    if (key == "defaultValue") return Hold([&] { return default_.SetBoolArray(values); });
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, const std::vector<std::string>& values) override {
    if (key == "defaultValue") return Hold([&] { return default_.SetStringArray(values); });
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override {
    if (key == "defaultValue") return Hold([&] { return default_.SetObjectArray(objects); });
    return Unknown(key);
  }

 private:
  // Takes the setter as a callable so that the default is stored only after the inputs check. For
  // answers the setter never runs and the visit ends with the error.
  template <class Set>
  bool Hold(Set set) {
    if (!reading_.forInputs) {
      return reading_.errors.AddError("\"defaultValue\" is not allowed in \"answers\" parameters, property <" + name_ +
                                      ">");
    }
    return set();
  }

  bool Unknown(const HX::StringView& key) {
    return reading_.errors.AddError("Unknown Property : < " + key.ToString() + " > in Key : < " + name_ + " > ");
  }

  bool Add(PropertyKind kind, const std::string& type, std::shared_ptr<ParametersDefinition> nested, bool optional,
           const Parameters* defaults) {
    // `isArray` is passed as false because the constructor works it out from a "[]" at the end of
    // the type name. It also copies a non-empty `defaults`, so callers may pass the address of a
    // local set, empty or not.
    auto property = std::make_unique<PropertyDefinition>(&reading_.types, kind, name_, type, desc_, std::move(nested),
                                                         false, optional, defaults);
    return SUCCEEDED(reading_.definition.AddProperty(reading_.errors, std::move(property)));
  }

  bool TakeType(const std::string& type) {
    const PropertyKind kind = KindOf(reading_, type);
    if (kind == PropertyKinds::Empty) {
      return reading_.errors.AddError("Invalid Type : < " + name_ + " > : < " + type + " > ");
    }
    Parameters defaults(reading_.types);
    // Runs even when no default was given. It checks the held value against the declared type and
    // fills `defaults`, which could not be done on arrival because the type was not yet known.
    if (FAILED(default_.CheckDefaultValue(reading_.errors, reading_.types, name_, type, defaults))) {
      return reading_.errors.AddError("defaultValue (" + default_.GetKindName() + ") incompatible with type < " + type +
                                      " > of property < " + name_ + " >");
    }
    // For inputs, {"type": "int32"} gives false || false, a mandatory property; with an accepted
    // "defaultValue" of 5 it gives true, an optional one. For answers the second operand is true,
    // so the property is optional regardless.
    const bool held = default_.IsSet();
    return Add(kind, type, nullptr, held || !reading_.forInputs, &defaults);
  }

  bool TakeInline(const JSON::JIStream& object) {
    auto nested = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    // The depth test comes first and stops the recursion: at the limit the nested object is not
    // read at all and ends in the subtype error below. The nested definition is filled on its own
    // and attached only once it and its default have passed, so a failure leaves no half-read
    // property behind.
    const bool read = reading_.depth < HX::kNestingLimit &&
                      SUCCEEDED(ReadParametersObject(reading_.errors, reading_.types, *nested, object,
                                                     reading_.forInputs, false, reading_.depth + 1));
    if (!read) {
      return reading_.errors.AddError("Subtype error for : < parameters > in Key : < " + name_ + " > ");
    }
    Parameters defaults(reading_.types);
    if (FAILED(default_.CheckInlineDefaultValue(reading_.errors, reading_.types, name_, *nested, defaults))) {
      return reading_.errors.AddError("Default value error for subtype in <parameters> in Key <" + name_ + ">");
    }
    const bool held = default_.IsSet();
    // `nested` is moved away here, so the default has to be checked against it beforehand.
    return Add(PropertyKinds::Inline, "Parameters", std::move(nested), held || !reading_.forInputs, &defaults);
  }

  bool TakeFile(const std::string& path) {
    TypesImpl& registry = reading_.types.GetImpl();
    ParametersFileDefinition* file = registry.GetParametersFile(reading_.errors, path);
    if (file == nullptr || !file->GetSharedDefinition()) {
      return reading_.errors.AddError("Subtype error for : < parameters > in Key : < " + name_ + " > ");
    }
    // A file brings the defaults of its own properties, so one given beside the reference is an
    // error.
    if (default_.IsSet()) {
      return reading_.errors.AddError(
          "Overriding default value not allowed for subtype with file in : < parameters > "
          "in Key : < " +
          name_ + " > ");
    }
    ParametersDefinition& shared = *file->GetDefinition();
    const Parameters* defaults = nullptr;
    {
      // The file's definition is shared by every reader that names it: build its defaults once, under the lock.
      std::lock_guard lock(registry.GetDeclarativeLock());
      // Null means that the defaults were not collected yet. Of a file with `a` defaulting to 1
      // and `b` without a default, the collected set holds only `a`, under its own label.
      if (reading_.forInputs && shared.GetDefaultParameters() == nullptr) {
        Parameters collected(reading_.types);
        for (const auto& property : shared) {
          if (const Parameters* value = property->GetDefaultValue()) {
            value->Extract(property->GetLabel().c_str(), collected, property->GetLabel().c_str());
          }
        }
        shared.SetDefaultParameters(collected);
      }
      defaults = shared.GetDefaultParameters();
    }
    // Optional is false for inputs, yet a non-empty `defaults` still makes the property optional
    // in its constructor. The property shares ownership of the file's definition instead of
    // copying it.
    return Add(PropertyKinds::File, file->GetName(), file->GetSharedDefinition(), !reading_.forInputs, defaults);
  }

  Reading& reading_;
  std::string name_;
  std::string desc_;
  // Belongs to one property: a new visitor is made for each object member, so a default cannot
  // carry over to the next.
  DefaultValue default_;
};

// The top level: members named after their properties.
class ParametersObjectVisitor : public JSON::JVisitor {
 public:
  // Each member is one property: a text is the short form, giving just the type, and an object is
  // handed to a PropertyObjectVisitor. Other shapes are errors, apart from a numeric
  // "grammarVersion".
  ParametersObjectVisitor(Reading& reading, bool acceptParameterName)
      : JSON::JVisitor(false), reading_(reading), acceptParameterName_(acceptParameterName) {}

  using JSON::JVisitor::Visit;

  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    const std::string type = text.ToString();
    const PropertyKind kind = KindOf(reading_, type);
    if (kind == PropertyKinds::Empty) {
      // A bundle entry carries its own name under this key. That name is no type, so it gets here
      // and is skipped instead of being reported.
      if (acceptParameterName_ && key == "__parameter_name") return true;
      return reading_.errors.AddError("Invalid type <" + type + "> for property <" + key.ToString() + ">");
    }
    // The short form has no description and no default, so "count": "int32" is mandatory for
    // inputs and optional for answers.
    auto property = std::make_unique<PropertyDefinition>(&reading_.types, kind, key.ToString(), type, "", nullptr,
                                                         false, !reading_.forInputs, nullptr);
    return SUCCEEDED(reading_.definition.AddProperty(reading_.errors, std::move(property)));
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    PropertyObjectVisitor visitor(reading_, key.ToString());
    return object.Apply(visitor);
  }
  // A parameters file's own "grammarVersion" is no property: without this, the reading would stop there and every
  // member after it would be lost.
  bool Visit(const HX::StringView& key, double) override { return key == "grammarVersion" || Invalid(key, "number"); }
  bool Visit(const HX::StringView& key, bool) override { return Invalid(key, "bool"); }
  bool Visit(const HX::StringView& key, const std::vector<double>&) override { return Invalid(key, "number[]"); }
  bool Visit(const HX::StringView& key, const std::vector<bool>&) override { return Invalid(key, "bool[]"); }
  bool Visit(const HX::StringView& key, const std::vector<std::string>&) override { return Invalid(key, "string[]"); }
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>&) override {
    return Invalid(key, "object[]");
  }

 private:
  // Names the JSON shape that was found: "flag": true is reported as "Invalid type <bool> for
  // property <flag>".
  bool Invalid(const HX::StringView& key, const char* kind) {
    return reading_.errors.AddError(std::string("Invalid type <") + kind + "> for property <" + key.ToString() + ">");
  }

  Reading& reading_;
  bool acceptParameterName_;
};

}  // namespace

// Fills `definition` in place, so after E_FAIL it may hold the properties read before the failing
// member. TakeInline calls back into this function with `depth` + 1 for each nested object.
long ReadParametersObject(ErrorCollector& errors, const Types& types, ParametersDefinition& definition,
                          const JSON::JIStream& object, bool forInputs, bool acceptParameterName, int depth) {
  Reading reading{errors, types, definition, forInputs, depth};
  ParametersObjectVisitor visitor(reading, acceptParameterName);
  return object.Apply(visitor) ? S_OK : E_FAIL;
}

}  // namespace ZEM
