#include "repository/CustomImplementationDefinition.h"

#include "HX/Result.h"
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/CommandSignatureDefinition.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersFactory.h"
#include "repository/ModuleLoader.h"

namespace ZEM {
namespace {

// The property grammar of settings and of the kinds' answer signatures.
constexpr PropertyReadOptions kReadOptions{false, true, false};

constexpr const char* kDomain = "ZEMCustomImplementation";

}  // namespace

CustomImplementationDefinition::CustomImplementationDefinition(
    std::string name, uint32_t version, std::string desc, std::string library,
    std::shared_ptr<ParametersDefinition> settings, std::unique_ptr<CommandSignatureDefinition> errorAnswer,
    std::unique_ptr<CommandSignatureDefinition> progressAnswer)
    : name_(std::move(name)),
      version_(version),
      key_(name_ + "_v" + std::to_string(version)),
      desc_(std::move(desc)),
      library_(std::move(library)),
      settings_(std::move(settings)),
      errorAnswer_(std::move(errorAnswer)),
      progressAnswer_(std::move(progressAnswer)) {}

CustomImplementationDefinition::~CustomImplementationDefinition() = default;

std::unique_ptr<CustomImplementationDefinition> CustomImplementationDefinition::CreateFromJSON(
    ErrorCollector& errors, const Types& types, const std::string& name, uint32_t version, const JSON::JIStream& json) {
  ErrorCollector local;
  const std::string library = json.ReadString("library");
  if (library.empty()) local.AddError("Missing library name");
  const std::string desc = json.ReadString("desc");
  if (desc.empty()) local.AddError("Missing description");
  const std::vector<JSON::JIStream> definition = json.ReadObjects("definition");
  if (definition.empty()) local.AddError("Missing definition");
  std::unique_ptr<CommandSignatureDefinition> errorAnswer;
  std::unique_ptr<CommandSignatureDefinition> progressAnswer;
  if (json.Exist("customImplError")) {
    errorAnswer =
        CommandSignatureDefinition::CreateFromJSON(local, types, json.ReadObject("customImplError"), kReadOptions);
  }
  if (json.Exist("customImplProgress")) {
    progressAnswer =
        CommandSignatureDefinition::CreateFromJSON(local, types, json.ReadObject("customImplProgress"), kReadOptions);
  }
  std::shared_ptr<ParametersDefinition> settings;
  if (!local.HasErrors()) {
    settings = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    ErrorCollector properties;
    const long rc = settings->FromJSON(properties, types, definition, kReadOptions);
    if (properties.HasErrors()) local.AddErrorsIn("In property <definition>", properties);
    if (FAILED(rc) && !local.HasErrors()) local.AddError("In property <definition>");
  }
  if (local.HasErrors()) {
    errors.AddErrorsIn("Parsing custom implementation " + name, local);
    return nullptr;
  }
  return std::unique_ptr<CustomImplementationDefinition>(new CustomImplementationDefinition(
      name, version, desc, library, std::move(settings), std::move(errorAnswer), std::move(progressAnswer)));
}

std::unique_ptr<Parameters> CustomImplementationDefinition::ParseSettings(ErrorCollector& errors, const Types& types,
                                                                          const JSON::JIStream& settings) {
  std::unique_ptr<Parameters> parsed = ParametersFactory::FromJSON(types.GetImpl(), *settings_, settings);
  if (!parsed) return nullptr;
  if (FAILED(settings_->CheckParameters(errors, *parsed, true))) return nullptr;
  return parsed;
}

FunctionFactory* CustomImplementationDefinition::CreateFunctionFactory(ErrorCollector& errors,
                                                                       const Parameters& settings,
                                                                       const VELUnicodeString& pool,
                                                                       const VELUnicodeString& function,
                                                                       uint32_t version) {
  const std::string createName = "CFFI_" + name_ + std::to_string(version_);
  const std::string releaseName = "DFFI_" + name_ + std::to_string(version_);
  CreateFunctionFactoryEntry create;
  {
    std::lock_guard lock(mutex_);
    if (!module_) {
      LoadedModule loaded = LoadModule(kDomain, "LoadLibrary", library_);
      if (!loaded.library) {
        errors.AddError("Unable to load library " + library_ + " at path " + loaded.resolved + ":\n" + loaded.error);
        return nullptr;  // tried again on the next call
      }
      module_ = std::move(loaded.library);
      create_ = FindEntry<CreateFunctionFactoryEntry>(*module_, createName);
      release_ = FindEntry<DeleteFunctionFactoryEntry>(*module_, releaseName);
    }
    create = release_ ? create_ : nullptr;
  }
  if (!create) {
    errors.AddError("Unable to retrieve exported symbols <" + createName + "()> or <" + releaseName +
                    "()> in library " + library_);
    return nullptr;
  }
  VELUnicodeString error;
  const Stopwatch watch;
  FunctionFactory* factory = create(pool, function, version, settings, error);
  Log::Profiler(kDomain, "CreateFactoryInstance", key_, watch.Milliseconds(), factory ? S_OK : E_FAIL);
  if (!factory) {
    errors.AddError("Unable to instantiate the function factory for custom implementation " + key_);
    errors.AddError(error.ToUTF8());  // nothing when the entry point said nothing
  }
  return factory;
}

void CustomImplementationDefinition::DeleteFunctionFactory(FunctionFactory* factory) {
  std::lock_guard lock(mutex_);
  if (release_ && factory) release_(factory);
}

long CustomImplementationDefinition::WriteReference(const Parameters& settings, Parameters& out) {
  out.WriteString("name", name_);
  out.WriteUint32("version", version_);
  out.WriteParameters("settings", settings);
  return S_OK;
}

long CustomImplementationDefinition::CheckErrorAnswer(ErrorCollector& errors, Parameters& error) {
  return errorAnswer_ ? errorAnswer_->CheckParameters(errors, error) : S_FALSE;
}

std::unique_ptr<Parameters> CustomImplementationDefinition::ErrorAnswerFromJSON(const JSON::JIStream& json,
                                                                                ErrorCollector& errors,
                                                                                const Types& types) {
  return errorAnswer_ ? errorAnswer_->ParametersFromJSON(errors, types, json) : nullptr;
}

long CustomImplementationDefinition::CheckProgressAnswer(ErrorCollector& errors, Parameters& progress) {
  return progressAnswer_ ? progressAnswer_->CheckParameters(errors, progress) : S_FALSE;
}

std::unique_ptr<Parameters> CustomImplementationDefinition::ProgressAnswerFromJSON(const JSON::JIStream& json,
                                                                                   ErrorCollector& errors,
                                                                                   const Types& types) {
  return progressAnswer_ ? progressAnswer_->ParametersFromJSON(errors, types, json) : nullptr;
}

long CustomImplementationDefinition::ToParameters(const Types& types, Parameters& out) const {
  out.WriteString("name", name_);
  out.WriteUint32("version", version_);
  out.WriteString("desc", desc_);
  out.WriteString("library", library_);
  std::vector<Parameters> properties;
  settings_->ToParameters(types, properties);
  out.WriteParametersArray("definition", "ZEMPropertyDefinition", properties);
  return out.DeclareAsObject("ZEMCustomImplementationDefinition");
}

}  // namespace ZEM
