#include "definitions/DeclarativeTypeDefinition.h"

#include <cstdio>

#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "definitions/DefinitionLookup.h"
#include "definitions/DefinitionVisitor.h"
#include "definitions/NamingRules.h"
#include "parameters/ParametersImpl.h"

namespace ZEM {

DeclarativeTypeDefinition::DeclarativeTypeDefinition(std::string name, std::string filepath, std::string filename,
                                                     std::unique_ptr<DeclarativeTypeLibrary> library,
                                                     std::string category, std::string desc, std::string translatable,
                                                     std::shared_ptr<ParametersDefinition> definition, bool strict)
    : name_(std::move(name)),
      category_(std::move(category)),
      desc_(std::move(desc)),
      definition_(std::move(definition)),
      filepath_(std::move(filepath)),
      filename_(std::move(filename)),
      translatable_(std::move(translatable)),
      strict_(strict),
      library_(std::move(library)) {}

DeclarativeTypeDefinition::~DeclarativeTypeDefinition() = default;

long DeclarativeTypeDefinition::CheckParameters(ErrorCollector& errors, const Parameters& set, bool checkMandatory,
                                                int depth) const {
  if (!definition_) return E_FAIL;
  return definition_->CheckParameters(errors, set, strict_ || checkMandatory, depth);
}

long DeclarativeTypeDefinition::LinkTranslatableType(DefinitionLookup& registry, ErrorCollector& errors) {
  if (translatable_.empty() || translatesInto_.load() != nullptr) return S_OK;
  DeclarativeTypeDefinition* target = registry.GetDeclarativeType(errors, translatable_, true);
  if (target == nullptr) {
    return errors.AddErrorResult(name_ + ": translatable type <" + translatable_ + "> not found");
  }
  if (DeclarativeTypeDefinition* other = target->translatedFrom_.load()) {
    return errors.AddErrorResult("Declarative type <" + name_ + "> cannot be translated into <" + target->name_ +
                                 "> because type <" + other->name_ + "> already does");
  }
  translatesInto_.store(target);
  target->translatedFrom_.store(this);
  return S_OK;
}

void DeclarativeTypeDefinition::Unlink() {
  if (DeclarativeTypeDefinition* target = translatesInto_.exchange(nullptr)) {
    if (target->translatedFrom_.load() == this) target->translatedFrom_.store(nullptr);
  }
  if (DeclarativeTypeDefinition* source = translatedFrom_.exchange(nullptr)) {
    if (source->translatesInto_.load() == this) source->translatesInto_.store(nullptr);
  }
}

long DeclarativeTypeDefinition::DeclareLibraryTypes(DefinitionLookup& registry) {
  if (libraryTypesDeclared_.exchange(true)) return S_OK;
  if (library_) library_->DeclareTypes(registry);
  return S_OK;
}

long DeclarativeTypeDefinition::Replace(DefinitionLookup& registry, Parameters& set, ErrorCollector& errors,
                                        DeclarativeTypeDefinition& libraryOwner,
                                        const DeclarativeTypeDefinition& target, bool forward, const char* heading) {
  Parameters in = set.CreateEmptyParameters();
  in = set;
  Parameters out = set.CreateEmptyParameters();
  const long called = forward ? libraryOwner.library_->CallTranslate(registry, in, out)
                              : libraryOwner.library_->CallUntranslate(registry, in, out);
  if (FAILED(called)) return E_FAIL;
  ErrorCollector inner;
  if (target.definition_ && SUCCEEDED(target.definition_->CheckParameters(inner, out, true))) {
    set = out;
    ParametersImpl::Of(set).SetObjectType(target.name_);
    return S_OK;
  }
  errors.AddErrorsIn(std::string(heading) + " from <" + name_ + "> to <" + target.name_ + ">", inner);
  return E_FAIL;
}

long DeclarativeTypeDefinition::Translate(DefinitionLookup& registry, Parameters& set, ErrorCollector& errors) {
  DeclarativeTypeDefinition* target = translatesInto_.load();
  if (!library_ || target == nullptr) return E_FAIL;
  return Replace(registry, set, errors, *this, *target, true, "Translate");
}

long DeclarativeTypeDefinition::Untranslate(DefinitionLookup& registry, Parameters& set, ErrorCollector& errors) {
  DeclarativeTypeDefinition* source = translatedFrom_.load();
  if (source == nullptr || !source->library_ || source->translatesInto_.load() == nullptr) return E_FAIL;
  return Replace(registry, set, errors, *source, *source, false, "Untranslate");
}

// ---- Written forms ----------------------------------------------------------------------------------------------

long DeclarativeTypeDefinition::ToJSONForGrammar(uint8_t grammarVersion, JSON::JOStream& out) const {
  if (grammarVersion != 2 && grammarVersion != 3) return E_INVALIDARG;
  if (!definition_) return E_FAIL;
  out.Add("grammarVersion", grammarVersion);
  out.Add("desc", desc_);
  out.Add("category", category_);
  if (library_) library_->ToJSON(out);
  if (DeclarativeTypeDefinition* target = translatesInto_.load()) out.Add("translatable", target->name_);
  std::vector<JSON::JOStream> properties;
  if (FAILED(definition_->ToJSON(properties))) return E_FAIL;
  out.Add("definition", properties);
  return S_OK;
}

long DeclarativeTypeDefinition::ToParameters(const Types& types, Parameters& out) const {
  if (!definition_) return E_FAIL;
  if (FAILED(definition_->WritePropertyArray(types, out, "definition"))) return E_FAIL;
  out.WriteString("name", name_);
  out.WriteString("category", category_);
  out.WriteString("desc", desc_);
  out.WriteString("filename", filename_);
  out.WriteString("filepath", filepath_);
  if (library_) library_->ToParameters(out);
  if (DeclarativeTypeDefinition* target = translatesInto_.load()) out.WriteString("translatable", target->name_);
  return out.DeclareAsObject("ZEMDeclarativeTypeDefinition");
}

// ---- Readers ----------------------------------------------------------------------------------------------------

namespace {

class TypeVisitor1 : public JSON::JVisitor {
 public:
  TypeVisitor1(ErrorCollector& errors, const Types& types, std::string declaringPath, bool inBundle)
      : JSON::JVisitor(true),
        errors_(errors),
        types_(types),
        declaringPath_(std::move(declaringPath)),
        inBundle_(inBundle) {}

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "library") {
      implementation_ = std::make_unique<TypeImplementationVisitor>(errors_, declaringPath_, text.ToString(), "");
      return true;
    }
    if (key == "category") {
      category_ = text.ToString();
      return true;
    }
    if (key == "desc") {
      desc_ = text.ToString();
      return true;
    }
    if (key == "javascript" || (key == "name" && inBundle_)) return true;
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key == "implementation") {
      implementation_ = std::make_unique<TypeImplementationVisitor>(errors_, declaringPath_);
      return object.Apply(*implementation_);
    }
    if (key == "definition") {
      auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::DeclaredType);
      if (FAILED(definition->FromObjectJSON(errors_, types_, object, true, false))) {
        return errors_.AddError("Invalid content for property <definition>");
      }
      definition_ = std::move(definition);
      return true;
    }
    return Unknown(key);
  }
  // An empty array arrives as numbers; "definition" given as one is refused like any other array form.
  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override {
    if (key == "definition" && numbers.empty()) return Visit(key, std::vector<JSON::JIStream>());
    return AcceptByDefault();
  }
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>&) override {
    if (key == "definition") {
      return errors_.AddError(
          "Property <definition> must be followed by {} in grammarVersion 1, not []. Please "
          "switch to grammarVersion 2 to use []");
    }
    return errors_.AddError("Property <" + key.ToString() + "> as array of object is not supported");
  }
  bool Visit(const HX::StringView& key, double) override {
    if (key == "grammarVersion") return true;
    // A stray number would stop the reading without a word, and cut the type silently.
    return Unknown(key);
  }
  bool Visit(const HX::StringView& key, bool) override { return Unknown(key); }

  std::unique_ptr<TypeImplementationVisitor> implementation_;
  std::string category_;
  std::string desc_;
  std::shared_ptr<ParametersDefinition> definition_;

 private:
  bool Unknown(const HX::StringView& key) { return errors_.AddError("Unknown property <" + key.ToString() + ">"); }

  ErrorCollector& errors_;
  const Types& types_;
  std::string declaringPath_;
  bool inBundle_;
};

