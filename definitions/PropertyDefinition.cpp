// ZEM::PropertyDefinition, declared with the definitions that hold it.
#include "definitions/ParametersDefinition.h"

#include "HX/JSON.h"
#include "HX/Limits.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "definitions/DefaultValue.h"
#include "definitions/DefinitionLookup.h"
#include "definitions/NamingRules.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueBlob.h"
#include "parameters/ValueType.h"

namespace ZEM {

namespace {

// An inline or file kind keeps its name untouched. For a file the name is a file name, so "[]" at
// its end must not be read as an array mark.
bool KindStripsArray(PropertyKind kind) {
  return kind == PropertyKinds::Untyped || kind == PropertyKinds::Basic || kind == PropertyKinds::DeclaredType;
}

// The value types that hold no parameter set; "buffer[]" is one of them, although it is no basic type name.
bool IsValueTypeName(const std::string& name) { return IsBasicTypeName(name, false) || name == "buffer[]"; }

std::string JoinEnum(const std::vector<VELUnicodeString>& values) {
  std::string text;
  for (const VELUnicodeString& value : values) {
    if (!text.empty()) text += ",";
    text += value.ToUTF8();
  }
  return text;
}

// The cast is unchecked, so the registry behind `set` must really be a DefinitionLookup.
const DefinitionLookup& RegistryOf(const Parameters& set) {
  return static_cast<const DefinitionLookup&>(ParametersImpl::Of(set).GetRegistry());
}

/// The tag that every value of a basic type begins with, when no other value begins with it: a number, a string or
/// an array of them; -1 for a buffer, a buffer array, JSON and any name that is no value type.
int16_t WireTagOf(PropertyKind kind, const std::string& type, bool isArray) {
  // -1 sends CheckValue to ValueType::CheckType instead of the comparison of the first byte.
  if (kind != PropertyKinds::Basic) return -1;
  // An array has its own type index, so the suffix that the constructor took off is put back for
  // the lookup: type "string" with `isArray` looks up "string[]".
  const ValueTypeIndex index = ValueType::GetTypeIndex(isArray ? type + "[]" : type);
  // Both tests lean on the order of the tags: the array tags that qualify lie between StringArray
  // and LastArray, the single ones at or below String. A tag added inside either range is taken as
  // one that marks its type by the first byte alone.
  const bool tagged = isArray ? index >= Tags::StringArray && index <= Tags::LastArray : index <= Tags::String;
  return tagged ? static_cast<int16_t>(index) : -1;
}

}  // namespace

PropertyDefinition::PropertyDefinition(const Types* types, PropertyKind kind, std::string label, std::string typeName,
                                       std::string desc, std::shared_ptr<ParametersDefinition> definition, bool isArray,
                                       bool optional, const Parameters* defaultValue)
    : types_(types),
      label_(std::move(label)),
      desc_(std::move(desc)),
      typeName_(std::move(typeName)),
      definition_(std::move(definition)),
      kind_(kind),
      optional_(optional),
      isArray_(isArray) {
  // One suffix is removed and `isArray_` is set even if the caller passed false: "string[]"
  // becomes "string" with `isArray_` true. A bare "[]" leaves an empty name, for which
  // GetFullTypeName adds no suffix.
  if (KindStripsArray(kind_) && typeName_.size() >= 2 && typeName_.ends_with("[]")) {
    typeName_.resize(typeName_.size() - 2);
    isArray_ = true;
  }
  // A default implies that the property may be left out, so this overrides an `optional` of false.
  // An empty set counts as no default.
  if (defaultValue != nullptr && !defaultValue->IsEmpty()) {
    defaultValue_ = std::make_unique<Parameters>(*defaultValue);
    optional_ = true;
  }
  // Must follow the suffix removal above, since the tag depends on both the final `typeName_` and
  // the final `isArray_`.
  wireTag_ = WireTagOf(kind_, typeName_, isArray_);
  TakePlainTag();
}

// `resolvedType_` is not copied, so the copy starts without a cached type definition and looks it
// up at its first check that needs one. The default value is duplicated, so replacing it in one
// object leaves the other alone. `types_` is a plain pointer and both objects refer to the same
// Types.
PropertyDefinition::PropertyDefinition(const PropertyDefinition& other)
    : DeclaredProperty(),
      types_(other.types_),
      label_(other.label_),
      desc_(other.desc_),
      typeName_(other.typeName_),
      definition_(other.kind_ == PropertyKinds::Inline && other.definition_
                      ? std::make_shared<ParametersDefinition>(*other.definition_)
                      : other.definition_),
      defaultValue_(other.defaultValue_ ? std::make_unique<Parameters>(*other.defaultValue_) : nullptr),
      kind_(other.kind_),
      byteLimit_(other.byteLimit_),
      charLimit_(other.charLimit_),
      optional_(other.optional_),
      isArray_(other.isArray_),
      wireTag_(other.wireTag_),
      plainTag_(other.plainTag_),
      enumValues_(other.enumValues_) {}

PropertyDefinition::~PropertyDefinition() = default;

std::string PropertyDefinition::GetFullTypeName() const {
  return isArray_ && !typeName_.empty() ? typeName_ + "[]" : typeName_;
}

// A declared type yields null here although its values may be checked against a definition: that
// one is found by name through the registry during CheckValue and is not held in `definition_`.
std::shared_ptr<const DeclaredDefinition> PropertyDefinition::GetNestedDefinition() const {
  if (kind_ != PropertyKinds::Inline && kind_ != PropertyKinds::File) return nullptr;
  return definition_;
}

// The default is kept as a parameter set with its value under this property's own label. A stored
// set is not enough: the entry must exist with exactly the full type name, so a set holding
// "string" under the label of a "string[]" property gives false, while GetDefaultValue still
// returns that set.
bool PropertyDefinition::HasDefaultValue() const {
  return defaultValue_ && ParametersImpl::Of(*defaultValue_).ExistsWithType(label_, GetFullTypeName());
}

// Two spellings count as a free parameter set: the untyped kind, whatever its name, and the basic
// kind named "Parameters". FromParameters reads no default for either.
bool PropertyDefinition::IsParametersType() const {
  return kind_ == PropertyKinds::Untyped || (kind_ == PropertyKinds::Basic && typeName_ == "Parameters");
}

// An empty set cannot be used to clear an earlier default. S_FALSE is a success code, so a caller
// that needs to know whether the default was taken must compare with S_OK and not use SUCCEEDED.
long PropertyDefinition::SetDefaultValue(const Parameters& value) {
  if (value.IsEmpty()) return S_FALSE;
  defaultValue_ = std::make_unique<Parameters>(value);
  optional_ = true;
  return S_OK;
}

// ---- Value check ------------------------------------------------------------------------------------------------

long PropertyDefinition::TypeMismatch(ErrorCollector& errors, const std::string& actualType) const {
  return errors.AddErrorResult("Invalid type for property Name <" + label_ + "> Type <" + actualType +
                               "> Expected Type <" + GetFullTypeName() + ">");
}

// Heads the errors gathered from a nested set. A declared type is named, while an inline or file
// definition is spelled out by its properties, as an inline one has no name of its own that would
// help the reader. Without a definition the braces stay empty.
std::string PropertyDefinition::NestedContext(bool array) const {
  if (kind_ == PropertyKinds::DeclaredType) {
    return "value property <" + label_ + ">, expected type <" + GetFullTypeName() + ">";
  }
  const std::string described = definition_ ? definition_->DescribeProperties() : std::string();
  return "value property <" + label_ + ">, expected " + (array ? "array of {" : "{") + described + "}";
}

// CheckValue calls this after the type has matched and only if an enum or a limit is set. The
// checks run in the order enum, characters, bytes and stop at the first failure, so one value
// reports one error.
long PropertyDefinition::CheckBasicLimits(ErrorCollector& errors, const ParametersImpl& body,
                                          const HX::Binary& blob) const {
  // The text is read only when a rule needs it. An enum or character limit therefore demands a
  // value that can be read as a string, while a byte limit alone works on the blob of any basic
  // type.
  if (!enumValues_.empty() || charLimit_ != 0) {
    VELUnicodeString text;
    if (FAILED(body.ReadString(label_, text))) {
      return errors.AddErrorResult("Unexpected value for property Name <" + label_ + ">");
    }
    if (!enumValues_.empty() && std::find(enumValues_.begin(), enumValues_.end(), text) == enumValues_.end()) {
      return errors.AddErrorResult("Invalid value for property Name <" + label_ + "> Expected value within enum <" +
                                   JoinEnum(enumValues_) + ">");
    }
    // Widened through a signed type, so a negative length would turn into a huge count and fail
    // the limit rather than pass it.
    const uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(text.GetLengthInChar()));
    if (charLimit_ != 0 && count > charLimit_) {
      return errors.AddErrorResult("Invalid value for property Name <" + label_ + "> size of <" +
                                   std::to_string(count) + "> character(s) exceeds limit of <" +
                                   std::to_string(charLimit_) + "> character(s)");
    }
  }
  // Zero means no limit. The bound is inclusive: with a limit of 16 a size of 16 passes and 17
  // fails.
  if (byteLimit_ == 0) return S_OK;
  const uint64_t size = ValueType::GetSize(blob);
  if (size > byteLimit_) {
    return errors.AddErrorResult("Invalid value for property Name <" + label_ + "> Binary size of <" +
                                 std::to_string(size) + "> byte(s) exceeds limit of <" + std::to_string(byteLimit_) +
                                 "> byte(s)");
  }
  return S_OK;
}

