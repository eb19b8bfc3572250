/*
 * Describes the shape one parameter set must have, checks sets against it, and converts that shape
 * to and from JSON and typed forms. CreateFromJSON and FromCommandJSON build a signature from a
 * JSON object with the help of the visitors below, while FromParameters reads the form that
 * ToParameters writes. Each reader settles on one kind, and that kind then steers checking,
 * writing and default handling. A default set has to be attached through SetDefaultValue before
 * the signature is shared, because the const check methods read it without a lock. Failure is a
 * failed code or a null pointer, and any texts go to the ErrorCollector.
 */
#include "definitions/CommandSignatureDefinition.h"

#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/DefaultValue.h"
#include "definitions/DefinitionVisitor.h"
#include "definitions/ParametersFileDefinition.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersFactory.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {

// This kind has no definition, so code that dereferences definition_ must test the kind or the
// pointer first.
CommandSignatureDefinition::CommandSignatureDefinition()
    : typeName_("ParametersTypeEmpty"), kind_(PropertyKinds::Empty), isOptional_(false), checkMandatory_(true) {}

// A type without a definition is accepted here and leaves definition_ null. CheckParameters and
// SetDefaultValue then answer with an error text instead of following the pointer. CheckParameters
// ignores checkMandatory_ for this kind and passes true itself.
CommandSignatureDefinition::CommandSignatureDefinition(const DeclarativeTypeDefinition& type, std::string desc,
                                                       bool isOptional)
    : typeName_(type.GetName()),
      definition_(type.GetDefinition() ? std::make_shared<ParametersDefinition>(*type.GetDefinition()) : nullptr),
      desc_(std::move(desc)),
      kind_(PropertyKinds::DeclaredType),
      isOptional_(isOptional),
      checkMandatory_(true) {}

// Ownership of the definition is shared with the file object, so the pointer stays valid for as
// long as this signature lives. The readers below reject a file whose shared definition is null
// before they get here.
CommandSignatureDefinition::CommandSignatureDefinition(const ParametersFileDefinition& file, bool checkMandatory,
                                                       std::string desc, bool isOptional)
    : typeName_(file.GetName()),
      definition_(file.GetSharedDefinition()),
      desc_(std::move(desc)),
      kind_(PropertyKinds::File),
      isOptional_(isOptional),
      checkMandatory_(checkMandatory) {}

// The kind is stored as given, so the caller must pair it with a fitting definition. With a null
// definition, CheckParameters reports an error for every kind but the empty one.
CommandSignatureDefinition::CommandSignatureDefinition(uint32_t kind, std::shared_ptr<ParametersDefinition> definition,
                                                       bool checkMandatory, std::string desc, bool isOptional)
    : typeName_("Parameters"),
      definition_(std::move(definition)),
      desc_(std::move(desc)),
      kind_(kind),
      isOptional_(isOptional),
      checkMandatory_(checkMandatory) {}

CommandSignatureDefinition::~CommandSignatureDefinition() = default;

namespace {

// Accepts only a set with no property. The loop runs to the end rather than stopping at the first
// hit: a set with two properties yields two texts, each with name and type, and then E_FAIL.
long CheckEmpty(ErrorCollector& errors, const Parameters& parameters) {
  if (parameters.IsEmpty()) return S_OK;
  const ParametersImpl& body = ParametersImpl::Of(parameters);
  for (auto it = body.PropertiesBegin(); it != body.PropertiesEnd(); ++it) {
    errors.AddError("Unexpected property, Name <" + it->first + "> Type <" + ValueType::GetTypeName(it->second) + ">");
  }
  return E_FAIL;
}

}  // namespace

