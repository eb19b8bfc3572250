#include "repository/DeclarativePoolDefinition.h"

#include <algorithm>
#include <set>

#include "HX/Files.h"
#include "HX/PrivateServices.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/NamingRules.h"
#include "repository/Naming.h"
#include "repository/PoolLibrary.h"
#include "repository/PoolSource.h"
#include "repository/Roots.h"

namespace ZEM {
namespace {

constexpr const char* kBuiltInPools[] = {"ZEMIntrospection", "ZEMWorkflow", "ZEMExecutionGraph"};

bool IsBuiltIn(const std::string& pool) {
  return std::any_of(std::begin(kBuiltInPools), std::end(kBuiltInPools), [&](const char* b) { return pool == b; });
}

PoolImports DefaultImports() {
  PoolImports imports;
  AddPoolImports(imports, {"ZEMIntrospection", "ZEMExecutionGraph"});
  return imports;
}

// The installation part of a deployed file's path (up to and including the deployed-commands folder) and the rest.
std::pair<std::string, std::string> SplitDeployedCommandsPath(const std::string& path) {
  const size_t at = path.find(kDeployedCommandsFolder);
  if (at == std::string::npos) return {{}, path};
  const size_t end = at + std::string_view(kDeployedCommandsFolder).size();
  return {path.substr(0, end), path.substr(end)};
}

// A grammar number that a file gives as an unsigned 8-bit value.
uint32_t ReadGrammarByte(const JSON::JIStream& content) {
  return static_cast<uint32_t>(std::clamp<int64_t>(content.ReadInteger("grammarVersion"), 0, 255));
}

}  // namespace

DeclarativePoolDefinition::DeclarativePoolDefinition(Source source)
    : name_(std::move(source.name)),
      desc_(std::move(source.desc)),
      grammarVersion_(source.grammarVersion),
      filepath_(std::move(source.filepath)),
      filename_(std::move(source.filename)),
      library_(std::move(source.library)),
      events_(std::move(source.events)),
      imports_(std::move(source.imports)),
      recordable_(source.recordable),
      resolution_(std::make_shared<Resolution>()) {}

DeclarativePoolDefinition::DeclarativePoolDefinition(std::string name, uint32_t grammarVersion, bool recordable)
    : DeclarativePoolDefinition(
          Source{std::move(name), {}, grammarVersion, {}, {}, DefaultImports(), nullptr, {}, recordable}) {}

DeclarativePoolDefinition::~DeclarativePoolDefinition() {
  library_.reset();
  commands_.clear();
  functions_.clear();
}

bool DeclarativePoolDefinition::IsRecordable() const {
  std::lock_guard lock(mutex_);
  return recordable_;
}

std::shared_ptr<const DeclarativePoolDefinition::Resolution> DeclarativePoolDefinition::Snapshot() const {
  std::lock_guard lock(mutex_);
  return resolution_;
}

void DeclarativePoolDefinition::SetResolution(CallableTables tables,
                                              std::vector<DeclarativePoolDefinition*> importedPools) {
  auto resolution = std::make_shared<Resolution>(Resolution{std::move(tables), std::move(importedPools)});
  std::lock_guard lock(mutex_);
  resolution_ = std::move(resolution);
}

bool DeclarativePoolDefinition::HasCallables() const { return !Snapshot()->tables.Empty(); }
CallableTables DeclarativePoolDefinition::GetCallableTables() const { return Snapshot()->tables; }
std::vector<DeclarativePoolDefinition*> DeclarativePoolDefinition::GetImportedPools() const {
  return Snapshot()->importedPools;
}

DeclarativePoolDescription DeclarativePoolDefinition::GetDescription(bool nested) const {
  std::vector<DeclarativePoolDescription> imports;
  if (!nested) {
    for (const DeclarativePoolDefinition* pool : GetImportedPools()) imports.push_back(pool->GetDescription(true));
  }
  uint64_t count;
  {
    std::lock_guard lock(mutex_);
    count = functions_.size() + commands_.size();
  }
  return DeclarativePoolDescription(name_, library_ != nullptr, library_ && library_->IsLoaded(), count, imports);
}

const DeclarativeEventDefinition* DeclarativePoolDefinition::FindEvent(const std::string& event) const {
  const auto found = events_.find(event);
  return found == events_.end() ? nullptr : found->second.definition;
}

long DeclarativePoolDefinition::CheckEmittedEvent(ErrorCollector& errors, const std::string& event,
                                                  const Parameters& payload) const {
  ErrorCollector local;
  long rc = E_FAIL;
  if (const auto own = events_.find(event); own != events_.end()) {
    rc = own->second.definition->CheckParameters(local, payload);
  } else {
    bool accepted = false;
    for (const DeclarativePoolDefinition* pool : GetImportedPools()) {
      const auto found = pool->events_.find(event);
      if (found == pool->events_.end()) continue;
      rc = found->second.definition->CheckParameters(local, payload);
      if (SUCCEEDED(rc)) {
        accepted = true;
        break;
      }
    }
    if (!accepted) {
      rc = local.AddErrorResult("Event <" + event + "> was not found in pool registered events");
    }
  }
  if (local.HasErrors()) errors.AddErrorsIn("Pool " + name_, local);
  return rc;
}

void* DeclarativePoolDefinition::GetPoolData(const std::string& pool) const {
  if (pool.empty() || pool == name_) return library_ ? library_->GetPoolData() : nullptr;
  // Only the own lock finds the imported pool; it is released before that pool is asked, so pools that import
  // each other never wait for one another.
  for (const DeclarativePoolDefinition* imported : GetImportedPools()) {
    if (imported->name_ == pool) return imported->GetPoolData(pool);
  }
  return nullptr;
}

void DeclarativePoolDefinition::DeclareUsage(HX::Node& node) const {
  std::set<std::string> visited;
  // Depth first, in the order of each pool's imported pools.
  auto visit = [&](auto& self, const DeclarativePoolDefinition& pool) -> void {
    if (!visited.insert(pool.name_).second) return;
    for (const DeclarativeCommandDefinition* command : pool.GetCommands()) {
      HX::PrivateServices::DeclareUsage(node, CallableId(command->GetName(), command->GetVersion()).GetFullName());
    }
    for (const DeclarativeFunctionDefinition* function : pool.GetFunctions()) {
      HX::PrivateServices::DeclareUsage(node, function->GetCallableId().GetFullName());
    }
    for (const DeclarativePoolDefinition* imported : pool.GetImportedPools()) self(self, *imported);
  };
  visit(visit, *this);
}

long DeclarativePoolDefinition::OnNodeCreated(Node& node, Arguments& arguments) const {
  for (const DeclarativePoolDefinition* pool : GetImportedPools()) {
    if (pool->library_) pool->library_->OnNodeCreated(node, arguments);  // only the own result counts
  }
  return library_ ? library_->OnNodeCreated(node, arguments) : S_FALSE;
}

long DeclarativePoolDefinition::OnNodeDeleted(Node& node, Arguments& arguments) const {
  for (const DeclarativePoolDefinition* pool : GetImportedPools()) {
    if (pool->library_) pool->library_->OnNodeDeleted(node, arguments);
  }
  return library_ ? library_->OnNodeDeleted(node, arguments) : S_FALSE;
}

namespace {

// The own library first; E_ABORT from any library refuses at once, E_FAIL from an imported one is remembered.
template <class Hook>
long RunPeerHooks(const DeclarativePoolLibrary* own, const std::vector<DeclarativePoolDefinition*>& imported,
                  Hook&& hook) {
  long result = S_OK;
  if (own) {
    result = hook(*own);
    if (result == E_ABORT) return E_ABORT;
  }
  for (const DeclarativePoolDefinition* pool : imported) {
    const DeclarativePoolLibrary* library = pool->GetLibrary();
    if (!library) continue;
    const long rc = hook(*library);
    if (rc == E_ABORT) return E_ABORT;
    if (rc == E_FAIL) result = E_FAIL;
  }
  return result;
}

}  // namespace

long DeclarativePoolDefinition::OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) const {
  return RunPeerHooks(library_.get(), GetImportedPools(), [&](const DeclarativePoolLibrary& library) {
    return const_cast<DeclarativePoolLibrary&>(library).OnConnect(node, peer, infos);
  });
}