class TypeVisitor2 : public DefinitionVisitor {
 public:
  TypeVisitor2(ErrorCollector& errors, const Types& types, std::string name, std::string declaringPath, bool grammar3)
      : DefinitionVisitor(kDefinitionWords),
        errors_(errors),
        types_(types),
        name_(std::move(name)),
        declaringPath_(std::move(declaringPath)),
        grammar3_(grammar3) {}

  using DefinitionVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "translatable") {
      translatable_ = text.ToString();
      return true;
    }
    if (key == "category") {
      if (text.Empty()) return errors_.AddError("Unexpected empty value for property <category>");
      category_ = text.ToString();
      return true;
    }
    if (key == "desc") {
      desc_ = text.ToString();
      return true;
    }
    return Unexpected(key, "string");
  }
  bool Visit(const HX::StringView& key, double number) override {
    if (key != "grammarVersion") return Unexpected(key, "double");
    grammarVersion_ = number >= 255 ? 255u : number <= 0 || number != number ? 0u : static_cast<uint32_t>(number);
    if (grammarVersion_ == 2 || grammarVersion_ == 3) return true;
    char printed[64];
    std::snprintf(printed, sizeof printed, "%f", number);
    return errors_.AddError("Unexpected property <grammarVersion> with value " + std::string(printed) +
                            ", expected 2 or 3");
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key != "implementation") return Unexpected(key, "object");
    ErrorCollector inner;
    implementation_ = std::make_unique<TypeImplementationVisitor>(inner, declaringPath_);
    const bool accepted = object.Apply(*implementation_);
    if (inner.HasErrors()) errors_.AddErrorsIn("In property <implementation>", inner);
    return accepted;
  }
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override {
    if (key != "definition") return Unexpected(key, "object[]");
    ErrorCollector inner;
    auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::DeclaredType);
    if (FAILED(definition->FromJSON(inner, types_, objects, PropertyReadOptions{true, grammar3_, !grammar3_}))) {
      inner.AddError("Declarative type <" + name_ + "> without property <definition>");
    } else {
      definition_ = std::move(definition);
    }
    if (inner.HasErrors()) errors_.AddErrorsIn("In property <definition>", inner);
    return definition_ != nullptr;
  }

  std::unique_ptr<TypeImplementationVisitor> implementation_;
  uint32_t grammarVersion_ = 0;
  std::string category_;
  std::string desc_;
  std::string translatable_;
  std::shared_ptr<ParametersDefinition> definition_;

 protected:
  bool Unexpected(const HX::StringView& key, const char* kind) override {
    return errors_.AddError("Unexpected declarative type with key <" + key.ToString() + "> and value from type " +
                            kind);
  }
  ListKind ListKindOf(const HX::StringView& key) const override {
    return key == "definition" ? ListKind::Objects : ListKind::None;
  }

 private:
  ErrorCollector& errors_;
  const Types& types_;
  std::string name_;
  std::string declaringPath_;
  bool grammar3_;
};