// `blob` is the stored form of the value and decides its type; `set` is the parameter set that
// holds it under `label_`, from which text and nested sets are read. Both must describe the same
// value. Basic kinds finish in the first block, inline and file kinds go to their own definition,
// and declared and untyped kinds are settled by type name first.
long PropertyDefinition::CheckValue(ErrorCollector& errors, const Parameters& set, const HX::Binary& blob,
                                    bool checkMandatory, int depth) const {
  // A basic value that fits needs no type name: it is named only for the error text.
  if (kind_ == PropertyKinds::Basic && depth <= HX::kNestingLimit) {
    // With a tag known, the first byte alone decides. The size test must come first, so that an
    // empty blob counts as a mismatch and is never indexed.
    const bool fits = wireTag_ >= 0 ? blob.GetSize() != 0 && blob.GetData()[0] == wireTag_
                                    : ValueType::CheckType(blob, typeName_, isArray_);
    if (!fits) return TypeMismatch(errors, ValueType::GetTypeName(blob));
    const bool limited = !enumValues_.empty() || charLimit_ != 0 || byteLimit_ != 0;
    return limited ? CheckBasicLimits(errors, ParametersImpl::Of(set), blob) : S_OK;
  }
  const std::string actual = ValueType::GetTypeName(blob);
  // A basic value nested too deep skips the block above and ends here too, so the nesting limit
  // holds for every kind.
  if (depth > HX::kNestingLimit) return TypeMismatch(errors, actual);

  if (kind_ == PropertyKinds::Inline || kind_ == PropertyKinds::File) {
    if (!definition_) return TypeMismatch(errors, actual);
    return isArray_ ? CheckArrayValue(errors, *definition_, set, actual, checkMandatory, depth)
                    : CheckObjectValue(errors, *definition_, set, actual, checkMandatory, depth);
  }

  // Only declared types and untyped sets go on from here; any other kind value is refused.
  if (kind_ != PropertyKinds::DeclaredType && !IsParametersType()) return TypeMismatch(errors, actual);
  // A matching type name ends the check: the contents of an object that already carries the
  // declared type's name are not examined again here.
  if (ValueType::CheckType(blob, typeName_, isArray_)) return S_OK;
  // A property of type "Parameters" also takes objects of a named type, as long as both sides
  // agree on being an array. With "Foo" as an object type, "Foo" fits "Parameters" and "Foo[]"
  // fits "Parameters[]", but "Foo[]" does not fit "Parameters". A value type such as "buffer[]"
  // falls through to the mismatch.
  if (typeName_ == "Parameters" && !actual.empty() && !IsValueTypeName(actual)) {
    if (isArray_ == actual.ends_with("[]")) return S_OK;
    return TypeMismatch(errors, actual);
  }
  // A set that carries no type name may still stand for the declared type, provided its contents
  // satisfy that type's definition.
  if (kind_ == PropertyKinds::DeclaredType && (actual == "Parameters" || actual == "Parameters[]")) {
    // lock() gives a shared pointer that keeps the definition alive for the whole check, even if
    // the registry lets go of it meanwhile. An expired or never filled cache gives null and leads
    // to the lookup.
    std::shared_ptr<ParametersDefinition> definition = resolvedType_.load(std::memory_order_acquire).lock();
    if (!definition) {
      DefinitionLookup& registry = const_cast<DefinitionLookup&>(RegistryOf(set));
      definition = registry.GetDeclarativeTypeDefinition(errors, typeName_, true);
      // Only a found definition is cached, so a failed lookup is tried again by the next check.
      // Threads that miss at the same time may each look it up and store their result; the release
      // here pairs with the acquire above.
      if (definition) resolvedType_.store(definition, std::memory_order_release);
    }
    if (definition) {
      return isArray_ ? CheckArrayValue(errors, *definition, set, actual, checkMandatory, depth)
                      : CheckObjectValue(errors, *definition, set, actual, checkMandatory, depth);
    }
  }
  return TypeMismatch(errors, actual);
}

