#include "definitions/TypeLibrary.h"

#include "HX/System.h"
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "definitions/DefinitionLookup.h"

namespace ZEM {

DeclarativeTypeLibrary::DeclarativeTypeLibrary(uint32_t version, std::string library, std::string typeName,
                                               std::string declaringFile, std::string jsModule,
                                               std::string javaClassPath)
    : version_(version),
      library_(std::move(library)),
      typeName_(std::move(typeName)),
      declaringFile_(std::move(declaringFile)),
      jsModule_(std::move(jsModule)),
      javaClassPath_(std::move(javaClassPath)) {}

DeclarativeTypeLibrary::~DeclarativeTypeLibrary() = default;

long DeclarativeTypeLibrary::Load(DefinitionLookup& registry) {
  std::lock_guard lock(mutex_);
  if (loadAttempted_) return S_FALSE;
  loadAttempted_ = true;
  if (library_.empty()) return S_OK;
  std::string error;
  std::string path;
  const double start = HX::getCurrentTime();
  module_ = HX::Library::CreateLibrary(library_, error, path);
  const double end = HX::getCurrentTime();
  Log::Profiler("DeclarativeTypeLibrary", "LoadLibrary", path, (end - start) * 1000.0, module_ ? S_OK : E_FAIL);
  if (!module_) {
    registry.PublishError("Unable to load library " + library_ + " at path " + path + ":\n" + error);
    registry.PublishError("module " + library_ + " referenced in declarative file: " + declaringFile_);
    return S_OK;
  }
  // Symbols are resolved in the same critical section, so a second thread never sees a loaded module without them.
  if (version_ == 1) {
    const char* declare = library_ == "Morvane" ? "declareTypes_" : "declareTypes";
    declare1_ = reinterpret_cast<Declare1>(module_->GetSymbolPtr(declare));
    translate_ = reinterpret_cast<Translation>(module_->GetSymbolPtr("translateParameters"));
    untranslate_ = reinterpret_cast<Translation>(module_->GetSymbolPtr("untranslateParameters"));
  } else {
    declare2_ = reinterpret_cast<Declare2>(module_->GetSymbolPtr(("DT_" + typeName_).c_str()));
    translate_ = reinterpret_cast<Translation>(module_->GetSymbolPtr(("TTP_" + typeName_).c_str()));
    untranslate_ = reinterpret_cast<Translation>(module_->GetSymbolPtr(("UTP_" + typeName_).c_str()));
  }
  if ((translate_ == nullptr) != (untranslate_ == nullptr)) {
    translate_ = nullptr;
    untranslate_ = nullptr;
  }
  return S_OK;
}

long DeclarativeTypeLibrary::DeclareTypes(DefinitionLookup& registry) {
  if (declared_.exchange(true)) return S_OK;
  Load(registry);
  long result = E_FAIL;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    found = declare1_ != nullptr || declare2_ != nullptr;
  }
  if (!found) {
    return registry.PublishError("Declare Type failed - cannot get exported declareType() function from module: " +
                                 library_ + " referenced in file: " + declaringFile_);
  }
  // The declaring function calls back into the registry: no lock of ours is held around it.
  Types& types = *registry.GetTypes();
  result = declare1_ != nullptr ? declare1_(types, VELUnicodeString(typeName_)) : declare2_(types);
  if (FAILED(result)) {
    return registry.PublishError(
        "Declare Type failed - error returned by exported declareType() function from module: " + library_ +
        " referenced in file: " + declaringFile_);
  }
  return S_OK;
}

long DeclarativeTypeLibrary::CallTranslation(DefinitionLookup& registry, const Parameters& in, Parameters& out,
                                             bool forward) {
  Load(registry);
  Translation function = nullptr;
  {
    std::lock_guard lock(mutex_);
    function = forward ? translate_ : untranslate_;
  }
  if (function == nullptr) {
    if (!missingTranslationReported_.exchange(true)) {
      registry.PublishError(
          "HRESULT translateParameters(Types&, const Parameters&, Parameters&); is not defined in module " + library_);
    }
    return E_FAIL;
  }
  return function(*registry.GetTypes(), in, out);
}