uint32_t SaturatedUint32(const JSON::JIStream& object, const char* key) { return object.ReadUint32(key); }

}  // namespace

std::unique_ptr<DeclarativeTypeDefinition> DeclarativeTypeDefinition::ReadFromFile(ErrorCollector& errors,
                                                                                   const Types& types,
                                                                                   const std::string& folder,
                                                                                   const std::string& fileName) {
  ErrorCollector inner;
  const std::string path = folder + fileName;
  const std::string name = fileName.size() < 5 ? fileName : fileName.substr(0, fileName.size() - 5);
  std::unique_ptr<DeclarativeTypeDefinition> type;
  JSON::JIStream object;
  if (!object.ParseFile(path, true)) {
    inner.AddError("Unable to parse invalid json file");
  } else {
    const unsigned grammar = object.ReadUint8("grammarVersion");
    if (grammar <= 1) {
      type = ReadGrammar1(inner, types, name, folder, fileName, object, false);
    } else if (grammar == 2 || grammar == 3) {
      type = ReadGrammar2(inner, types, name, folder, fileName, object, grammar == 3);
    } else {
      inner.AddError("Unexpected grammarVersion for declarative type definition file: " + std::to_string(grammar));
    }
  }
  if (inner.HasErrors()) errors.AddErrorsIn(path, inner);
  return type;
}