long PropertyDefinition::CheckObjectValue(ErrorCollector& errors, const ParametersDefinition& definition,
                                          const Parameters& set, const std::string& actualType, bool checkMandatory,
                                          int depth) const {
  const ParametersImpl& body = ParametersImpl::Of(set);
  Parameters nested = body.CreateEmptyParameters();
  if (FAILED(body.ReadParametersUnchecked(label_, nested))) return TypeMismatch(errors, actualType);
  // Nested errors go to a collector of their own, so that they can be added to `errors` as one
  // group under this property's context.
  ErrorCollector inner;
  const long result = definition.CheckParameters(inner, nested, checkMandatory, depth);
  if (inner.HasErrors()) errors.AddErrorsIn(NestedContext(false), inner);
  return result;
}

long PropertyDefinition::CheckArrayValue(ErrorCollector& errors, const ParametersDefinition& definition,
                                         const Parameters& set, const std::string& actualType, bool checkMandatory,
                                         int depth) const {
  const ParametersImpl& body = ParametersImpl::Of(set);
  std::vector<std::unique_ptr<Parameters>> elements;
  if (FAILED(body.ReadParametersArrayUnchecked(label_, elements))) return TypeMismatch(errors, actualType);
  ErrorCollector all;
  long result = S_OK;
  for (size_t i = 0; i < elements.size(); ++i) {
    ErrorCollector inner;
    // Every element is checked, even after a failure, so one call reports all bad indexes. Or-ing
    // keeps the failure bit: S_OK, E_FAIL, S_OK combine to E_FAIL.
    result |= definition.CheckParameters(inner, *elements[i], checkMandatory, depth);
    if (inner.HasErrors()) all.AddErrorsIn("Array index <" + std::to_string(i) + ">", inner);
  }
  // Errors end up two levels deep: the property's context, then "Array index <1>" and the like for
  // each failing element. Elements without errors add no group.
  if (all.HasErrors()) errors.AddErrorsIn(NestedContext(true), all);
  return result;
}