long DeclarativePoolDefinition::OnDisconnect(Node& node, const HX::ChannelId& peer) const {
  return RunPeerHooks(library_.get(), GetImportedPools(), [&](const DeclarativePoolLibrary& library) {
    return const_cast<DeclarativePoolLibrary&>(library).OnDisconnect(node, peer);
  });
}

DeclarativeFunctionDefinition* DeclarativePoolDefinition::FindFunction(const CallableId& id, bool searchImports) const {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = functions_.find(id); found != functions_.end()) return found->second.get();
  }
  if (!searchImports) return nullptr;
  for (const DeclarativePoolDefinition* pool : GetImportedPools()) {
    if (DeclarativeFunctionDefinition* function = pool->FindFunction(id, false)) return function;
  }
  return nullptr;
}

DeclarativeCommandDefinition* DeclarativePoolDefinition::FindCommand(const CallableId& id, bool searchImports) const {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = commands_.find(id); found != commands_.end()) return found->second.get();
  }
  if (!searchImports) return nullptr;
  for (const DeclarativePoolDefinition* pool : GetImportedPools()) {
    if (DeclarativeCommandDefinition* command = pool->FindCommand(id, false)) return command;
  }
  return nullptr;
}

CallableTables DeclarativePoolDefinition::GetOwnCallables() const {
  CallableTables tables;
  std::lock_guard lock(mutex_);
  for (const auto& [id, function] : functions_) tables.functions.emplace(id, function.get());
  for (const auto& [id, command] : commands_) tables.commands.emplace(id, command.get());
  return tables;
}

