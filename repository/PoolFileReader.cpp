// Pool definition files of both grammars, and pool entries of bundles.
#include <optional>

#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/NamingRules.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/Naming.h"
#include "repository/PoolImplementationVisitor.h"
#include "repository/PoolLibrary.h"
#include "repository/PoolSource.h"

namespace ZEM {
namespace {

// One visitor reads both grammars: grammar 1 takes "library" and "importCommandsFromPool", grammar 2 refuses them
// and takes "emit". Every member of another key or kind is an unexpected key.
class PoolFileVisitor final : public JSON::JVisitor {
 public:
  PoolFileVisitor(ErrorCollector& errors, PoolSource& repository, uint32_t grammar)
      : JSON::JVisitor(true), errors_(&errors), repository_(&repository), grammar_(grammar) {}

  using JSON::JVisitor::Visit;

  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "desc") {
      desc_ = text.ToString();
      return true;
    }
    if (key == "library") {
      if (grammar_ >= 2)
        return errors_->AddError("use \"implementation\" with grammarVersion 2 instead of old \"library\"");
      library_ = text.ToString();
      return true;
    }
    return Unexpected(key, "string");
  }

  bool Visit(const HX::StringView& key, double) override {
    return key == "grammarVersion" ? true : Unexpected(key, "number");
  }

  bool Visit(const HX::StringView& key, bool value) override {
    if (key != "recordable") return Unexpected(key, "bool");
    recordable_ = value;
    return true;
  }

  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key != "implementation") return Unexpected(key, "object");
    implementation_.emplace(*errors_);
    return object.Apply(*implementation_);
  }

  bool Visit(const HX::StringView& key, const std::vector<std::string>& strings) override {
    if (key != "importCommandsFromPool") return Unexpected(key, "string[]");
    if (grammar_ >= 2) {
      return errors_->AddError("use \"imports\" with grammarVersion 2 instead of old \"importCommandsFromPool\"");
    }
    importCommandsFromPool_ = strings;
    for (const std::string& pool : strings) {
      if (pool == "ZEMRecord") recordable_ = true;
    }
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override {
    if (key == "imports") {
      imports_.emplace(*errors_);
      for (const JSON::JIStream& object : objects) {
        if (!object.Apply(*imports_)) return errors_->AddError("\"imports\" parsing error");
      }
      if (imports_->ImportsRecordPool()) recordable_ = true;
      return true;
    }
    if (key == "emit" && grammar_ >= 2) return ReadEmit(objects);
    return Unexpected(key, "object[]");
  }

  // An empty array arrives as numbers: it is the empty list that the key takes, "imports" (no import at all) and
  // "emit" (no event) lists of objects, "importCommandsFromPool" a list of names.
  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override {
    if (numbers.empty()) {
      if (key == "imports" || key == "emit") return Visit(key, std::vector<JSON::JIStream>());
      if (key == "importCommandsFromPool") return Visit(key, std::vector<std::string>());
    }
    return Unexpected(key, "number[]");
  }

  bool Visit(const HX::StringView& key, const std::vector<bool>&) override { return Unexpected(key, "bool[]"); }

  DeclarativePoolDefinition::Source source;  // filled by Build

  bool Build(const std::string& name, Arguments& arguments, bool descriptionOnly) {
    if (grammar_ >= 2) {
      if (!IsUpperCamelCase(name)) {
        return errors_->AddError("Declarative pool name does not match naming rules: " + GetUpperCamelCaseRule());
      }
      if (desc_.empty()) {
        return errors_->AddError(
            "Declarative pool definition file is missing a description (\"desc\": \"Description Value\")");
      }
      if (imports_) {
        source.imports = imports_->TakePoolImports();
      } else {
        AddPoolImports(source.imports, {"ZEMIntrospection", "ZEMExecutionGraph"});
      }
      source.events = std::move(events_);
    } else {
      if (imports_) {
        return errors_->AddError(
            "migrate to grammarVersion 2 to use \"imports\" instead of old \"importCommandsFromPool\"");
      }
      AddPoolImports(source.imports, {"ZEMIntrospection", "ZEMExecutionGraph"});
      AddPoolImports(source.imports, importCommandsFromPool_);
      if (library_) implementation_.emplace(*errors_, *library_);
    }
    if (implementation_) source.library = implementation_->CreatePoolLibrary(name, arguments, descriptionOnly);
    source.name = name;
    source.desc = desc_;
    source.grammarVersion = grammar_;
    source.recordable = recordable_;
    return true;
  }

 private:
  bool Unexpected(const HX::StringView& key, const char* type) {
    return errors_->AddError("Unexpected key: " + key.ToString() + " (" + type + ")," +
                             " for declarative pool definition file");
  }

  bool ReadEmit(const std::vector<JSON::JIStream>& objects) {
    for (const JSON::JIStream& element : objects) {
      if (!element.Exist("event")) return errors_->AddError("Missing property <event>");
      if (!element.Exist("desc")) return errors_->AddError("Missing property <desc>");
      const std::string event = element.ReadString("event");
      if (events_.count(event)) return errors_->AddError("Duplicated event <" + event + "> for property <emit>");
      // An event deployed nowhere is skipped; GetEvent has said why.
      if (const DeclarativeEventDefinition* definition = repository_->GetEvent(*errors_, event)) {
        events_.emplace(event, PoolEventEntry{definition, element.ReadString("desc")});
      }
    }
    return true;
  }

  ErrorCollector* errors_;
  PoolSource* repository_;
  uint32_t grammar_;
  std::string desc_;
  std::optional<std::string> library_;
  std::vector<std::string> importCommandsFromPool_;
  std::optional<PoolImplementationVisitor> implementation_;
  std::optional<PoolImportsVisitor> imports_;
  bool recordable_ = false;
  PoolEvents events_;
};

}  // namespace