// Not a pure check: the set can be linked to the definition, filled or given an object type on the
// way. Callers that need the set untouched go through CheckUnchanged first.
long CommandSignatureDefinition::CheckParameters(ErrorCollector& errors, Parameters& parameters) const {
  ParametersImpl& body = ParametersImpl::Of(parameters);
  // Has to come before the definition test. An empty signature has no definition, so in the other
  // order a valid empty set would be reported as an error.
  if (kind_ == PropertyKinds::Empty) return CheckEmpty(errors, parameters);
  if (!definition_) return errors.AddErrorResult("Unexpected signature without declarative parameters " + typeName_);
  // The link is made before any checking, so a set that fails below stays linked to this
  // definition.
  body.SetDeclaredDefinition(definition_);
  // The default set stands in for a wholly empty set and is not merged: a set that already has one
  // property gets nothing from it and goes on to the normal check. The default was written against
  // the same definition in SetDefaultValue, and it is not checked again here.
  if (defaultParameters_ && parameters.IsEmpty()) {
    parameters.OverrideWith(*defaultParameters_);
    return S_OK;
  }
  if (kind_ == PropertyKinds::DeclaredType) {
    // The type name is set only after the check has passed, so a rejected set does not get the
    // name of a type it does not fit.
    if (FAILED(definition_->CheckParameters(errors, parameters, true))) return E_FAIL;
    body.SetObjectType(typeName_);
    return S_OK;
  }
  // Inline, untyped and file signatures end here. They set no object type, and checkMandatory_
  // decides whether missing mandatory properties count.
  return definition_->CheckParameters(errors, parameters, checkMandatory_);
}

// An empty optional is neither success nor failure: it tells the caller to run CheckParameters
// instead. The tests keep the order used there, so both methods give the same answer for an empty
// kind or a missing definition.
std::optional<long> CommandSignatureDefinition::CheckUnchanged(ErrorCollector& errors,
                                                               const Parameters& parameters) const {
  if (kind_ == PropertyKinds::Empty) return CheckEmpty(errors, parameters);
  if (!definition_) return errors.AddErrorResult("Unexpected signature without declarative parameters " + typeName_);
  // These are the two cases in which CheckParameters would write into the set: filling an empty
  // one from the defaults, or naming the declared type.
  if ((defaultParameters_ && parameters.IsEmpty()) || kind_ == PropertyKinds::DeclaredType) return std::nullopt;
  return definition_->CheckUnlinked(errors, parameters, checkMandatory_);
}

// Reads the payload strictly under the definition when there is one. Without one, an empty payload
// gives an empty set rather than null, so null is left to mean that the read failed.
std::unique_ptr<Parameters> CommandSignatureDefinition::ParametersFromJSON(ErrorCollector& errors, const Types& types,
                                                                           const JSON::JIStream& json) const {
  if (definition_) return ParametersFactory::FromJSONStrict(errors, types.GetImpl(), *definition_, json);
  if (json.Empty()) return std::make_unique<Parameters>(types);
  // Nothing may come for a signature of no property: read it under an empty definition, which names each member.
  const ParametersDefinition none(PropertyKinds::Empty);
  return ParametersFactory::FromJSONStrict(errors, types.GetImpl(), none, json);
}

// The object is built locally and added to the parent as the last step, so a failure leaves the
// parent as it was. An untyped signature with no description, default or optional flag comes out
// as {"type": "Parameters"}, which CreateFromJSON turns back into the untyped kind.
long CommandSignatureDefinition::ToJSON(const std::string& key, JSON::JOStream& parent) const {
  JSON::JOStream object;
  switch (kind_) {
    case PropertyKinds::File:
      object.Add("file", typeName_);
      break;
    case PropertyKinds::Inline: {
      std::vector<JSON::JOStream> properties;
      // A property that cannot be written fails the whole signature, so no partial list reaches
      // the parent.
      if (!definition_ || FAILED(definition_->ToJSON(properties))) return E_FAIL;
      object.Add("parameters", properties);
      break;
    }
    case PropertyKinds::DeclaredType:
      object.Add("type", typeName_);
      break;
    case PropertyKinds::Untyped:
      object.Add("type", "Parameters");
      break;
    // The empty kind adds no member here. Without a description the result is an empty object, the
    // form CreateFromJSON reads as the empty signature.
    default:
      break;
  }
  if (!desc_.empty()) object.Add("desc", desc_);
  // With a default, the isOptional flag is left out because the reader sets it itself on meeting
  // default_value. The flag is written only for an optional signature without a default.
  if (defaultParameters_) {
    VELUnicodeString text;
    if (FAILED(defaultParameters_->Stringify(text))) return E_FAIL;
    JSON::JOStream optional;
    optional.Add("default_value", text);
    object.Add("optional", optional);
  } else if (isOptional_) {
    JSON::JOStream optional;
    optional.Add("isOptional", true);
    object.Add("optional", optional);
  }
  parent.Add(key, object);
  return S_OK;
}