// ---- Written forms ----------------------------------------------------------------------------------------------

namespace {

// The text of a default value as the readers take it back: a single string as it stands (its reader takes the
// text raw), anything else in the value-text form.
std::string DefaultText(const PropertyDefinition& property) {
  // The default is dereferenced without a test, so callers must have seen HasDefaultValue return
  // true.
  const Parameters& defaults = *property.GetDefaultValue();
  if (property.IsBasicKind() && !property.IsArray() && property.GetTypeName() == "string") {
    std::string text;
    defaults.ReadString(property.GetLabel().c_str(), text);
    return text;
  }
  return ParametersImpl::Of(defaults).StringifyProperty(property.GetLabel()).ToUTF8();
}

}  // namespace

// A failure can come after the label and description were added, so on E_FAIL `out` holds an
// incomplete form and should be dropped.
long PropertyDefinition::ToJSON(JSON::JOStream& out) const {
  out.Add("label", label_);
  if (!desc_.empty()) out.Add("desc", desc_);
  switch (kind_) {
    case PropertyKinds::Untyped:
    case PropertyKinds::DeclaredType:
      out.Add(isArray_ ? "typeArray" : "type", typeName_);
      break;
    case PropertyKinds::Basic:
      if (isArray_) {
        out.Add("basicArray", typeName_);
        break;
      }
      out.Add("basic", typeName_);
      if (!enumValues_.empty() && typeName_ == "string") out.Add("enum", enumValues_);
      if (byteLimit_ != 0) out.Add("byteLimit", byteLimit_);
      if (charLimit_ != 0) out.Add("charLimit", charLimit_);
      break;
    case PropertyKinds::Inline: {
      std::vector<JSON::JOStream> nested;
      if (!definition_ || FAILED(definition_->ToJSON(nested))) return E_FAIL;
      out.Add(isArray_ ? "parametersArray" : "parameters", nested);
      break;
    }
    case PropertyKinds::File:
      if (!definition_) return E_FAIL;
      out.Add("file", typeName_);
      break;
    default:
      return E_FAIL;
  }
  // A default set without an entry of the right type is not written; the property then still
  // appears as optional, because storing a default sets `optional_`.
  if (HasDefaultValue()) {
    JSON::JOStream optional;
    optional.Add("default_value", DefaultText(*this));
    out.Add("optional", optional);
  } else if (optional_) {
    JSON::JOStream optional;
    optional.Add("isOptional", true);
    out.Add("optional", optional);
  }
  return S_OK;
}

