#include "repository/FunctionKinds.h"

#include "HX/JSON.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "repository/EntryPoints.h"
#include "repository/ModuleLoader.h"

namespace ZEM {
namespace {

constexpr const char* kFactoryDomain = "FunctionLibraryFactory";
constexpr const char* kFactoryEvent = "CreateFunctionInstance";

std::string LoadFailure(const std::string& path, const LoadedModule& loaded) {
  return "Unable to load library " + path + " at path " + loaded.resolved + ":\n" + loaded.error;
}

std::string SettingText(const Parameters& settings, const char* key) {
  std::string value;
  settings.ReadString(key, value);
  return value;
}

// Writes the string members of a legacy "implementation" object, skipping empty values.
template <class Out>
long WriteMembers(Out& out, std::initializer_list<std::pair<const char*, const std::string*>> members) {
  for (const auto& [key, value] : members) {
    if (value->empty()) continue;
    if constexpr (std::is_same_v<Out, JSON::JOStream>) {
      out.Add(key, *value);
    } else {
      out.WriteString(key, *value);
    }
  }
  return S_OK;
}

}  // namespace

FunctionLibraryFactory1::FunctionLibraryFactory1(std::string release, std::string debug, VELUnicodeString function,
                                                 uint32_t version)
    : function_(std::move(function)), version_(version) {
  release_.path = std::move(release);
  debug_.path = std::move(debug);
}

FunctionInterface* FunctionLibraryFactory1::CreateFunctionInstance(Node& node, bool debug, ErrorCollector& errors) {
  std::lock_guard lock(mutex_);
  Variant& variant = Pick(debug);
  if (!variant.module) {
    LoadedModule loaded = LoadModule(kFactoryDomain, kFactoryEvent, variant.path);
    if (!loaded.library) {
      errors.AddError(LoadFailure(variant.path, loaded));
      return nullptr;
    }
    variant.module = std::move(loaded.library);
    variant.create =
        FindEntry<CreateFunctionInstanceEntry>(*variant.module, FixedEntryName("createFunctionInstance", variant.path));
    variant.destroy =
        FindEntry<DeleteFunctionInstanceEntry>(*variant.module, FixedEntryName("deleteFunctionInstance", variant.path));
  }
  if (!variant.create || !variant.destroy) {
    errors.AddError(
        "Unable to retrieve exported symbols <createFunctionInstance()> or <deleteFunctionInstance()> in library " +
        variant.path);
    return nullptr;
  }
  FunctionInterface* instance = variant.create(node, function_, version_);
  if (!instance) {
    errors.AddError(
        "Error FunctionLibraryFactory1: null pointer returned by exported symbol <createFunctionInstance()> from "
        "library " +
        variant.path);
  }
  return instance;
}

long FunctionLibraryFactory1::DeleteFunctionInstance(FunctionInterface* instance, bool debug) {
  const Variant& variant = Pick(debug);
  if (!variant.destroy) return E_FAIL;
  variant.destroy(instance);
  return S_OK;
}

long FunctionLibraryFactory1::ToParameters(Parameters& out) {
  return WriteMembers(out, {{"library", &release_.path}, {"debugLibrary", &debug_.path}});
}

long FunctionLibraryFactory1::ToJSON(JSON::JOStream& out) {
  return WriteMembers(out, {{"library", &release_.path}, {"debugLibrary", &debug_.path}});
}

FunctionLibraryFactory2::FunctionLibraryFactory2(std::string library, const VELUnicodeString& pool,
                                                 const VELUnicodeString& function, uint32_t version)
    : library_(std::move(library)) {
  const std::string suffix = pool.ToUTF8() + "_" + function.ToUTF8() + std::to_string(static_cast<int32_t>(version));
  createName_ = "CFI_" + suffix;
  deleteName_ = "DFI_" + suffix;
}

FunctionLibraryFactory2::LoadState FunctionLibraryFactory2::Load(ErrorCollector& errors) {
  // Ready and Failed are final: once seen, the members the load wrote are whole (the store below releases them).
  if (LoadState state = state_.load(std::memory_order_acquire); state != LoadState::NotTried) return state;
  std::lock_guard lock(mutex_);
  if (LoadState state = state_.load(std::memory_order_relaxed); state != LoadState::NotTried) return state;
  LoadState result = LoadState::Failed;
  if (!library_.empty()) {
    LoadedModule loaded = LoadModule(kFactoryDomain, kFactoryEvent, library_);
    if (!loaded.library) {
      errors.AddError(LoadFailure(library_, loaded));
      state_.store(result, std::memory_order_release);
      return result;
    }
    module_ = std::move(loaded.library);
    create_ = FindEntry<CreateNamedFunctionInstanceEntry>(*module_, createName_);
    destroy_ = FindEntry<DeleteNamedFunctionInstanceEntry>(*module_, deleteName_);
  }
  if (create_ && destroy_) {
    result = LoadState::Ready;
  } else {
    errors.AddError("Unable to retrieve exported symbols <" + createName_ + "()> or <" + deleteName_ +
                    "()> in library " + library_);
  }
  state_.store(result, std::memory_order_release);
  return result;
}

FunctionInterface* FunctionLibraryFactory2::CreateFunctionInstance(Node& node, bool, ErrorCollector& errors) {
  if (Load(errors) != LoadState::Ready) return nullptr;
  FunctionInterface* instance = create_(node);
  if (!instance) {
    errors.AddError(
        "Error FunctionLibraryFactory2: null pointer returned by exported symbol <createFunctionInstance()> from "
        "library " +
        library_);
  }
  return instance;
}

long FunctionLibraryFactory2::DeleteFunctionInstance(FunctionInterface* instance, bool) {
  if (!destroy_) return E_FAIL;
  destroy_(instance);
  return S_OK;
}

long FunctionLibraryFactory2::ToParameters(Parameters& out) { return WriteMembers(out, {{"library", &library_}}); }
long FunctionLibraryFactory2::ToJSON(JSON::JOStream& out) { return WriteMembers(out, {{"library", &library_}}); }

long FunctionJavaFactory1::DeleteFunctionInstance(FunctionInterface*, bool) { return E_FAIL; }
long FunctionJavaFactory1::ToParameters(Parameters& out) { return WriteMembers(out, {{"javaClassPath", &classPath_}}); }
long FunctionJavaFactory1::ToJSON(JSON::JOStream& out) { return WriteMembers(out, {{"javaClassPath", &classPath_}}); }

}  // namespace ZEM