std::vector<DeclarativeFunctionDefinition*> DeclarativePoolDefinition::GetFunctions() const {
  std::vector<DeclarativeFunctionDefinition*> list;
  std::lock_guard lock(mutex_);
  for (const auto& entry : functions_) list.push_back(entry.second.get());
  return list;
}

std::vector<DeclarativeCommandDefinition*> DeclarativePoolDefinition::GetCommands() const {
  std::vector<DeclarativeCommandDefinition*> list;
  std::lock_guard lock(mutex_);
  for (const auto& entry : commands_) list.push_back(entry.second.get());
  return list;
}

PoolImports DeclarativePoolDefinition::GetImports() const {
  std::lock_guard lock(mutex_);
  return imports_;
}

std::vector<std::string> DeclarativePoolDefinition::GetImportedPoolNames(bool withoutBuiltIns) const {
  std::vector<std::string> names;
  for (const PoolImport& record : GetImports()) {
    if (!withoutBuiltIns || !IsBuiltIn(record.pool)) names.push_back(record.pool);
  }
  return names;
}

long DeclarativePoolDefinition::AddImports(const std::vector<std::string>& pools) {
  std::lock_guard lock(mutex_);
  if (std::find(pools.begin(), pools.end(), "ZEMRecord") != pools.end()) recordable_ = true;
  return AddPoolImports(imports_, pools) ? S_OK : E_FAIL;
}

DeclarativeFunctionDefinition* DeclarativePoolDefinition::LoadFunctionFile(ErrorCollector& errors,
                                                                           PoolSource& repository,
                                                                           const std::string& path,
                                                                           const JSON::JIStream& content,
                                                                           const CallableId& id) {
  const auto [filepath, filename] = SplitDeployedCommandsPath(path);
  if (ReadGrammarByte(content) >= 3) {
    const std::string file = filename.substr(filename.rfind('/') + 1);
    if (file.size() < 5 || !IsVersionedName(std::string_view(file).substr(0, file.size() - 5))) {
      errors.AddError("Function's filename " + filename + " should respect an alpha-numerical camel case syntax (" +
                      GetFunctionFileRule() + ")");
      return nullptr;
    }
  }
  std::unique_ptr<DeclarativeFunctionDefinition> function = DeclarativeFunctionDefinition::ReadFromFile(
      errors, repository, name_, id.GetName(), static_cast<uint32_t>(id.GetVersion()), filepath, filename, content);
  if (!function) return nullptr;
  std::lock_guard lock(mutex_);
  return functions_.try_emplace(id, std::move(function)).first->second.get();
}

DeclarativeCommandDefinition* DeclarativePoolDefinition::LoadCommandFile(ErrorCollector& errors, PoolSource& repository,
                                                                         const std::string& path,
                                                                         const JSON::JIStream& content,
                                                                         const CallableId& id) {
  const auto [filepath, filename] = SplitDeployedCommandsPath(path);
  const auto read = ReadGrammarByte(content) >= 2 ? &DeclarativeCommandDefinition::ReadGrammar2
                                                  : &DeclarativeCommandDefinition::ReadGrammar1;
  std::unique_ptr<DeclarativeCommandDefinition> command =
      read(errors, repository, name_, id.GetName(), static_cast<uint32_t>(id.GetVersion()), filepath, filename, content,
           false);
  if (!command) return nullptr;
  std::lock_guard lock(mutex_);
  return commands_.try_emplace(id, std::move(command)).first->second.get();
}