long PropertyDefinition::ToParameters(const Types& types, Parameters& out) const {
  out.WriteString("label", label_);
  if (!desc_.empty()) out.WriteString("desc", desc_);
  // Cleared when no type could be written: an unknown kind, or an inline definition that yields no
  // properties. The optional part is still written then, but the form is not declared as a
  // property definition and the call fails.
  bool typed = true;
  switch (kind_) {
    case PropertyKinds::Inline: {
      std::vector<Parameters> nested;
      if (definition_) definition_->ToParameters(types, nested);
      if (nested.empty()) {
        typed = false;
      } else {
        out.WriteParametersArray(isArray_ ? "parametersArray" : "parameters", "ZEMPropertyDefinition", nested);
      }
      break;
    }
    case PropertyKinds::File:
      out.WriteString("file", typeName_);
      break;
    case PropertyKinds::Basic:
      if (isArray_) {
        out.WriteString("basicArray", typeName_);
        break;
      }
      out.WriteString("basic", typeName_);
      if (!enumValues_.empty() && typeName_ == "string") out.WriteStringArray("enum", enumValues_);
      if (byteLimit_ != 0) out.WriteUint64("byteLimit", byteLimit_);
      if (charLimit_ != 0) out.WriteUint64("charLimit", charLimit_);
      break;
    case PropertyKinds::Untyped:
    case PropertyKinds::DeclaredType:
      out.WriteString(isArray_ ? "typeArray" : "type", typeName_);
      break;
    default:
      typed = false;
  }
  if (HasDefaultValue() || optional_) {
    Parameters optional = out.CreateEmptyParameters();
    // Written beside a default as well, because FromParameters records an error for a default
    // whose form lacks a true "isOptional".
    optional.WriteBool("isOptional", true);
    if (HasDefaultValue()) optional.WriteString("default_value", DefaultText(*this));
    out.WriteParameters("optional", optional);
  }
  if (!typed) return E_FAIL;
  return out.DeclareAsObject("ZEMPropertyDefinition");
}