// Fills the form FromParameters reads. On failure the form may already hold some fields, but it
// lacks the object type, and FromParameters refuses a form without that type.
long CommandSignatureDefinition::ToParameters(const Types& types, Parameters& out) const {
  bool written = true;
  switch (kind_) {
    case PropertyKinds::Inline: {
      std::vector<Parameters> properties;
      // An inline signature whose property list is missing, unwritable or of length zero counts as
      // not written. The remaining fields are still filled in, and the result turns into E_FAIL at
      // the end.
      if (definition_ && SUCCEEDED(definition_->ToParameters(types, properties)) && !properties.empty()) {
        out.WriteParametersArray("parameters", "ZEMPropertyDefinition", properties);
      } else {
        written = false;
      }
      break;
    }
    case PropertyKinds::File:
      out.WriteString("file", typeName_);
      break;
    case PropertyKinds::DeclaredType:
      out.WriteString("type", typeName_);
      break;
    case PropertyKinds::Untyped:
      out.WriteString("type", "Parameters");
      break;
    default:
      break;
  }
  // File and empty signatures are left out, in line with SetDefaultValue, which builds no default
  // for either.
  if (defaultParameters_ && kind_ != PropertyKinds::File && kind_ != PropertyKinds::Empty) {
    VELUnicodeString text;
    defaultParameters_->Stringify(text);
    Parameters optional = out.CreateEmptyParameters();
    optional.WriteBool("isOptional", true);
    optional.WriteString("default_value", text);
    out.WriteParameters("optional", optional);
  }
  if (!desc_.empty()) out.WriteString("desc", desc_);
  if (!written) return E_FAIL;
  return out.DeclareAsObject("ZEMCommandSignatureDefinition");
}

// Turns the held default into a typed set under this signature's definition. It works once per
// signature: a second call fails and keeps the first default. Call it while the signature still
// has a single owner, since it changes a field the check methods read.
long CommandSignatureDefinition::SetDefaultValue(ErrorCollector& errors, const Types& types, DefaultValue& value) {
  if (defaultParameters_) return errors.AddErrorResult("Default value already assigned");
  Parameters defaults(types);
  // Starts as a failure so that a kind with no branch below, such as untyped or file, ends in the
  // error text instead of storing an unwritten set.
  long written = E_FAIL;
  if (kind_ == PropertyKinds::DeclaredType && !definition_) {
    return errors.AddErrorResult("No definition for type " + typeName_);
  }
  if (kind_ == PropertyKinds::DeclaredType) {
    written = value.WriteObjectDefaultValue(errors, types, "", typeName_, definition_.get(), false, defaults);
  } else if (kind_ == PropertyKinds::Inline && definition_) {
    written = value.WriteObjectDefaultValue(errors, types, "", "Parameters", definition_.get(), false, defaults);
  }
  if (FAILED(written)) return errors.AddErrorResult("Unexpected to set default value");
  // Stored only after the write succeeded, so a failed call leaves the signature with no default
  // and not with a half-filled one.
  defaultParameters_ = std::make_unique<Parameters>(std::move(defaults));
  return S_OK;
}

// ---- Readers ----------------------------------------------------------------------------------------------------

namespace {

// The signature object of definition files: one of "type", "file", "parameters", with "desc" and "optional".
class PropertySignatureVisitor : public DefinitionVisitor {
 public:
  // The collector, types and options are kept by reference and must outlive the visitor. The
  // outcome of the walk lies in the public fields, which CreateFromJSON reads once Apply has
  // succeeded.
  PropertySignatureVisitor(ErrorCollector& errors, const Types& types, const PropertyReadOptions& options)
      : DefinitionVisitor(kSignatureWords), errors_(errors), types_(types), options_(options) {}