std::unique_ptr<DeclarativeTypeDefinition> DeclarativeTypeDefinition::ReadGrammar1(
    ErrorCollector& errors, const Types& types, const std::string& name, const std::string& folder,
    const std::string& fileName, const JSON::JIStream& object, bool inBundle) {
  TypeVisitor1 visitor(errors, types, folder + fileName, inBundle);
  object.Apply(visitor);
  if (!visitor.definition_) errors.AddError("Declarative type <" + name + "> without property <definition>");
  std::unique_ptr<DeclarativeTypeLibrary> library =
      visitor.implementation_ ? visitor.implementation_->CreateLibrary(name) : nullptr;
  return std::make_unique<DeclarativeTypeDefinition>(name, folder, fileName, std::move(library), visitor.category_,
                                                     visitor.desc_, "", visitor.definition_, false);
}

std::unique_ptr<DeclarativeTypeDefinition> DeclarativeTypeDefinition::ReadGrammar2(
    ErrorCollector& errors, const Types& types, const std::string& name, const std::string& folder,
    const std::string& fileName, const JSON::JIStream& object, bool grammar3) {
  if (grammar3 && !RegexMatch(GetUpperCamelCaseRule(), name)) {
    errors.AddError("Declarative Type <" + name + "> does not match naming rules: " + GetUpperCamelCaseRule());
    return nullptr;
  }
  TypeVisitor2 visitor(errors, types, name, folder + fileName, grammar3);
  if (!object.Apply(visitor)) return nullptr;
  const uint32_t version = visitor.implementation_ ? visitor.implementation_->GetVersion() : 1;
  if (visitor.category_.empty()) {
    errors.AddError("Declarative type <" + name + "> without property <category>");
    if (version == 2) return nullptr;
  }
  if (visitor.desc_.empty()) {
    errors.AddError("Declarative type <" + name + "> without property <desc>");
    if (visitor.grammarVersion_ >= 2) return nullptr;
  }
  std::unique_ptr<DeclarativeTypeLibrary> library =
      visitor.implementation_ ? visitor.implementation_->CreateLibrary(name) : nullptr;
  return std::make_unique<DeclarativeTypeDefinition>(name, folder, fileName, std::move(library), visitor.category_,
                                                     visitor.desc_, visitor.translatable_, visitor.definition_, true);
}

std::unique_ptr<DeclarativeTypeDefinition> DeclarativeTypeDefinition::ReadFromBundle(const JSON::JIStream& entry,
                                                                                     ErrorCollector& errors,
                                                                                     const Types& types) {
  const std::string name = entry.ReadString("name");
  std::unique_ptr<DeclarativeTypeDefinition> type;
  const unsigned grammar = entry.ReadUint8("grammarVersion");
  if (grammar >= 2) {
    if (grammar == 2 || grammar == 3) {
      type = ReadGrammar2FromBundle(errors, types, entry);
    } else {
      errors.AddError("Unexpected grammarVersion for declarative type definition file: " + std::to_string(grammar));
    }
  } else {
    type = ReadGrammar1(errors, types, name, "", "", entry, true);
  }
  if (!type) errors.AddError("Bundle error: could not parse types");
  return type;
}

std::unique_ptr<DeclarativeTypeDefinition> DeclarativeTypeDefinition::ReadGrammar2FromBundle(
    ErrorCollector& errors, const Types& types, const JSON::JIStream& entry) {
  const bool grammar3 = entry.ReadUint8("grammarVersion") >= 3;
  const std::string name = entry.ReadString("name");
  std::unique_ptr<DeclarativeTypeLibrary> library;
  const JSON::JIStream implementation = entry.ReadObject("implementation");
  if (!implementation.Empty()) {
    const uint32_t version = implementation.Exist("version") ? SaturatedUint32(implementation, "version") : 1;
    library = CreateTypeLibrary(version, implementation.ReadString("library"), name, "",
                                implementation.ReadString("jsModule"), implementation.ReadString("javaClassPath"));
    if (!library) {
      errors.AddError("Invalid bundle: could not parse declarative type library. Type: " + name);
      return nullptr;
    }
  }
  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::DeclaredType);
  if (FAILED(definition->FromJSON(errors, types, entry.ReadObjects("definition"),
                                  PropertyReadOptions{true, grammar3, !grammar3}))) {
    return nullptr;
  }
  return std::make_unique<DeclarativeTypeDefinition>(name, "", "", std::move(library), entry.ReadString("category"),
                                                     entry.ReadString("desc"), entry.ReadString("translatable"),
                                                     std::move(definition), false);
}

}  // namespace ZEM