// A null result means no property, but a property may also come back with errors recorded, so
// callers must look at `errors` too. The type members are tried in the order basic, type, file,
// inline parameters; the first one found wins and the rest are ignored.
std::unique_ptr<PropertyDefinition> PropertyDefinition::FromParameters(DefinitionLookup& registry,
                                                                       ErrorCollector& errors, const Parameters& form,
                                                                       bool checkLabels, int depth) {
  // An object of another type gives null without adding an error.
  if (form.GetObjectType() != "ZEMPropertyDefinition") return nullptr;
  std::string label;
  form.ReadString("label", label);
  if (label.empty()) {
    errors.AddError("Unexpected empty label for property");
    return nullptr;
  }
  if (checkLabels && !RegexMatch(GetLowerCamelCaseRule(), label)) {
    errors.AddError("Label value <" + label + "> should respect a light camel case syntax (" + GetLowerCamelCaseRule() +
                    ")");
    return nullptr;
  }
  std::string desc;
  if (form.ExistsWithType("desc", "string")) form.ReadString("desc", desc);
  const Types& types = *registry.GetTypes();

  std::unique_ptr<PropertyDefinition> property;
  std::string text;
  // Besides testing the member, this leaves its value in `text`, which the branch that is taken
  // then uses. In each pair the single form is tried before the array form.
  auto stringMember = [&](const char* key) {
    return form.ExistsWithType(key, "string") && SUCCEEDED(form.ReadString(key, text));
  };
  if (stringMember("basic") || stringMember("basicArray")) {
    const bool array = !form.ExistsWithType("basic", "string");
    if (!IsBasicTypeName(text, true)) {
      errors.AddError("Invalid value <" + text + "> for property <" + (array ? "basicArray" : "basic") + ">");
      return nullptr;
    }
    property = std::make_unique<PropertyDefinition>(&types, PropertyKinds::Basic, label, text, desc, nullptr, array,
                                                    false, nullptr);
    // Enum and limits are read for single values only; on a "basicArray" they are ignored. A limit
    // of 0 is the same as none.
    if (!array) {
      std::vector<VELUnicodeString> values;
      if (SUCCEEDED(form.ReadStringArray("enum", values)) && !values.empty()) property->SetEnum(std::move(values));
      uint64_t limit = 0;
      if (SUCCEEDED(form.ReadUint64("byteLimit", limit)) && limit != 0) property->SetByteLimit(limit);
      limit = 0;
      if (SUCCEEDED(form.ReadUint64("charLimit", limit)) && limit != 0) property->SetCharLimit(limit);
    }
  } else if (stringMember("type") || stringMember("typeArray")) {
    const bool array = !form.ExistsWithType("type", "string");
    const char* member = array ? "typeArray" : "type";
    if (text == "Parameters") {
      // "Parameters" needs no declaration, so it becomes the untyped kind and skips the registry;
      // any other name must be loadable there.
      property = std::make_unique<PropertyDefinition>(&types, PropertyKinds::Untyped, label, text, desc, nullptr, array,
                                                      false, nullptr);
    } else if (registry.EnsureTypeLoaded(errors, text, true)) {
      property = std::make_unique<PropertyDefinition>(&types, PropertyKinds::DeclaredType, label, text, desc, nullptr,
                                                      array, false, nullptr);
    } else {
      errors.AddError("Invalid type <" + text + "> for property <" + member + ">");
      return nullptr;
    }
  } else if (stringMember("file")) {
    std::string fileName;
    std::shared_ptr<ParametersDefinition> fileDefinition = registry.GetParametersFileDefinition(errors, text, fileName);
    if (!fileDefinition) {
      errors.AddError("Invalid file <" + text + "> for property <file>");
      return nullptr;
    }
    // The property takes the name that the lookup returned in `fileName`, not the text in the
    // form, so that name is what ToJSON and ToParameters write.
    property = std::make_unique<PropertyDefinition>(&types, PropertyKinds::File, label, fileName, desc,
                                                    std::move(fileDefinition), false, false, nullptr);
  } else if (form.ExistsWithType("parameters", "ZEMPropertyDefinition[]") ||
             form.ExistsWithType("parametersArray", "ZEMPropertyDefinition[]")) {
    const bool array = !form.ExistsWithType("parameters", "ZEMPropertyDefinition[]");
    // Each inline level passes `depth + 1` on, so a deeply nested form ends in an error here
    // instead of recursing without bound.
    if (depth >= HX::kNestingLimit) {
      errors.AddError("Unexpected definition for parameters");
      return nullptr;
    }
    std::vector<Parameters> items;
    form.ReadParametersArray(array ? "parametersArray" : "parameters", "ZEMPropertyDefinition", items);
    std::shared_ptr<ParametersDefinition> nested =
        ParametersDefinition::FromParameters(types, errors, items, checkLabels, depth + 1);
    if (!nested) return nullptr;
    property = std::make_unique<PropertyDefinition>(&types, PropertyKinds::Inline, label, "Parameters", desc,
                                                    std::move(nested), array, false, nullptr);
  } else {
    errors.AddError("No definition for property");
    return nullptr;
  }

  Parameters optional(types);
  // Without an "optional" member the property is complete and mandatory.
  if (FAILED(form.ReadParameters("optional", optional))) return property;
  bool isOptional = false;
  const bool optionalSet = SUCCEEDED(optional.ReadBool("isOptional", isOptional)) && isOptional;
  if (optionalSet) property->optional_ = true;
  // Free parameter sets and buffers, single or array, take no default from a form: a
  // "default_value" is passed over without an error.
  if (property->IsParametersType() || (property->IsBasicKind() && property->typeName_ == "buffer")) return property;
  std::string defaultText;
  if (!optional.ExistsWithType("default_value", "string") ||
      FAILED(optional.ReadString("default_value", defaultText))) {
    return property;
  }
  // This does not stop the reading, but no branch below writes a default for a file, so `written`
  // stays E_FAIL and the property is refused with a second error.
  if (property->IsFileKind()) errors.AddError("Unexpected property <default_value> with property <file>");
  // Only recorded: if the default can be written, the property is still returned, and a non-empty
  // default makes it optional.
  if (!optionalSet) {
    errors.AddError("Unexpected property <isOptional> with value false and property <default_value> defined");
  }
  DefaultValue holder;
  holder.SetString(defaultText);
  Parameters defaults(types);
  long written = E_FAIL;
  if (property->IsBasicKind()) {
    written = holder.WriteDefaultValue(errors, label, property->typeName_, property->isArray_, defaults);
  } else if (property->IsInlineKind() && property->definition_) {
    written = holder.WriteObjectDefaultValue(errors, types, label, property->typeName_, property->definition_.get(),
                                             property->isArray_, defaults);
  } else if (property->IsTypeKind()) {
    if (const ParametersDefinition* definition = registry.FindDeclarativeTypeDefinition(property->typeName_, true)) {
      written = holder.WriteObjectDefaultValue(errors, types, label, property->typeName_, definition,
                                               property->isArray_, defaults);
    }
  }
  // S_FALSE is accepted too. If `defaults` stayed empty, SetDefaultValue changes nothing and the
  // property goes on without a default.
  if (written == S_OK || written == S_FALSE) {
    property->SetDefaultValue(defaults);
    return property;
  }
  errors.AddError("Unexpected <default_value> for property " + label);
  return nullptr;
}