  using DefinitionVisitor::Visit;
  // Handles the text members. A kind other than Empty means that an earlier member already defined
  // the signature, so an object with both "type" and "file" fails on whichever comes second.
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    const std::string value = text.ToString();
    if (key == "type") {
      if (kind != PropertyKinds::Empty) {
        return errors_.AddError("Unexpected property <type>, signature already defined as <file> or <parameters>");
      }
      if (value.empty()) return errors_.AddError("Unexpected empty value for property <type>");
      // This name is taken before the registry lookup, so it selects the untyped form whatever
      // types are declared.
      if (value == "Parameters") {
        kind = PropertyKinds::Untyped;
        return true;
      }
      type = types_.GetImpl().GetDeclarativeType(errors_, value, true);
      if (type == nullptr) return errors_.AddError("Unexpected value for property <type> <" + value + ">");
      kind = PropertyKinds::DeclaredType;
      return true;
    }
    if (key == "file") {
      // Texts are gathered separately so that they can be reported together under the property's
      // name, including those the lookup adds itself.
      ErrorCollector nested;
      if (!options_.allowFile) {
        nested.AddError("Unallowed property <file> (deprecated), use inline or zem type instead");
      } else if (kind != PropertyKinds::Empty) {
        nested.AddError("Unexpected property <file>, signature already defined as <type> or <parameters>");
      } else if (value.empty()) {
        nested.AddError("Unexpected empty value for property <file>");
      } else {
        file = types_.GetImpl().GetParametersFile(nested, value);
        // The pointer is reset when the file has no definition. Kind therefore becomes File only
        // together with a usable file, and CreateFromJSON can dereference it without a test of its
        // own.
        if (file == nullptr || !file->GetSharedDefinition()) {
          file = nullptr;
          nested.AddError("Unable to create signature from a unexpected parameters file definition");
        } else {
          kind = PropertyKinds::File;
        }
      }
      // The verdict rests on the texts and not on the pointer: if the lookup left a text, the
      // property fails even when a file was found.
      if (!nested.HasErrors()) return true;
      errors_.AddErrorsIn("In property <file>", nested);
      return false;
    }
    if (key == "desc") {
      desc = value;
      return true;
    }
    return Unexpected(key, "string");
  }
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override {
    if (key != "parameters") return Unexpected(key, "object[]");
    if (kind != PropertyKinds::Empty) {
      return errors_.AddError("Unexpected property <parameters>, signature already defined as <type> or <file>");
    }
    ErrorCollector nested;
    auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    const long result = definition->FromJSON(nested, types_, objects, options_);
    // Texts are passed on before the result is looked at, so they also reach the caller when the
    // read succeeded.
    if (nested.HasErrors()) errors_.AddErrorsIn("In property <parameters>", nested);
    if (FAILED(result)) return false;
    // The definition and the kind are set together, and only after a successful read, so an Inline
    // kind comes with a definition.
    inlineDefinition = std::move(definition);
    kind = PropertyKinds::Inline;
    return true;
  }
  // Reads the optional flag and the default text. A default makes the signature optional by
  // itself, so {"default_value": "..."} gives isOptional true with no flag written.
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key != "optional") return Unexpected(key, "json");
    isOptional = object.ReadBoolean("isOptional");
    if (!object.Exist("default_value")) return true;
    if (!options_.allowDefaultValue) return errors_.AddError("<default_value> is not allowed here");
    // The kind test limits this rule to a flag that is really present. An explicit false beside a
    // default is a contradiction and fails, while a missing flag passes and is set to true below.
    if (object.GetKind("isOptional") == JSON::Kind::Bool && !object.ReadBoolean("isOptional")) {
      return errors_.AddError("Unexpected property <isOptional> with value false and property <default_value> defined");
    }
    isOptional = true;
    // Only the text is kept for now. Turning it into a set needs the finished definition, and
    // "optional" may come before "type" or "parameters" in the object.
    defaultValue.SetString(object.ReadString("default_value"));
    return true;
  }

  // Tells which of the fields below is valid: inlineDefinition for Inline, type for DeclaredType,
  // file for File. Untyped uses none of them.
  PropertyKind kind = PropertyKinds::Empty;
  std::shared_ptr<ParametersDefinition> inlineDefinition;
  // Points into the registry and is not freed here. The same holds for the file pointer below.
  DeclarativeTypeDefinition* type = nullptr;
  ParametersFileDefinition* file = nullptr;
  std::string desc;
  bool isOptional = false;
  DefaultValue defaultValue;

 protected:
  bool Unexpected(const HX::StringView& key, const char* kind) override {
    return errors_.AddError("Unexpected signature with key <" + key.ToString() + "> and value from type " + kind);
  }
  ListKind ListKindOf(const HX::StringView& key) const override {
    return key == "parameters" ? ListKind::Objects : ListKind::None;
  }

 private:
  ErrorCollector& errors_;
  const Types& types_;
  const PropertyReadOptions& options_;
};