std::unique_ptr<DeclarativePoolDefinition> DeclarativePoolDefinition::ReadFromFile(ErrorCollector& errors,
                                                                                   PoolSource& repository,
                                                                                   const std::string& name,
                                                                                   bool recordable) {
  int64_t grammar = 1;
  const std::string path = FindPoolFile(repository, name);
  if (!path.empty()) {
    ErrorCollector local;
    JSON::JIStream content;
    if (!content.ParseFile(path, true)) {
      local.AddError("Unable to parse the json file of declarative pool");
    } else {
      if (content.Exist("grammarVersion")) grammar = content.ReadInteger("grammarVersion");
      if (grammar == 1 || grammar == 2) {
        PoolFileVisitor visitor(local, repository, static_cast<uint32_t>(grammar));
        if (content.Apply(visitor) && visitor.Build(name, repository.GetArguments(), repository.IsDescriptionOnly())) {
          const size_t slash = path.rfind('/');
          const size_t folder = path.rfind('/', slash - 1);
          visitor.source.filepath = path.substr(0, folder + 1);
          visitor.source.filename = path.substr(folder + 1);
          if (local.HasErrors()) errors.AddErrorsIn(path, local);
          return std::make_unique<DeclarativePoolDefinition>(std::move(visitor.source));
        }
      } else {
        local.AddError("Unexpected grammarVersion (" + std::to_string(grammar) +
                       ") for declarative pool definition file");
      }
      local.AddError("Errors in the declarative pool definition file");
    }
    errors.AddErrorsIn(path, local);
  }
  // A pool without a readable file still gets a definition: it serves its folder's callables and the built-ins.
  const uint32_t version = grammar >= 0 && grammar <= UINT32_MAX ? static_cast<uint32_t>(grammar) : 1;
  return std::make_unique<DeclarativePoolDefinition>(name, version, recordable);
}

std::unique_ptr<DeclarativePoolDefinition> DeclarativePoolDefinition::ReadFromBundle(ErrorCollector& errors,
                                                                                     PoolSource& repository,
                                                                                     const JSON::JIStream& entry,
                                                                                     bool recordable) {
  const std::string name = entry.ReadString("name");
  const int64_t grammar = entry.Exist("grammarVersion") ? entry.ReadInteger("grammarVersion") : 1;
  const uint32_t grammarVersion = grammar >= 0 && grammar <= UINT32_MAX ? static_cast<uint32_t>(grammar) : 1;
  if (entry.GetKind("poolDefinition") == JSON::Kind::Null) {
    return std::make_unique<DeclarativePoolDefinition>(name, grammarVersion, recordable);
  }
  const JSON::JIStream pool = entry.ReadObject("poolDefinition");
  Source source;
  source.name = name;
  source.desc = entry.ReadString("desc");
  source.grammarVersion = grammarVersion;
  if (pool.Exist("implementation")) {
    const JSON::JIStream implementation = pool.ReadObject("implementation");
    const int64_t version = implementation.Exist("version") ? implementation.ReadInteger("version") : 1;
    if (version != 1 && version != 2) {
      errors.AddError("Unable to load pool library.");
      return nullptr;
    }
    const std::string library = implementation.ReadString("library");
    if (repository.IsDescriptionOnly()) {
      source.library = std::make_unique<DeclarativePoolLibrary>(library, static_cast<uint32_t>(version));
    } else {
      source.library =
          MakePoolLibrary(errors, static_cast<uint32_t>(version), library, name, repository.GetArguments());
    }
  } else if (pool.Exist("library")) {
    const std::string library = pool.ReadString("library");
    source.library = repository.IsDescriptionOnly()
                         ? std::make_unique<DeclarativePoolLibrary>(library, 1)
                         : MakePoolLibrary(errors, 1, library, name, repository.GetArguments());
  }
  source.recordable = recordable || pool.ReadBoolean("recordable");
  if (pool.Exist("imports")) {
    PoolImportsVisitor visitor(errors);
    for (const JSON::JIStream& object : pool.ReadObjects("imports")) {
      if (!object.Apply(visitor)) errors.AddError("\"imports\" parsing error");
    }
    source.imports = visitor.TakePoolImports();
  } else if (pool.Exist("importCommandsFromPool")) {
    AddPoolImports(source.imports, pool.ReadStrings("importCommandsFromPool"));
  }
  for (const JSON::JIStream& element : pool.ReadObjects("emit")) {
    const std::string event = element.ReadString("event");
    const DeclarativeEventDefinition* definition = repository.GetEvent(errors, event);
    if (!definition) {
      errors.AddError("Invalid bundle: error loading registered event: " + event);
      return nullptr;
    }
    source.events.emplace(event, PoolEventEntry{definition, element.ReadString("desc")});
  }
  return std::make_unique<DeclarativePoolDefinition>(std::move(source));
}

}  // namespace ZEM