long DeclarativePoolDefinition::LoadBundleCallables(ErrorCollector& errors, PoolSource& repository,
                                                    const std::vector<JSON::JIStream>& functions,
                                                    const std::vector<JSON::JIStream>& commands) {
  long rc = S_OK;
  for (const JSON::JIStream& entry : functions) {
    const std::string name = entry.ReadString("name");
    const std::optional<int32_t> version = TruncateToInt32(static_cast<double>(entry.ReadInteger("version")));
    std::unique_ptr<DeclarativeFunctionDefinition> function =
        version && *version >= 0 ? DeclarativeFunctionDefinition::ReadFromBundle(errors, repository, name_, name,
                                                                                 static_cast<uint32_t>(*version), entry)
                                 : nullptr;
    if (!function) {
      rc = errors.AddErrorResult("Invalid bundle: could not create function from bundle: " + name);
      break;
    }
    std::lock_guard lock(mutex_);
    functions_.try_emplace(CallableId(name, *version), std::move(function));
  }
  for (size_t i = 0; SUCCEEDED(rc) && i < commands.size(); ++i) {
    const JSON::JIStream& entry = commands[i];
    const std::string name = entry.ReadString("name");
    const int64_t version = entry.ReadInteger("version");
    const auto read = ReadGrammarByte(entry) >= 2 ? &DeclarativeCommandDefinition::ReadGrammar2
                                                  : &DeclarativeCommandDefinition::ReadGrammar1;
    std::unique_ptr<DeclarativeCommandDefinition> command =
        version >= 0 && version <= INT32_MAX
            ? read(errors, repository, name_, name, static_cast<uint32_t>(version), {}, {}, entry, true)
            : nullptr;
    if (!command) {
      rc = errors.AddErrorResult("Invalid bundle: could not read function " + name);
      break;
    }
    std::lock_guard lock(mutex_);
    commands_.try_emplace(CallableId(name, static_cast<int32_t>(version)), std::move(command));
  }
  SetResolution(GetOwnCallables(), {});
  return rc;
}

void DeclarativePoolDefinition::MergeBundleImports(PoolSource& repository) {
  CallableTables tables = GetOwnCallables();
  for (const PoolImport& record : GetImports()) {
    const DeclarativePoolDefinition* pool = repository.FindLoadedPool(record.pool);
    if (!pool || pool == this) continue;
    const CallableTables theirs = pool->GetOwnCallables();
    tables.functions.insert(theirs.functions.begin(), theirs.functions.end());
    tables.commands.insert(theirs.commands.begin(), theirs.commands.end());
  }
  SetResolution(std::move(tables), {});
}

long DeclarativePoolDefinition::ToJSON(JSON::JOStream& out, uint32_t grammar) const {
  if (grammar == 0 || grammar == 2) {
    grammar = IsUpperCamelCase(name_) && !desc_.empty() ? 2 : 1;
  } else if (grammar != 1) {
    return E_FAIL;
  }
  out.Add("grammarVersion", grammar);
  out.Add("desc", desc_);
  if (library_) library_->ToJSON(out);
  if (grammar == 2) {
    PoolImportsToJSON(GetImports(), out);
  } else {
    const std::vector<std::string> names = GetImportedPoolNames(true);
    if (!names.empty()) out.Add("importCommandsFromPool", names);
  }
  return S_OK;
}

void DeclarativePoolDefinition::WriteIdentity(Parameters& out) const {
  out.WriteString("name", name_);
  if (!filepath_.empty()) {
    Parameters file = out.CreateEmptyParameters();
    file.WriteString("filepath", filepath_);
    file.WriteString("filename", filename_);
    out.WriteParameters("declarativeFile", file);
  }
  if (library_) library_->ToParameters(out);
  out.WriteString("desc", desc_);
}