// The grammar-1 signature object that names a type.
class CommandSignatureVisitor : public DefinitionVisitor {
 public:
  // Collects the type name as plain text and leaves the lookup to FromCommandJSON, which is why
  // this visitor needs no access to the types.
  CommandSignatureVisitor(ErrorCollector& errors, bool isInput)
      : DefinitionVisitor(kSignatureWords), errors_(errors), isInput_(isInput) {}

  using DefinitionVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "type") {
      if (text.Empty()) return errors_.AddError("Unexpected empty type");
      type = text.ToString();
      return true;
    }
    if (key == "desc") {
      desc = text.ToString();
      return true;
    }
    return Unexpected(key, "string");
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream&) override {
    if (key != "defaultValue") return false;
    // Only an input signature may carry this member. For other signatures it is an error.
    if (!isInput_) return errors_.AddError("Unexpected property <defaultValue> in current definition");
    return true;
  }

  std::string type;
  std::string desc;

 protected:
  bool Unexpected(const HX::StringView& key, const char* kind) override {
    return errors_.AddError("Unexpected command signature with key <" + key.ToString() + "> and value from type " +
                            kind);
  }

 private:
  ErrorCollector& errors_;
  bool isInput_;
};

}  // namespace

// Walks the object, builds the signature for the kind found, and attaches the default last. Null
// means failure.
std::unique_ptr<CommandSignatureDefinition> CommandSignatureDefinition::CreateFromJSON(
    ErrorCollector& errors, const Types& types, const JSON::JIStream& object, const PropertyReadOptions& options) {
  // Only an object with no member at all counts as the empty signature. One with just a
  // description, such as {"desc": "x"}, is walked and then fails in the default branch of the
  // switch.
  if (object.Empty()) return std::make_unique<CommandSignatureDefinition>();
  PropertySignatureVisitor visitor(errors, types, options);
  if (!object.Apply(visitor)) return nullptr;
  std::unique_ptr<CommandSignatureDefinition> signature;
  switch (visitor.kind) {
    case PropertyKinds::Inline:
      signature = std::make_unique<CommandSignatureDefinition>(PropertyKinds::Inline, visitor.inlineDefinition, true,
                                                               visitor.desc, visitor.isOptional);
      break;
    case PropertyKinds::DeclaredType:
      signature = std::make_unique<CommandSignatureDefinition>(*visitor.type, visitor.desc, visitor.isOptional);
      break;
    case PropertyKinds::Untyped:
      signature = std::make_unique<CommandSignatureDefinition>(
          PropertyKinds::Untyped, std::make_shared<ParametersDefinition>(PropertyKinds::Untyped), true, visitor.desc,
          visitor.isOptional);
      break;
    case PropertyKinds::File:
      // Tested here, after the walk, because the two members may come in either order and the
      // visitor sees them one at a time.
      if (visitor.defaultValue.IsSet()) {
        errors.AddError("Unexpected property <default_value> with property <file>");
        return nullptr;
      }
      signature = std::make_unique<CommandSignatureDefinition>(*visitor.file, true, visitor.desc, visitor.isOptional);
      break;
    default:
      errors.AddError("Unexpected signature with no property <type>, <file> or <parameters>");
      return nullptr;
  }
  // The default can be converted only now that the signature holds its definition. If that fails,
  // the new signature is dropped and the caller gets null.
  if (visitor.defaultValue.IsSet() && FAILED(signature->SetDefaultValue(errors, types, visitor.defaultValue))) {
    return nullptr;
  }
  return signature;
}