long PropertyDefinition::WriteDefaultNumberArray(Parameters& target, const std::string& key,
                                                 std::vector<double>&& values, ErrorCollector& errors) const {
  // The numbers are taken over before any check, so the caller's vector is empty afterwards even
  // when the call fails.
  const std::vector<double> numbers = std::move(values);
  if (key != label_) return E_FAIL;
  // A number list suits an array property, or a single buffer.
  if (!isArray_ && typeName_ != "buffer") return E_FAIL;
  ParametersImpl& body = ParametersImpl::Of(target);
  if (!numbers.empty()) return body.WriteNumberArrayAsType(key, GetFullTypeName(), numbers);
  // An empty list has no elements that could show their type, so the declared kind chooses which
  // typed empty array is stored: a "string" array property gets an empty string array, a declared
  // type an empty array under its own type name. An untyped property ends in E_FAIL.
  switch (kind_) {
    case PropertyKinds::Inline:
    case PropertyKinds::File:
      return body.WriteParametersArray(key, "Parameters", std::vector<Parameters>());
    case PropertyKinds::DeclaredType:
      return body.WriteParametersArray(key, typeName_, std::vector<Parameters>());
    case PropertyKinds::Basic:
      if (typeName_ == "string") return body.WriteStringArray(key, std::vector<std::string>());
      if (typeName_ == "bool") return body.WriteBoolArray(key, std::vector<bool>());
      if (typeName_ == "buffer") {
        errors.AddError("default value not allowed on property <" + label_ + "> of basic type <buffer>");
        return E_FAIL;
      }
      return body.WriteNumberArrayAsType(key, GetFullTypeName(), numbers);
    default:
      return E_FAIL;
  }
}

}  // namespace ZEM