// The kinds' factory entry points, reached through the deployed custom implementation files.

ZEM_ENTRY ZEM::FunctionFactory* CFFI_library1(const VELUnicodeString&, const VELUnicodeString& function,
                                              unsigned int version, const ZEM::Parameters& settings,
                                              VELUnicodeString& error) {
  std::string release = ZEM::SettingText(settings, "release");
  std::string debug = ZEM::SettingText(settings, "debug");
  if (release.empty() && debug.empty()) {
    error = "Unexpected settings for library implementation. Release and debug library aren't specified";
    return nullptr;
  }
  return new ZEM::FunctionLibraryFactory1(std::move(release), std::move(debug), function, version);
}

ZEM_ENTRY ZEM::FunctionFactory* CFFI_library2(const VELUnicodeString& pool, const VELUnicodeString& function,
                                              unsigned int version, const ZEM::Parameters& settings,
                                              VELUnicodeString& error) {
  std::string library = ZEM::SettingText(settings, "library");
  if (library.empty()) {
    error = "Unexpected settings for library implementation. Library is not specified";
    return nullptr;
  }
  return new ZEM::FunctionLibraryFactory2(std::move(library), pool, function, version);
}

ZEM_ENTRY ZEM::FunctionFactory* CFFI_java1(const VELUnicodeString&, const VELUnicodeString&, unsigned int,
                                           const ZEM::Parameters& settings, VELUnicodeString&) {
  return new ZEM::FunctionJavaFactory1(ZEM::SettingText(settings, "javaClassPath"));
}

ZEM_ENTRY void DFFI_library1(ZEM::FunctionFactory* factory) { ZEM::DeleteThroughEntry(factory); }
ZEM_ENTRY void DFFI_library2(ZEM::FunctionFactory* factory) { ZEM::DeleteThroughEntry(factory); }
ZEM_ENTRY void DFFI_java1(ZEM::FunctionFactory* factory) { ZEM::DeleteThroughEntry(factory); }