// The presence of "type" decides how the object is read: with it, the object names a declared
// type; without it, the object itself is taken as the list of properties.
std::unique_ptr<CommandSignatureDefinition> CommandSignatureDefinition::FromCommandJSON(ErrorCollector& errors,
                                                                                        const Types& types,
                                                                                        const JSON::JIStream& object,
                                                                                        bool isInput) {
  if (object.Exist("type")) {
    CommandSignatureVisitor visitor(errors, isInput);
    if (!object.Apply(visitor)) return nullptr;
    DeclarativeTypeDefinition* type = types.GetImpl().GetDeclarativeType(errors, visitor.type, true);
    if (type == nullptr) {
      errors.AddError("Invalid type <" + visitor.type + "> for property <type>");
      return nullptr;
    }
    return std::make_unique<CommandSignatureDefinition>(*type, visitor.desc, false);
  }
  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  if (FAILED(definition->FromObjectJSON(errors, types, object, isInput, false))) return nullptr;
  // isInput is passed on as checkMandatory, so missing mandatory properties are looked for in
  // inputs but not in other sets.
  return std::make_unique<CommandSignatureDefinition>(PropertyKinds::Inline, std::move(definition), isInput, "", false);
}

// Reads back the form ToParameters writes. If several members are present, "file" goes before
// "type" and "type" before "parameters", whereas the JSON reader rejects such a mix.
std::unique_ptr<CommandSignatureDefinition> CommandSignatureDefinition::FromParameters(const Types& types,
                                                                                       ErrorCollector& errors,
                                                                                       const Parameters& form,
                                                                                       bool checkLabels) {
  // Null without a text: the caller has to report the wrong object type in its own words.
  if (form.GetObjectType() != "ZEMCommandSignatureDefinition") return nullptr;
  std::string desc;
  form.ReadString("desc", desc);
  bool isOptional = false;
  std::string defaultText;
  Parameters optional(types);
  // A form without "optional" is normal. The flag then stays false and the default text empty.
  if (SUCCEEDED(form.ReadParameters("optional", optional))) {
    optional.ReadBool("isOptional", isOptional);
    optional.ReadString("default_value", defaultText);
  }
  TypesImpl& registry = types.GetImpl();
  std::unique_ptr<CommandSignatureDefinition> signature;
  std::string text;
  if (form.ExistsWithType("file", "string")) {
    form.ReadString("file", text);
    ParametersFileDefinition* file = registry.GetParametersFile(errors, text);
    if (file == nullptr || !file->GetSharedDefinition()) {
      errors.AddError("Invalid file <" + text + "> for property <file>");
      return nullptr;
    }
    // Returns before the default step at the end, as a file signature takes no default set.
    return std::make_unique<CommandSignatureDefinition>(*file, true, desc, isOptional);
  }
  if (form.ExistsWithType("type", "string")) {
    form.ReadString("type", text);
    if (text == "Parameters") {
      signature = std::make_unique<CommandSignatureDefinition>(
          PropertyKinds::Untyped, std::make_shared<ParametersDefinition>(PropertyKinds::Untyped), true, desc,
          isOptional);
    } else if (DeclarativeTypeDefinition* type = registry.GetDeclarativeType(errors, text, true)) {
      signature = std::make_unique<CommandSignatureDefinition>(*type, desc, isOptional);
    } else {
      errors.AddError("Invalid type <" + text + "> for property <type>");
      return nullptr;
    }
  } else if (form.ExistsWithType("parameters", "ZEMPropertyDefinition[]")) {
    std::vector<Parameters> items;
    form.ReadParametersArray("parameters", "ZEMPropertyDefinition", items);
    std::shared_ptr<ParametersDefinition> definition =
        ParametersDefinition::FromParameters(types, errors, items, checkLabels);
    if (!definition) return nullptr;
    signature = std::make_unique<CommandSignatureDefinition>(PropertyKinds::Inline, std::move(definition), true, desc,
                                                             isOptional);
  } else {
    // A form with none of the three members stands for the empty signature, which is how
    // ToParameters writes that kind.
    return std::make_unique<CommandSignatureDefinition>();
  }
  // The default set is written by ToParameters, so it reads back too.
  if (!defaultText.empty()) {
    DefaultValue holder;
    holder.SetString(defaultText);
    // A default that does not fit its definition rejects the whole signature, not just the
    // default.
    if (FAILED(signature->SetDefaultValue(errors, types, holder))) return nullptr;
  }
  return signature;
}

}  // namespace ZEM
