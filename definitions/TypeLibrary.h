// The plug-in library of a declared type: declares its native types and translates its parameter sets.
#pragma once

#include "ZEM/Export.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HX/JSON.h"
#include "HX/Library.h"

namespace ZEM {

class DefinitionLookup;
class ErrorCollector;
class Parameters;
class Types;

/// Version 1 exports "declareTypes" ("declareTypes_" in this module), "translateParameters" and
/// "untranslateParameters"; version 2 exports "DT_", "TTP_" and "UTP_" followed by the type's name. The module is
/// loaded on first need, once; every fault goes to the registry's error publisher.
class ZEM_INTERNAL DeclarativeTypeLibrary {
 public:
  using Declare1 = long (*)(Types& types, const VELUnicodeString& typeName);
  using Declare2 = long (*)(Types& types);
  using Translation = long (*)(Types& types, const Parameters& in, Parameters& out);

  DeclarativeTypeLibrary(uint32_t version, std::string library, std::string typeName, std::string declaringFile,
                         std::string jsModule, std::string javaClassPath);
  ~DeclarativeTypeLibrary();
  DeclarativeTypeLibrary(const DeclarativeTypeLibrary&) = delete;
  DeclarativeTypeLibrary& operator=(const DeclarativeTypeLibrary&) = delete;

  uint32_t GetVersion() const { return version_; }
  const std::string& GetLibrary() const { return library_; }

  /// Loads the module and resolves its symbols, once. S_FALSE when that was done (or tried) before.
  long Load(DefinitionLookup& registry);
  /// Calls the module's declaring function the first time only.
  long DeclareTypes(DefinitionLookup& registry);
  long CallTranslate(DefinitionLookup& registry, const Parameters& in, Parameters& out);
  long CallUntranslate(DefinitionLookup& registry, const Parameters& in, Parameters& out);

  long ToJSON(JSON::JOStream& out) const;
  long ToParameters(Parameters& out) const;

 private:
  long CallTranslation(DefinitionLookup& registry, const Parameters& in, Parameters& out, bool forward);

  const uint32_t version_;
  const std::string library_;
  const std::string typeName_;
  const std::string declaringFile_;
  const std::string jsModule_;
  const std::string javaClassPath_;

  std::mutex mutex_;  // guards the load and the symbol lookup
  bool loadAttempted_ = false;
  std::unique_ptr<HX::Library> module_;
  Declare1 declare1_ = nullptr;
  Declare2 declare2_ = nullptr;
  Translation translate_ = nullptr;
  Translation untranslate_ = nullptr;

  std::atomic<bool> declared_{false};
  std::atomic<bool> missingTranslationReported_{false};
};

/// A type library of `version` 1 or 2; null for any other version.
ZEM_INTERNAL std::unique_ptr<DeclarativeTypeLibrary> CreateTypeLibrary(uint32_t version, const std::string& library,
                                                                       const std::string& typeName,
                                                                       const std::string& declaringFile,
                                                                       const std::string& jsModule,
                                                                       const std::string& javaClassPath);

/// Reads a declared type's "implementation" object: "version" 1 or 2, "library", "jsModule", "javaClassPath".
class ZEM_INTERNAL TypeImplementationVisitor : public JSON::JVisitor {
 public:
  TypeImplementationVisitor(ErrorCollector& errors, std::string declaringFile);
  TypeImplementationVisitor(ErrorCollector& errors, std::string declaringFile, std::string library,
                            std::string jsModule);

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& value) override;
  bool Visit(const HX::StringView& key, double value) override;

  uint32_t GetVersion() const { return version_; }
  std::unique_ptr<DeclarativeTypeLibrary> CreateLibrary(const std::string& typeName) const;

 private:
  ErrorCollector& errors_;
  std::string declaringFile_;
  std::string library_;
  std::string jsModule_;
  std::string javaClassPath_;
  uint32_t version_ = 1;
};

}  // namespace ZEM
