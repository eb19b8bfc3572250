// ZEM::DeclarativeTypeDefinition: a named object type whose properties are declared in JSON.
#pragma once

#include "ZEM/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HX/JSON.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/TypeLibrary.h"

namespace ZEM {

class ErrorCollector;
class Parameters;
class Types;
class DefinitionLookup;

/// Owned by the type registry. Only read once built, but for its translation links, which the registry sets and
/// clears under its declarative lock.
class ZEM_INTERNAL DeclarativeTypeDefinition {
 public:
  DeclarativeTypeDefinition(std::string name, std::string filepath, std::string filename,
                            std::unique_ptr<DeclarativeTypeLibrary> library, std::string category, std::string desc,
                            std::string translatable, std::shared_ptr<ParametersDefinition> definition, bool strict);
  ~DeclarativeTypeDefinition();
  DeclarativeTypeDefinition(const DeclarativeTypeDefinition&) = delete;
  DeclarativeTypeDefinition& operator=(const DeclarativeTypeDefinition&) = delete;

  const std::string& GetName() const { return name_; }
  const std::string& GetCategory() const { return category_; }
  const std::string& GetDesc() const { return desc_; }
  const std::string& GetFilepath() const { return filepath_; }
  const std::string& GetFilename() const { return filename_; }
  const std::string& GetTranslatable() const { return translatable_; }
  ParametersDefinition* GetDefinition() const { return definition_.get(); }
  const std::shared_ptr<ParametersDefinition>& GetSharedDefinition() const { return definition_; }
  DeclarativeTypeLibrary* GetLibrary() const { return library_.get(); }
  bool IsStrict() const { return strict_; }
  DeclarativeTypeDefinition* GetTranslatesInto() const { return translatesInto_.load(); }
  DeclarativeTypeDefinition* GetTranslatedFrom() const { return translatedFrom_.load(); }

  bool IsTranslatable() const { return translatesInto_.load() != nullptr || !translatable_.empty(); }
  long CheckParameters(ErrorCollector& errors, const Parameters& set, bool checkMandatory, int depth = 0) const;
  /// Resolves `translatable` through the registry and links both ends. Call under the declarative lock.
  long LinkTranslatableType(DefinitionLookup& registry, ErrorCollector& errors);
  /// Clears both ends of this type's links. Call under the declarative lock.
  void Unlink();
  long DeclareLibraryTypes(DefinitionLookup& registry);
  long Translate(DefinitionLookup& registry, Parameters& set, ErrorCollector& errors);
  long Untranslate(DefinitionLookup& registry, Parameters& set, ErrorCollector& errors);

  long ToJSON(JSON::JOStream& out) const { return ToJSONForGrammar(2, out); }
  long ToJSONForGrammar(uint8_t grammarVersion, JSON::JOStream& out) const;
  long ToParameters(const Types& types, Parameters& out) const;

  static std::unique_ptr<DeclarativeTypeDefinition> ReadFromFile(ErrorCollector& errors, const Types& types,
                                                                 const std::string& folder,
                                                                 const std::string& fileName);
  static std::unique_ptr<DeclarativeTypeDefinition> ReadFromBundle(const JSON::JIStream& entry, ErrorCollector& errors,
                                                                   const Types& types);
  static std::unique_ptr<DeclarativeTypeDefinition> ReadGrammar1(ErrorCollector& errors, const Types& types,
                                                                 const std::string& name, const std::string& folder,
                                                                 const std::string& fileName,
                                                                 const JSON::JIStream& object, bool inBundle);
  static std::unique_ptr<DeclarativeTypeDefinition> ReadGrammar2(ErrorCollector& errors, const Types& types,
                                                                 const std::string& name, const std::string& folder,
                                                                 const std::string& fileName,
                                                                 const JSON::JIStream& object, bool grammar3);
  static std::unique_ptr<DeclarativeTypeDefinition> ReadGrammar2FromBundle(ErrorCollector& errors, const Types& types,
                                                                           const JSON::JIStream& entry);
  /// A type that a caller describes. `admit`, when set, may refuse the built type (false, with its texts) before
  /// the type is linked to the registry's types. Defined above the registry, in TypeUpload.cpp, since it links the
  /// type into the registry; the registry's own loads never call it.
  using Admission = std::function<bool(ErrorCollector& errors, const DeclarativeTypeDefinition& type)>;
  static std::unique_ptr<DeclarativeTypeDefinition> FromParameters(const Types& types, ErrorCollector& errors,
                                                                   const Parameters& form, const Admission& admit = {});

 private:
  long Replace(DefinitionLookup& registry, Parameters& set, ErrorCollector& errors,
               DeclarativeTypeDefinition& libraryOwner, const DeclarativeTypeDefinition& target, bool forward,
               const char* heading);

  std::string name_;
  std::string category_;
  std::string desc_;
  std::shared_ptr<ParametersDefinition> definition_;
  std::string filepath_;
  std::string filename_;
  std::atomic<DeclarativeTypeDefinition*> translatedFrom_{nullptr};
  std::atomic<DeclarativeTypeDefinition*> translatesInto_{nullptr};
  std::string translatable_;
  std::atomic<bool> libraryTypesDeclared_{false};
  bool strict_;
  std::unique_ptr<DeclarativeTypeLibrary> library_;
};

}  // namespace ZEM
