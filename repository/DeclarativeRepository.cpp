#include "repository/DeclarativeRepository.h"

#include <algorithm>

#include "HX/Context.h"
#include "HX/Files.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/NamingRules.h"
#include "definitions/TypesImpl.h"
#include "repository/CallableImplementationVisitor.h"
#include "repository/CommandLibraryFactory.h"
#include "repository/CustomImplementationDefinition.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/ImportResolution.h"
#include "repository/Naming.h"
#include "repository/Roots.h"

namespace ZEM {
namespace {

bool IsInPoolFilter(const std::vector<std::string>& filter, const std::string& name) {
  return filter.empty() || std::find(filter.begin(), filter.end(), name) != filter.end();
}

}  // namespace

DeclarativeRepository::DeclarativeRepository(Types& types, Commands& commands, const HX::Context& context, int argc,
                                             char** argv)
    : types_(&types),
      installPath_(types.GetImpl().GetInstallPath()),
      roots_(SplitRoots(installPath_)),
      arguments_(argc, argv, context, commands),
      descriptionOnly_(false) {}

DeclarativeRepository::DeclarativeRepository(Types& types, bool descriptionOnly)
    : types_(&types),
      installPath_(types.GetImpl().GetInstallPath()),
      roots_(SplitRoots(installPath_)),
      descriptionOnly_(descriptionOnly) {}

DeclarativeRepository::~DeclarativeRepository() {
  pools_.clear();
  displacedPools_.clear();
  customImplementations_.clear();
  missingEvents_.clear();
  events_.clear();
}

DeclarativePoolDefinition* DeclarativeRepository::FindLoadedPool(const std::string& name) const {
  std::lock_guard lock(tableMutex_);
  const auto found = pools_.find(name);
  return found == pools_.end() ? nullptr : found->second.get();
}

DeclarativePoolDefinition* DeclarativeRepository::StorePool(const std::string& name,
                                                            std::unique_ptr<DeclarativePoolDefinition> definition) {
  std::lock_guard lock(tableMutex_);
  return pools_.try_emplace(name, std::move(definition)).first->second.get();
}

const DeclarativeEventDefinition* DeclarativeRepository::FindLoadedEvent(const std::string& name) const {
  std::lock_guard lock(tableMutex_);
  const auto found = events_.find(name);
  return found == events_.end() ? nullptr : found->second.get();
}

CustomImplementation* DeclarativeRepository::FindCustomImplementation(const std::string& key) {
  std::lock_guard lock(tableMutex_);
  const auto found = customImplementations_.find(key);
  return found == customImplementations_.end() ? nullptr : found->second.get();
}

bool DeclarativeRepository::HasCustomImplementation(const std::string& key) const {
  std::lock_guard lock(tableMutex_);
  return customImplementations_.count(key) != 0;
}

void DeclarativeRepository::StoreCustomImplementation(const std::string& key,
                                                      std::unique_ptr<CustomImplementationDefinition> definition) {
  std::lock_guard lock(tableMutex_);
  customImplementations_.try_emplace(key, std::move(definition));
}

bool DeclarativeRepository::FolderExists(const std::string& pool) const {
  if (!IsSafeName(pool)) return false;
  return std::any_of(roots_.begin(), roots_.end(), [&](const std::string& root) {
    return HX::dirExist(UnderRoot(root, kDeployedCommandsFolder, pool));
  });
}

bool DeclarativeRepository::FindBundleFile(const std::string& pool, std::string& bundlePath) const {
  if (!IsSafeName(pool)) return false;
  for (const std::string& root : roots_) {
    std::string bundle = UnderRoot(root, kBundlesFolder, pool + ".json");
    if (HX::fileExist(bundle)) {
      bundlePath = std::move(bundle);
      return true;
    }
    if (HX::dirExist(UnderRoot(root, kDeployedCommandsFolder, pool))) return false;
  }
  return false;
}

DeclarativePoolDefinition* DeclarativeRepository::GetPool(ErrorCollector& errors, const std::string& name,
                                                          const PoolLookup& lookup) {
  std::lock_guard load(loadMutex_);
  DeclarativePoolDefinition* definition = FindLoadedPool(name);
  if (definition && (!lookup.withCallables || definition->HasCallables())) return definition;
  if (definition && bundled_.count(name)) {
    definition->MergeBundleImports(*this);
    return definition;
  }

  if (lookup.withCallables || lookup.searchBundles) {
    std::string bundlePath;
    if (FindBundleFile(name, bundlePath)) {
      ErrorCollector nested;
      DeclarativePoolDefinition* requested = nullptr;
      const long rc = ReadBundle(nested, bundlePath, requested, name, lookup.recordableByDefault);
      // The bundle's texts are filed on success too: a library that failed to load must still be told.
      if (FAILED(rc) || nested.HasErrors()) errors.AddErrorsIn(bundlePath, nested);
      if (SUCCEEDED(rc)) {
        bundled_.insert(name);
        return requested;
      }
      if (!definition)
        definition =
            StorePool(name, DeclarativePoolDefinition::ReadFromFile(errors, *this, name, lookup.recordableByDefault));
    }
  }
  if (!definition) {
    definition =
        StorePool(name, DeclarativePoolDefinition::ReadFromFile(errors, *this, name, lookup.recordableByDefault));
  }
  if (lookup.withCallables) {
    LoadCustomImplementations(errors);
    ResolvePoolImports(*definition, errors, *this, lookup.resolveNestedImports);
  }
  if (lookup.linkTranslatableTypes) types_->GetImpl().LinkTranslatableTypes(errors);
  return definition;
}

long DeclarativeRepository::ImportDeclarativePool(DeclarativePoolDefinition& definition, const std::string& pool,
                                                  ErrorCollector& errors) {
  std::lock_guard load(loadMutex_);
  if (!definition.HasCallables() || FAILED(definition.AddImports({pool}))) return S_FALSE;
  ResolvePoolImports(definition, errors, *this, true);
  return S_OK;
}

DeclarativeEventDefinition* DeclarativeRepository::GetEvent(ErrorCollector& errors, const std::string& name) {
  {
    std::lock_guard lock(tableMutex_);
    if (const auto found = events_.find(name); found != events_.end()) return found->second.get();
    if (missingEvents_.count(name)) return nullptr;
  }
  const std::string folder =
      IsSafeName(name) ? types_->GetImpl().FindFolderHolding(kEventsFolder, name + ".json") : std::string();
  if (folder.empty()) {
    errors.AddError("Event <" + name + "> declarative file not found.");
    std::lock_guard lock(tableMutex_);
    missingEvents_.insert(name);
    return nullptr;
  }
  std::unique_ptr<DeclarativeEventDefinition> event =
      DeclarativeEventDefinition::ReadFromFile(errors, *types_, folder, name + ".json");
  std::lock_guard lock(tableMutex_);
  if (!event) {
    missingEvents_.insert(name);
    return nullptr;
  }
  return events_.try_emplace(name, std::move(event)).first->second.get();
}

long DeclarativeRepository::LoadCustomImplementations(ErrorCollector& errors) {
  std::lock_guard load(loadMutex_);
  // Only a sweep ends the sweeping: a bundle's own kinds must not hide the deployed ones from later pools.
  if (swept_) return S_OK;
  for (const std::string& root : roots_) {
    for (const HX::Directory::Entry& entry : HX::Directory(UnderRoot(root, kCustomImplementationsFolder))) {
      const std::string& file = entry.Filename();
      if (!file.ends_with(".json")) continue;
      const std::optional<CustomImplementationKey> key = ParseCustomImplementationKey(file, ".json");
      if (!key) {
        errors.AddError("Custom implementation file name " + entry.Fullpath() +
                        " does not match naming rules: " + GetCustomImplementationFileRule());
        continue;
      }
      JSON::JIStream content;
      if (!content.ParseFile(entry.Fullpath(), true)) {
        errors.AddError("Unable to parse invalid json file " + entry.Fullpath());
        continue;
      }
      std::unique_ptr<CustomImplementationDefinition> definition =
          CustomImplementationDefinition::CreateFromJSON(errors, *types_, key->name, key->version, content);
      const std::string implementationKey = MakeImplementationKey(key->name, key->version);
      if (!definition) {
        errors.AddError("Unable to create implementation " + implementationKey);
        continue;
      }
      StoreCustomImplementation(implementationKey, std::move(definition));
      swept_ = true;
    }
  }
  return S_OK;
}

long DeclarativeRepository::ReadBundleCustomImplementations(ErrorCollector& errors,
                                                            const std::vector<JSON::JIStream>& entries) {
  for (const JSON::JIStream& entry : entries) {
    const std::string name = entry.ReadString("name");
    const std::optional<CustomImplementationKey> key = ParseCustomImplementationKey(name);
    if (!key || HasCustomImplementation(name)) continue;
    std::unique_ptr<CustomImplementationDefinition> definition =
        CustomImplementationDefinition::CreateFromJSON(errors, *types_, key->name, key->version, entry);
    if (!definition) return errors.AddErrorResult("Unable to create implementation " + name);
    StoreCustomImplementation(name, std::move(definition));
  }
  return S_OK;
}

long DeclarativeRepository::ReadBundle(ErrorCollector& errors, const std::string& path,
                                       DeclarativePoolDefinition*& requested, const std::string& pool,
                                       bool recordableByDefault) {
  JSON::JIStream bundle;
  if (!bundle.ParseFile(path, true)) return errors.AddErrorResult("Unable to parse invalid json file");
  const std::vector<JSON::JIStream> pools = bundle.ReadObjects("pools");
  types_->GetImpl().RegisterBundleTypes(errors, bundle.ReadObjects("types"));
  types_->GetImpl().RegisterBundleParametersFiles(errors, bundle.ReadObjects("parametersFiles"));
  if (FAILED(ReadBundleCustomImplementations(errors, bundle.ReadObjects("customImplementations")))) return E_FAIL;
  for (const JSON::JIStream& entry : bundle.ReadObjects("events")) {
    std::unique_ptr<DeclarativeEventDefinition> event =
        DeclarativeEventDefinition::ReadFromBundle(errors, *types_, entry);
    if (!event) return errors.AddErrorResult("Invalid bundle: cannot read event");
    const std::string name = entry.ReadString("name");
    std::lock_guard lock(tableMutex_);
    if (!missingEvents_.count(name)) events_.try_emplace(name, std::move(event));
  }
  // The requested pool is stored only once the whole bundle has been read: a bundle that fails later leaves its slot
  // to the pool file read instead.
  std::unique_ptr<DeclarativePoolDefinition> found;
  for (const JSON::JIStream& entry : pools) {
    std::unique_ptr<DeclarativePoolDefinition> definition =
        DeclarativePoolDefinition::ReadFromBundle(errors, *this, entry, recordableByDefault);
    if (!definition) return E_FAIL;
    if (FAILED(definition->LoadBundleCallables(errors, *this, entry.ReadObjects("functions"),
                                               entry.ReadObjects("commands")))) {
      return E_FAIL;
    }
    const std::string name = entry.ReadString("name");
    std::lock_guard lock(tableMutex_);
    if (name == pool) {
      found = std::move(definition);  // an earlier entry of the same name was never stored: it goes
    } else {
      pools_.try_emplace(name, std::move(definition));
    }
  }
  if (!found) return E_FAIL;
  {
    // The requested pool takes the slot; a definition stored earlier (as an import, say) stays alive, since others
    // may point at it.
    std::lock_guard lock(tableMutex_);
    std::unique_ptr<DeclarativePoolDefinition>& slot = pools_[pool];
    if (slot) displacedPools_.push_back(std::move(slot));
    slot = std::move(found);
    requested = slot.get();
  }
  requested->MergeBundleImports(*this);
  return S_OK;
}

std::vector<DeclarativePoolDefinition*> DeclarativeRepository::LoadDeployedPools(ErrorCollector& errors,
                                                                                 const std::vector<std::string>& filter,
                                                                                 bool nested, bool linkTypes) {
  std::lock_guard load(loadMutex_);
  LoadCustomImplementations(errors);
  std::vector<std::string> names;
  GetDeployedPoolNames(names);
  for (const std::string& name : names) {
    if (IsInPoolFilter(filter, name))
      GetPool(errors, name,
              {.withCallables = true, .resolveNestedImports = nested, .linkTranslatableTypes = linkTypes});
  }
  // Every stored pool that passes, also those stored earlier as imports or from bundles.
  std::vector<DeclarativePoolDefinition*> result;
  std::lock_guard lock(tableMutex_);
  for (const auto& [name, definition] : pools_) {
    if (IsInPoolFilter(filter, name)) result.push_back(definition.get());
  }
  return result;
}

std::vector<DeclarativePoolDefinition*> DeclarativeRepository::LoadPools(ErrorCollector& errors,
                                                                         const std::vector<std::string>& poolFilter) {
  return LoadDeployedPools(errors, poolFilter, true, true);
}

std::vector<DeclarativeCommandDefinition*> DeclarativeRepository::GetAllCommands(
    ErrorCollector& errors, const std::vector<std::string>& poolFilter) {
  std::vector<DeclarativeCommandDefinition*> result;
  for (DeclarativePoolDefinition* pool : LoadDeployedPools(errors, poolFilter, false, false)) {
    for (DeclarativeCommandDefinition* command : pool->GetCommands()) result.push_back(command);
  }
  return result;
}

std::vector<DeclarativeFunctionDefinition*> DeclarativeRepository::GetAllFunctions(
    ErrorCollector& errors, const std::vector<std::string>& poolFilter) {
  std::vector<DeclarativeFunctionDefinition*> result;
  for (DeclarativePoolDefinition* pool : LoadDeployedPools(errors, poolFilter, false, false)) {
    for (DeclarativeFunctionDefinition* function : pool->GetFunctions()) result.push_back(function);
  }
  return result;
}

void DeclarativeRepository::GetDeployedPoolNames(std::vector<std::string>& names,
                                                 const std::function<void(const std::string&)>& onName) const {
  for (const std::string& root : roots_) {
    for (const HX::Directory::Entry& entry : HX::Directory(UnderRoot(root, kDeployedCommandsFolder))) {
      names.push_back(entry.Filename());
      if (onName) onName(entry.Filename());
    }
  }
}

void DeclarativeRepository::GetCallableFiles(ErrorCollector& errors, const std::string& pool,
                                             std::vector<std::string>& commandFiles,
                                             std::vector<std::string>& functionFiles) const {
  if (!IsSafeName(pool)) return;
  for (const std::string& root : roots_) {
    const std::string folder = UnderRoot(root, kDeployedCommandsFolder, pool + "/");
    if (!HX::dirExist(folder)) continue;
    for (const HX::Directory::Entry& entry : HX::Directory(folder)) {
      const std::string& file = entry.Filename();
      if (!file.ends_with(".json") || file == pool + ".json") continue;
      JSON::JIStream content;
      if (!content.ParseFile(entry.Fullpath(), true)) {
        ErrorCollector nested;
        nested.AddError("Unable to parse invalid json file");
        errors.AddErrorsIn(entry.Fullpath(), nested);
        continue;
      }
      std::vector<std::string>* list = content.Exist("onCall")                ? &functionFiles
                                       : content.Exist("onCommandParameters") ? &commandFiles
                                                                              : nullptr;
      if (list && std::find(list->begin(), list->end(), entry.Fullpath()) == list->end()) {
        list->push_back(entry.Fullpath());
      }
    }
  }
}

DeclarativeCommandDefinition* DeclarativeRepository::FindCommand(ErrorCollector& errors, const std::string& pool,
                                                                 const std::string& name, uint32_t version) {
  LoadCustomImplementations(errors);
  if (!FolderExists(pool) || version > INT32_MAX) return nullptr;
  DeclarativePoolDefinition* definition = GetPool(errors, pool, {.withCallables = true, .resolveNestedImports = true});
  return definition->FindCommand(CallableId(name, static_cast<int32_t>(version)), false);
}

DeclarativeFunctionDefinition* DeclarativeRepository::FindFunction(ErrorCollector& errors, const std::string& pool,
                                                                   const std::string& name, uint32_t version) {
  LoadCustomImplementations(errors);
  if (!FolderExists(pool) || version > INT32_MAX) return nullptr;
  DeclarativePoolDefinition* definition = GetPool(errors, pool, {.withCallables = true, .resolveNestedImports = true});
  return definition->FindFunction(CallableId(name, static_cast<int32_t>(version)), true);
}

std::vector<CustomImplementationDefinition*> DeclarativeRepository::GetAllCustomImplementations(
    ErrorCollector& errors) {
  LoadCustomImplementations(errors);
  std::vector<CustomImplementationDefinition*> result;
  std::lock_guard lock(tableMutex_);
  for (const auto& entry : customImplementations_) result.push_back(entry.second.get());
  return result;
}

std::vector<std::unique_ptr<Parameters>> DeclarativeRepository::GetAllEvents(ErrorCollector& errors) const {
  // Read against a registry of its own so that nothing is stored; the forms are built on `types`, which outlives
  // them.
  const HX::Context context;
  const Types privateTypes(context, *types_);
  std::vector<std::unique_ptr<Parameters>> result;
  for (const std::string& root : roots_) {
    const std::string folder = UnderRoot(root, kEventsFolder);
    for (const HX::Directory::Entry& entry : HX::Directory(folder)) {
      if (!entry.Filename().ends_with(".json")) continue;
      std::unique_ptr<DeclarativeEventDefinition> event =
          DeclarativeEventDefinition::ReadFromFile(errors, privateTypes, folder, entry.Filename());
      if (!event) continue;
      auto form = std::make_unique<Parameters>(*types_);
      if (SUCCEEDED(event->ToParameters(*types_, *form))) result.push_back(std::move(form));
    }
  }
  return result;
}

void DeclarativeRepository::GetPoolDefinitionParameters(const std::vector<std::string>& poolNames,
                                                        std::vector<std::unique_ptr<Parameters>>& results,
                                                        uint32_t formatVersion,
                                                        const std::function<void(const Parameters&)>& onResult) {
  ErrorCollector dropped;
  LoadCustomImplementations(dropped);
  for (const std::string& name : poolNames) {
    auto result = std::make_unique<Parameters>(*types_);
    result->WriteString("poolName", name);
    bool folder = false;
    bool file = false;
    if (IsSafeName(name)) {
      for (const std::string& root : roots_) {
        const std::string pool = UnderRoot(root, kDeployedCommandsFolder, name);
        if (!HX::dirExist(pool)) continue;
        folder = true;
        if (HX::fileExist(pool + "/" + name + ".json")) {
          file = true;
          break;
        }
      }
    }
    if (file) {
      ErrorCollector nested;
      DeclarativePoolDefinition* definition = GetPool(nested, name);
      Parameters form(*types_);
      if (formatVersion == 1) definition->ToParameters(nested, *types_, form, false);
      if (formatVersion == 2) definition->ToParametersV2(form);
      if (nested.HasErrors()) {
        result->WriteString("poolDefinitionError", nested.Join());
      } else {
        result->WriteParameters("poolDefinition", form);
      }
    } else if (!folder) {
      result->WriteString("poolDefinitionError", "Pool " + name + " does not exists");
    }
    results.push_back(std::move(result));
    if (onResult) onResult(*results.back());
  }
}

std::unique_ptr<CommandFactory> DeclarativeRepository::ReadCommandImplementation(ErrorCollector& errors,
                                                                                 const JSON::JIStream& implementation,
                                                                                 const std::string& pool,
                                                                                 const std::string& command,
                                                                                 uint32_t version) {
  CallableImplementationVisitor visitor(errors, false);
  if (!implementation.Apply(visitor)) return nullptr;
  return visitor.CreateCommandFactory(pool, command, version, errors);
}

std::unique_ptr<CommandFactory> DeclarativeRepository::CommandImplementationFromLibrary(ErrorCollector& errors,
                                                                                        const std::string& library,
                                                                                        const std::string& pool,
                                                                                        const std::string& command,
                                                                                        uint32_t version) {
  return CallableImplementationVisitor::FromLibrary(errors, false, library)
      .CreateCommandFactory(pool, command, version, errors);
}

std::unique_ptr<CommandFactory> DeclarativeRepository::MakeLibraryCommandFactory(
    const std::string& pool, const std::string& command, uint32_t version, uint32_t implementationVersion,
    const std::string& library, const std::string& debugLibrary) {
  if (implementationVersion == 1) {
    return std::make_unique<CommandLibraryFactory1>(pool, command, version, library, debugLibrary);
  }
  if (implementationVersion == 2) return std::make_unique<CommandLibraryFactory2>(pool, command, version, library);
  return nullptr;
}

bool DeclarativeRepository::ReadFunctionImplementation(ErrorCollector& errors, const JSON::JIStream& implementation,
                                                       std::string& key, JSON::JIStream& settings) {
  CallableImplementationVisitor visitor(errors, true);
  if (!implementation.Apply(visitor)) return false;
  key = visitor.GetCustomImplementationName();
  settings = visitor.GetSettingsJSON();
  return !key.empty();
}

}  // namespace ZEM