long DeclarativePoolDefinition::ToParameters(ErrorCollector& errors, const Types& types, Parameters& out,
                                             bool withCallables) const {
  WriteIdentity(out);
  out.WriteStringArray("importedPools", GetImportedPoolNames(true));
  if (withCallables) {
    std::vector<Parameters> commands;
    for (const DeclarativeCommandDefinition* command : GetCommands()) {
      Parameters form = out.CreateEmptyParameters();
      if (SUCCEEDED(command->ToParameters(types, form))) commands.push_back(std::move(form));
    }
    std::vector<Parameters> functions;
    for (const DeclarativeFunctionDefinition* function : GetFunctions()) {
      Parameters form = out.CreateEmptyParameters();
      if (SUCCEEDED(function->ToParameters(errors, types, form))) functions.push_back(std::move(form));
    }
    out.WriteParametersArray("commands", "ZEMDeclarativeCommandDefinition", commands);
    out.WriteParametersArray("functions", "ZEMDeclarativeFunctionDefinition", functions);
  }
  return S_OK;
}

long DeclarativePoolDefinition::ToParametersV2(Parameters& out) const {
  WriteIdentity(out);
  PoolImportsToParameters(GetImports(), out);
  if (IsRecordable()) out.WriteBool("recordable", true);
  if (!events_.empty()) {
    std::vector<Parameters> emit;
    for (const auto& [event, entry] : events_) {
      Parameters item = out.CreateEmptyParameters();
      item.WriteString("event", event);
      item.WriteString("desc", entry.desc);
      emit.push_back(std::move(item));
    }
    out.WriteParametersArray("emit", "ZEMEmitEventDefinition", emit);
  }
  return S_OK;
}

std::unique_ptr<DeclarativePoolDefinition> DeclarativePoolDefinition::FromParametersV1(ErrorCollector& errors,
                                                                                       const Parameters& in) {
  if (in.GetObjectType() != "ZEMDeclarativePoolDefinition") return nullptr;
  std::vector<std::string> pools;
  in.ReadStringArray("importedPools", pools);
  PoolImports imports;
  AddPoolImports(imports, pools);
  return BuildFromParameters(errors, in, std::move(imports));
}

std::unique_ptr<DeclarativePoolDefinition> DeclarativePoolDefinition::FromParametersV2(ErrorCollector& errors,
                                                                                       const Parameters& in) {
  if (in.GetObjectType() != "ZEMDeclarativePoolDefinitionV2") return nullptr;
  PoolImports imports;
  if (!PoolImportsFromParameters(imports, in)) {
    // An import record that does not read is refused: dropping it would give a pool with other imports than asked.
    if (in.Exists("imports")) {
      errors.AddError("\"imports\" parsing error");
      return nullptr;
    }
    imports.clear();
  }
  return BuildFromParameters(errors, in, std::move(imports));
}

std::unique_ptr<DeclarativePoolDefinition> DeclarativePoolDefinition::BuildFromParameters(ErrorCollector& errors,
                                                                                          const Parameters& in,
                                                                                          PoolImports imports) {
  Source source;
  in.ReadString("name", source.name);
  if (source.name.empty()) {
    errors.AddError("Unexpected declarative pool with empty name");
    return nullptr;
  }
  if (!IsUpperCamelCase(source.name)) {
    errors.AddError("Declarative pool <" + source.name + "> does not match naming rules: " + GetUpperCamelCaseRule());
    return nullptr;
  }
  in.ReadString("desc", source.desc);
  if (source.desc.empty()) {
    errors.AddError("Unexpected declarative pool with empty description");
    return nullptr;
  }
  int32_t grammar = 1;
  in.ReadInt32("grammarVersion", grammar);
  source.grammarVersion = static_cast<uint32_t>(grammar);
  in.ReadBool("recordable", source.recordable);
  Parameters implementation = in.CreateEmptyParameters();
  if (SUCCEEDED(in.ReadParameters("implementation", implementation))) {
    std::string library;
    uint32_t version = 1;
    implementation.ReadString("library", library);
    implementation.ReadUint32("version", version);
    if (library.empty()) {
      errors.AddError("Unexpected value for pool library <" + library + ">");
    } else if (version == 1 || version == 2) {
      // Only described, never loaded: the definition serves to write a pool file.
      source.library = std::make_unique<DeclarativePoolLibrary>(library, version);
    }
  }
  source.imports = std::move(imports);
  return std::make_unique<DeclarativePoolDefinition>(std::move(source));
}

std::string DeclarativePoolDefinition::FindPoolFile(const PoolSource& repository, const std::string& name) {
  if (!IsSafeName(name)) return {};
  for (const std::string& root : repository.GetRoots()) {
    std::string path = UnderRoot(root, kDeployedCommandsFolder, name + "/" + name + ".json");
    if (HX::fileExist(path)) return path;
  }
  return {};
}

}  // namespace ZEM