long DeclarativeTypeLibrary::CallTranslate(DefinitionLookup& registry, const Parameters& in, Parameters& out) {
  return CallTranslation(registry, in, out, true);
}

long DeclarativeTypeLibrary::CallUntranslate(DefinitionLookup& registry, const Parameters& in, Parameters& out) {
  return CallTranslation(registry, in, out, false);
}

long DeclarativeTypeLibrary::ToJSON(JSON::JOStream& out) const {
  JSON::JOStream implementation;
  if (!library_.empty()) implementation.Add("library", library_);
  if (!jsModule_.empty()) implementation.Add("jsModule", jsModule_);
  if (!javaClassPath_.empty()) implementation.Add("javaClassPath", javaClassPath_);
  if (version_ > 1) implementation.Add("version", version_);
  out.Add("implementation", implementation);
  return S_OK;
}

long DeclarativeTypeLibrary::ToParameters(Parameters& out) const {
  Parameters implementation = out.CreateEmptyParameters();
  if (!library_.empty()) implementation.WriteString("library", library_);
  if (!jsModule_.empty()) implementation.WriteString("jsModule", jsModule_);
  if (!javaClassPath_.empty()) implementation.WriteString("javaClassPath", javaClassPath_);
  if (version_ > 1) implementation.WriteUint32("version", version_);
  return out.WriteParameters("implementation", implementation);
}

std::unique_ptr<DeclarativeTypeLibrary> CreateTypeLibrary(uint32_t version, const std::string& library,
                                                          const std::string& typeName, const std::string& declaringFile,
                                                          const std::string& jsModule,
                                                          const std::string& javaClassPath) {
  if (version != 1 && version != 2) return nullptr;
  return std::make_unique<DeclarativeTypeLibrary>(version, library, typeName, declaringFile, jsModule, javaClassPath);
}

// ---- The "implementation" object of a declared type -------------------------------------------------------------

TypeImplementationVisitor::TypeImplementationVisitor(ErrorCollector& errors, std::string declaringFile)
    : JSON::JVisitor(true), errors_(errors), declaringFile_(std::move(declaringFile)) {}

TypeImplementationVisitor::TypeImplementationVisitor(ErrorCollector& errors, std::string declaringFile,
                                                     std::string library, std::string jsModule)
    : JSON::JVisitor(true),
      errors_(errors),
      declaringFile_(std::move(declaringFile)),
      library_(std::move(library)),
      jsModule_(std::move(jsModule)) {}

bool TypeImplementationVisitor::Visit(const HX::StringView& key, const HX::StringView& value) {
  if (key == "library") {
    library_ = value.ToString();
    return true;
  }
  if (!value.Empty() && key == "jsModule") {
    jsModule_ = value.ToString();
    return true;
  }
  if (!value.Empty() && key == "javaClassPath") {
    javaClassPath_ = value.ToString();
    return true;
  }
  return errors_.AddError("Unexpected property <" + key.ToString() + ">");
}

bool TypeImplementationVisitor::Visit(const HX::StringView& key, double value) {
  // A stray number would stop the reading without a word: name it.
  if (key != "version") return errors_.AddError("Unexpected property <" + key.ToString() + ">");
  // Saturating: a huge number must not be an undefined cast.
  version_ = value >= 4294967295.0 ? 4294967295u : value <= 0.0 || value != value ? 0u : static_cast<uint32_t>(value);
  if (version_ == 1 || version_ == 2) return true;
  return errors_.AddError("type implementation supports only version 1 or 2");
}

std::unique_ptr<DeclarativeTypeLibrary> TypeImplementationVisitor::CreateLibrary(const std::string& typeName) const {
  return CreateTypeLibrary(version_, library_, typeName, declaringFile_, jsModule_, javaClassPath_);
}

}  // namespace ZEM
