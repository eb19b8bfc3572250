#include "definitions/TypesImpl.h"

#include <algorithm>

#include "HX/Files.h"
#include "HX/System.h"
#include "VEL/StackTrace.h"
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/NamingRules.h"
#include "definitions/ParametersFileDefinition.h"
#include "parameters/ParametersImpl.h"

namespace ZEM {

namespace {

std::string StripArray(const std::string& name, bool exact) {
  if (!exact && name.size() >= 2 && name.ends_with("[]")) return name.substr(0, name.size() - 2);
  return name;
}

std::string ToUtf8(const VELUnicodeString& text) { return text.ToUTF8(); }

}  // namespace

bool SplitDeployedCommandsPath(const std::string& path, std::string& root, std::string& relative) {
  const std::string marker = kDeployedCommandsFolder;
  if (path.size() < marker.size()) return false;
  const size_t at = path.find(marker);
  if (at == std::string::npos) return false;
  root = path.substr(0, at + marker.size());
  relative = path.substr(at + marker.size());
  return true;
}

TypesImpl::TypesImpl(const HX::Context& context, Types* owner, const std::string& installPath)
    : context_(context), publisher_(context), owner_(owner), installPath_(installPath) {
  if (installPath_.empty()) installPath_ = HX::getEnv("VELInstallPath");
  std::replace(installPath_.begin(), installPath_.end(), '\\', '/');
  for (HX::StringView root : HX::Paths(installPath_)) {
    if (!HX::dirExist(root)) {
      publisher_.Publish("Path from VELInstallPath \"" + root.ToString() + "\" does not exists");
    }
  }
}

TypesImpl::~TypesImpl() {
  std::lock_guard lock(declarativeLock_);
  // Types refer to one another through their links and definitions: unlink all before any goes.
  for (auto& [name, type] : declarativeTypes_) {
    if (type) type->Unlink();
  }
  declarativeTypes_.clear();
  retiredTypes_.clear();
  parametersFiles_.clear();
}

std::vector<std::string> TypesImpl::GetRoots() const {
  std::vector<std::string> roots;
  for (HX::StringView root : HX::Paths(installPath_)) roots.push_back(root.ToString());
  return roots;
}

std::string TypesImpl::FindFolderHolding(const std::string& folder, const std::string& name) const {
  if (name.empty() || !IsSafeFileStem(name)) return {};
  for (HX::StringView root : HX::Paths(installPath_)) {
    std::string candidate = root.ToString() + folder;
    if (HX::fileExist(candidate + name)) return candidate;
  }
  return {};
}

// ---- Native types ----------------------------------------------------------------------------------------------

long TypesImpl::DeclareType(const VELUnicodeString& name, const std::type_index& type, void* serialize,
                            void* unserialize) {
  std::lock_guard native(nativeLock_);
  const std::string key = ToUtf8(name);
  if (serialize == nullptr || unserialize == nullptr) return E_FAIL;
  std::unique_lock tables(tablesLock_);
  if (serialize_.count(key) != 0 || unserialize_.count(key) != 0) {
    tables.unlock();
    return PublishError("Type::DeclareType(), Parameters Type <" + key + "> already registered");
  }
  serialize_.emplace(key, NativeEntry{type, serialize});
  unserialize_.emplace(key, NativeEntry{type, unserialize});
  return S_OK;
}

bool TypesImpl::IsNativeType(const std::string& name) const {
  std::shared_lock tables(tablesLock_);
  return serialize_.count(name) != 0;
}

void TypesImpl::DeclareLazily(const std::string& name) {
  if (name.empty() || IsBasicTypeName(name, false) || IsParametersTypeName(name, false)) return;
  ErrorCollector errors;
  if (EnsureTypeLoaded(errors, name, false)) {
    if (DeclarativeTypeDefinition* type = FindDeclarativeType(name, false)) type->DeclareLibraryTypes(*this);
  }
  if (errors.HasErrors()) PublishError(errors.Join());
}

const TypesImpl::NativeEntry* TypesImpl::FindNative(const std::map<std::string, NativeEntry>& table,
                                                    const std::string& key) const {
  auto lookup = [&]() -> const NativeEntry* {
    std::shared_lock tables(tablesLock_);
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
  };
  if (const NativeEntry* entry = lookup()) return entry;
  const_cast<TypesImpl*>(this)->DeclareLazily(key);
  return lookup();
}

void* TypesImpl::GetSerializeFunction(const VELUnicodeString& name, const std::type_index& type) const {
  std::lock_guard native(nativeLock_);
  const std::string key = ToUtf8(name);
  const NativeEntry* entry = FindNative(serialize_, key);
  if (entry == nullptr) {
    PublishError("Type::Serialize(), Parameters Type <" + key + "> not registered");
    return nullptr;
  }
  if (entry->type != type) {
    // A derived class may be written through its base's function: warn on standard output and go on.
    VELStackTrace trace;
    trace.GetTrace().Print(2, 0);
  }
  return entry->function;
}

void* TypesImpl::GetUnserializeFunction(const Parameters& value, const VELUnicodeString& name,
                                        const std::type_index& type) const {
  std::lock_guard native(nativeLock_);
  const std::string key = ToUtf8(name);
  std::string objectType = ToUtf8(value.GetObjectType());
  if (objectType.starts_with("objectArray")) objectType = objectType.size() > 15 ? objectType.substr(15) : "";
  if (objectType != key) {
    PublishError("Type::Unserialize() failed, trying to unserialize type <" + objectType + "> as type <" + key + ">");
    return nullptr;
  }
  const NativeEntry* entry = FindNative(unserialize_, key);
  if (entry == nullptr) {
    PublishError("Type::Unserialize(), Parameters Type <" + key + "> not registered");
    return nullptr;
  }
  if (entry->type == type) return entry->function;
  VELStackTrace trace;
  const VELBasicStackTrace& frames = trace.GetTrace();
  std::string lines;
  if (frames.GetDepth() >= 3) {
    char buffer[1024];
    for (int i = 2; i < frames.GetDepth(); ++i) {
      if (frames.Read(i, buffer, sizeof buffer) >= 0) lines += std::string(buffer) + "\n";
    }
  }
  PublishError(std::string("Type::Unserialize(), C++ type <") + type.name() + "> is different from the type <" +
               entry->type.name() + "> expected by the Unserialize function registered for user type <" + key + ">\n" +
               lines);
  return nullptr;
}

// ---- Errors ----------------------------------------------------------------------------------------------------

long TypesImpl::PublishError(const std::string& text) const {
  publisher_.Publish(text);
  return E_FAIL;
}

void TypesImpl::FlushErrors(HX::Node* node) { publisher_.Flush(node); }

void TypesImpl::LogError(const std::string& text) const { Log::Error(context_, text); }

// ---- Declared types --------------------------------------------------------------------------------------------

bool TypesImpl::IsBasicTypeName(const std::string& name, bool scalarsOnly) {
  return ZEM::IsBasicTypeName(name, scalarsOnly);
}

bool TypesImpl::IsParametersTypeName(const std::string& name, bool scalarsOnly) {
  return name == "Parameters" || (!scalarsOnly && name == "Parameters[]");
}

bool TypesImpl::EnsureTypeLoaded(ErrorCollector& errors, const std::string& name, bool exact) {
  if (name.empty() || IsBasicTypeName(name, false) || IsParametersTypeName(name, false)) return false;
  const std::string bare = StripArray(name, exact);
  std::lock_guard lock(declarativeLock_);
  return bundleTypeEntries_ != nullptr ? LoadTypeFromBundle(errors, bare) : LoadTypeFromFile(errors, bare);
}

DeclarativeTypeDefinition* TypesImpl::FindDeclarativeType(const std::string& name, bool exact) const {
  const std::string bare = StripArray(name, exact);
  std::lock_guard lock(declarativeLock_);
  auto it = declarativeTypes_.find(bare);
  return it == declarativeTypes_.end() ? nullptr : it->second.get();
}

DeclarativeTypeDefinition* TypesImpl::GetDeclarativeType(ErrorCollector& errors, const std::string& name, bool exact) {
  if (!EnsureTypeLoaded(errors, name, exact)) return nullptr;
  return FindDeclarativeType(name, exact);
}

std::shared_ptr<ParametersDefinition> TypesImpl::GetDeclarativeTypeDefinition(ErrorCollector& errors,
                                                                              const std::string& name, bool exact) {
  DeclarativeTypeDefinition* type = GetDeclarativeType(errors, name, exact);
  return type != nullptr ? type->GetSharedDefinition() : nullptr;
}

ParametersDefinition* TypesImpl::FindDeclarativeTypeDefinition(const std::string& name, bool exact) const {
  DeclarativeTypeDefinition* type = FindDeclarativeType(name, exact);
  return type != nullptr ? type->GetDefinition() : nullptr;
}

void TypesImpl::PurgeSince(size_t mark) {
  // Only the names pushed since this load began: the outer loads still own theirs.
  while (loadingStack_.size() > mark) {
    const std::string name = loadingStack_.back();
    loadingStack_.pop_back();
    auto it = declarativeTypes_.find(name);
    if (it != declarativeTypes_.end()) {
      std::unique_ptr<DeclarativeTypeDefinition> removed = std::move(it->second);
      declarativeTypes_.erase(it);
      RetireLocked(std::move(removed));
    }
  }
}

bool TypesImpl::FinishLoad(const std::string& name, std::unique_ptr<DeclarativeTypeDefinition> definition,
                           size_t mark) {
  if (!definition) {
    PurgeSince(mark);
    failedTypes_.insert(name);
    return false;
  }
  if (definition->IsTranslatable()) anyTranslatable_.store(true, std::memory_order_release);
  // Keep the name on the stack until the outermost load ends: a later failure there purges it too.
  declarativeTypes_[name] = std::move(definition);
  if (mark == 0) loadingStack_.clear();
  return true;
}

bool TypesImpl::LoadTypeFromBundle(ErrorCollector& errors, const std::string& name) {
  std::lock_guard lock(declarativeLock_);
  if (std::find(loadingStack_.begin(), loadingStack_.end(), name) != loadingStack_.end()) return true;
  if (declarativeTypes_.count(name) != 0) return true;
  if (bundleTypeEntries_ == nullptr) return false;
  for (const JSON::JIStream& entry : *bundleTypeEntries_) {
    if (entry.ReadStringView("name") != HX::StringView(name)) continue;
    const size_t mark = loadingStack_.size();
    loadingStack_.push_back(name);
    if (FinishLoad(name, DeclarativeTypeDefinition::ReadFromBundle(entry, errors, *owner_), mark)) return true;
  }
  return false;
}

bool TypesImpl::LoadTypeFromFile(ErrorCollector& errors, const std::string& name) {
  std::lock_guard lock(declarativeLock_);
  if (declarativeTypes_.count(name) != 0) return true;
  if (failedTypes_.count(name) != 0) return false;
  if (std::find(loadingStack_.begin(), loadingStack_.end(), name) != loadingStack_.end()) return true;
  const std::string fileName = name + ".json";
  const std::string folder = FindFolderHolding(kDeployedTypesFolder, fileName);
  if (folder.empty()) return false;
  const size_t mark = loadingStack_.size();
  loadingStack_.push_back(name);
  return FinishLoad(name, DeclarativeTypeDefinition::ReadFromFile(errors, *owner_, folder, fileName), mark);
}

void TypesImpl::RegisterBundleTypes(ErrorCollector& errors, const std::vector<JSON::JIStream>& entries) {
  std::lock_guard lock(declarativeLock_);
  if (entries.empty()) return;
  const std::vector<JSON::JIStream>* previous = bundleTypeEntries_;
  bundleTypeEntries_ = &entries;
  for (const JSON::JIStream& entry : entries) {
    const std::string name = entry.ReadString("name");
    if (declarativeTypes_.count(name) != 0) continue;
    const size_t mark = loadingStack_.size();
    loadingStack_.push_back(name);
    std::unique_ptr<DeclarativeTypeDefinition> type = DeclarativeTypeDefinition::ReadFromBundle(entry, errors, *owner_);
    if (!type) {
      PurgeSince(mark);
      break;
    }
    declarativeTypes_[name] = std::move(type);
    loadingStack_.resize(mark);
  }
  bundleTypeEntries_ = previous;
}

void TypesImpl::RetireLocked(std::unique_ptr<DeclarativeTypeDefinition> definition) {
  if (!definition) return;
  definition->Unlink();
  retiredTypes_.push_back(std::move(definition));
}

void TypesImpl::AddDeclarativeType(std::unique_ptr<DeclarativeTypeDefinition> definition) {
  if (!definition) return;
  std::lock_guard lock(declarativeLock_);
  const std::string name = definition->GetName();
  auto it = declarativeTypes_.find(name);
  if (it != declarativeTypes_.end()) {
    RetireLocked(std::move(it->second));
    it->second = std::move(definition);
  } else {
    declarativeTypes_.emplace(name, std::move(definition));
  }
}

std::set<DeclarativeTypeDefinition*> TypesImpl::GetDeclarativeTypes(const std::vector<std::string>* categories) const {
  std::set<DeclarativeTypeDefinition*> result;
  std::lock_guard lock(declarativeLock_);
  for (const auto& [name, type] : declarativeTypes_) {
    if (!type) continue;
    if (categories != nullptr && !categories->empty() &&
        std::find(categories->begin(), categories->end(), type->GetCategory()) == categories->end()) {
      continue;
    }
    result.insert(type.get());
  }
  return result;
}

std::set<DeclarativeTypeDefinition*> TypesImpl::ListDeployedTypes(ErrorCollector& errors,
                                                                  const std::vector<std::string>& categories) {
  std::set<DeclarativeTypeDefinition*> result;
  for (HX::StringView root : HX::Paths(installPath_)) {
    for (const HX::Directory::Entry& entry : HX::Directory(root.ToString() + kDeployedTypesFolder)) {
      const std::string& file = entry.Filename();
      if (!file.ends_with(".json") || !HX::fileExist(entry.Fullpath())) continue;
      const std::string name = file.substr(0, file.size() - 5);
      if (!EnsureTypeLoaded(errors, name, true)) continue;
      DeclarativeTypeDefinition* type = FindDeclarativeType(name, true);
      if (type == nullptr) continue;
      if (!categories.empty() &&
          std::find(categories.begin(), categories.end(), type->GetCategory()) == categories.end()) {
        continue;
      }
      result.insert(type);
    }
  }
  return result;
}

// ---- Parameters files ------------------------------------------------------------------------------------------

ParametersFileDefinition* TypesImpl::GetParametersFile(ErrorCollector& errors, const std::string& relativePath) {
  {
    std::lock_guard lock(declarativeLock_);
    auto it = parametersFiles_.find(relativePath);
    if (it != parametersFiles_.end()) return it->second.get();
  }
  if (IsSafeRelativePath(relativePath)) {
    for (HX::StringView root : HX::Paths(installPath_)) {
      if (ParametersFileDefinition* file =
              LoadParametersFile(errors, root.ToString() + kDeployedCommandsFolder + relativePath)) {
        return file;
      }
    }
  }
  errors.AddError("Unable to load file <" + relativePath + ">");
  return nullptr;
}

std::shared_ptr<ParametersDefinition> TypesImpl::GetParametersFileDefinition(ErrorCollector& errors,
                                                                             const std::string& relativePath,
                                                                             std::string& name) {
  ParametersFileDefinition* file = GetParametersFile(errors, relativePath);
  if (file == nullptr || !file->GetSharedDefinition()) return nullptr;
  name = file->GetName();
  return file->GetSharedDefinition();
}

ParametersFileDefinition* TypesImpl::LoadParametersFile(ErrorCollector& errors, const std::string& fullPath) {
  if (fullPath.size() < 5 || !fullPath.ends_with(".json")) return nullptr;
  std::string root;
  std::string relative;
  if (!SplitDeployedCommandsPath(fullPath, root, relative)) return nullptr;
  if (relative.find("/Parameters/") == std::string::npos) return nullptr;
  if (!IsSafeRelativePath(relative)) return nullptr;
  std::lock_guard lock(declarativeLock_);
  auto it = parametersFiles_.find(relative);
  if (it != parametersFiles_.end()) return it->second.get();
  // A file that names itself, directly or through others, would read for ever.
  if (parametersFilesInProgress_.count(relative) != 0) return nullptr;
  if (!HX::fileExist(fullPath)) return nullptr;
  parametersFilesInProgress_.insert(relative);
  std::unique_ptr<ParametersFileDefinition> file =
      ParametersFileDefinition::ReadFromFile(errors, *owner_, root, relative);
  parametersFilesInProgress_.erase(relative);
  auto [slot, inserted] = parametersFiles_.emplace(relative, std::move(file));
  return slot->second.get();
}

std::set<ParametersFileDefinition*> TypesImpl::ListParametersFiles(ErrorCollector& errors,
                                                                   const std::vector<VELUnicodeString>& pools) {
  std::set<ParametersFileDefinition*> result;
  for (HX::StringView root : HX::Paths(installPath_)) {
    for (const HX::Directory::Entry& poolEntry : HX::Directory(root.ToString() + kDeployedCommandsFolder)) {
      if (!pools.empty() &&
          std::find(pools.begin(), pools.end(), VELUnicodeString(poolEntry.Filename())) == pools.end()) {
        continue;
      }
      const std::string folder = poolEntry.Fullpath() + "/Parameters";
      if (!HX::dirExist(folder)) continue;
      for (const HX::Directory::Entry& fileEntry : HX::Directory(folder)) {
        if (ParametersFileDefinition* file = LoadParametersFile(errors, fileEntry.Fullpath())) result.insert(file);
      }
    }
  }
  return result;
}

void TypesImpl::RegisterBundleParametersFiles(ErrorCollector& errors, const std::vector<JSON::JIStream>& entries) {
  std::lock_guard lock(declarativeLock_);
  for (const JSON::JIStream& entry : entries) {
    const std::string key = entry.ReadString("__parameter_name");
    // Two bundles may share a file: the first keeps it, and the later entries still register.
    if (parametersFiles_.count(key) != 0) continue;
    parametersFiles_.emplace(key, ParametersFileDefinition::ReadFromBundle(errors, *owner_, entry));
  }
}

// ---- Whole parameter sets --------------------------------------------------------------------------------------

long TypesImpl::CheckParametersConsistency(ErrorCollector& errors, const Parameters& value,
                                           const std::string& typeName) const {
  auto& self = const_cast<TypesImpl&>(*this);
  // A native-only or basic name must not cost a search of the roots at every declaration.
  if (typeName == "Parameters") return S_OK;
  if (FindDeclarativeType(typeName, false) == nullptr && IsNativeType(typeName)) return S_OK;
  if (self.EnsureTypeLoaded(errors, typeName, false)) {
    if (DeclarativeTypeDefinition* type = FindDeclarativeType(typeName, false)) {
      // A type read without properties refuses every set: say so, a failed check always leaves a text.
      if (type->GetDefinition() == nullptr) {
        return errors.AddErrorResult("Declarative type <" + type->GetName() + "> has no definition");
      }
      return type->CheckParameters(errors, value, true);
    }
  }
  if (IsNativeType(typeName)) return S_OK;
  return errors.AddErrorResult("Cannot check Parameters consistency, no declarative type for type: " + typeName);
}

void TypesImpl::LoadDeclaredType(const std::string& typeName) const {
  if (typeName == "Parameters" || FindDeclarativeType(typeName, false) != nullptr) return;
  auto& self = const_cast<TypesImpl&>(*this);
  ErrorCollector errors;
  {
    std::lock_guard lock(declarativeLock_);
    if (DeclarativeTypeDefinition* type = self.GetDeclarativeType(errors, typeName, false)) {
      type->LinkTranslatableType(self, errors);
    }
  }
  if (errors.HasErrors()) PublishError(errors.Join());
}

std::shared_ptr<const DeclaredDefinition> TypesImpl::FindDeclaredTypeDefinition(const std::string& typeName) const {
  std::lock_guard lock(declarativeLock_);
  auto it = declarativeTypes_.find(typeName);
  if (it == declarativeTypes_.end() || !it->second) return nullptr;
  return it->second->GetSharedDefinition();
}

long TypesImpl::LinkTranslatableType(ErrorCollector& errors, DeclarativeTypeDefinition& type) {
  std::lock_guard lock(declarativeLock_);
  return type.LinkTranslatableType(*this, errors);
}

long TypesImpl::LinkTranslatableTypes(ErrorCollector& errors) {
  std::lock_guard lock(declarativeLock_);
  long result = S_OK;
  // Linking may load more types; walk again until a pass adds none.
  for (size_t seen = 0; seen != declarativeTypes_.size();) {
    seen = declarativeTypes_.size();
    std::vector<DeclarativeTypeDefinition*> snapshot;
    for (auto& [name, type] : declarativeTypes_) snapshot.push_back(type.get());
    for (DeclarativeTypeDefinition* type : snapshot) {
      if (type != nullptr) result |= type->LinkTranslatableType(*this, errors);
    }
  }
  return result;
}

long TypesImpl::TranslateParameters(Parameters& value) { return TranslateWalk(value, Direction::Translate, 0); }

long TypesImpl::UntranslateParameters(Parameters& value) { return TranslateWalk(value, Direction::Untranslate, 0); }

// ---- The constructors of ZEM::Parameters that bind a set to a registry ------------------------------------------

Parameters::Parameters(const Types& types) : Parameters(ParametersImpl::MakeHandle(types.GetImpl())) {}

Parameters::Parameters(const Types& types, const HX::Binary& binary) : Parameters(types) { FromBinary(binary); }

Parameters::Parameters(const TypesImpl& types) : Parameters(ParametersImpl::MakeHandle(types)) {}

Parameters::Parameters(const TypesImpl& types, const VELUnicodeString& objectType) : Parameters(types) {
  ParametersImpl::Of(*this).SetObjectType(objectType.ToUTF8());
}

}  // namespace ZEM
