#include "repository/CommandLibraryFactory.h"

#include "HX/JSON.h"
#include "HX/Node.h"
#include "HX/Result.h"
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "repository/CommandHost.h"
#include "repository/ModuleLoader.h"

namespace ZEM {
namespace {

constexpr const char* kLoadDomain = "CommandLibraryFactory1";  // also for version 2, as it always was
constexpr const char* kLoadEvent = "LoadLibrary";

void LogOnNode(Node& node, const std::string& text) {
  if (HX::Node* kernel = CommandHost::Of(node).GetKernelNode()) Log::Error(*kernel, text);
}

std::string LoadFailure(const std::string& path, const LoadedModule& loaded) {
  return "Unable to load library " + path + " at path " + loaded.resolved + ":\n" + loaded.error;
}

}  // namespace

CommandLibraryFactory1::CommandLibraryFactory1(std::string pool, std::string command, uint32_t version,
                                               const std::string& library, const std::string& debugLibrary)
    : pool_(std::move(pool)), command_(std::move(command)), version_(version) {
  if (!library.empty()) releaseModule_.emplace("library", library);
  if (!debugLibrary.empty()) debugModule_.emplace("debugLibrary", debugLibrary);
}

void CommandLibraryFactory1::LoadModule(Module& module, Node& node) {
  LoadedModule loaded = ZEM::LoadModule(kLoadDomain, kLoadEvent, module.path);
  if (!loaded.library) {
    LogOnNode(node, LoadFailure(module.path, loaded));
    return;
  }
  const HX::Library& library = *loaded.library;
  module.createCommand = FindEntry<CreateCommandEntry>(library, FixedEntryName("createCommand", module.path));
  module.createCommandWithData =
      FindEntry<CreateCommandWithDataEntry>(library, FixedEntryName("createCommandWithData", module.path));
  module.deleteCommand = FindEntry<DeleteCommandEntry>(library, FixedEntryName("deleteCommand", module.path));
  const bool noCreate = !module.createCommand && !module.createCommandWithData;
  if (noCreate) {
    LogOnNode(node,
              "Unable to find exported symbol either <createCommand> or <createCommandWithData> or "
              "<createFunctionInstance> in module " +
                  module.path);
  }
  if (!module.deleteCommand) LogOnNode(node, "Unable to find exported symbol <deleteCommand> in module " + module.path);
  if (noCreate || !module.deleteCommand) {
    module.createCommand = nullptr;
    module.createCommandWithData = nullptr;
    module.deleteCommand = nullptr;
    return;  // the library is released with `loaded`
  }
  module.library = std::move(loaded.library);
}

CommandInterface* CommandLibraryFactory1::Create(ErrorCollector& errors, Commands&, Node& node, bool debug) {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    if (releaseModule_) LoadModule(*releaseModule_, node);
    if (debugModule_) LoadModule(*debugModule_, node);
    loaded_ = true;
  }
  std::optional<Module>& module = Pick(debug);
  if (!module) return nullptr;
  const VELUnicodeString command(command_);
  if (module->createCommandWithData) {
    CommandInterface* object =
        module->createCommandWithData(node, command, version_, CommandHost::Of(node).GetPoolData(pool_));
    if (!object)
      errors.AddError("nullptr returned by exported symbol <createCommandWithData()> from module " + module->path);
    return object;
  }
  if (module->createCommand) {
    CommandInterface* object = module->createCommand(node, command, version_);
    if (!object) errors.AddError("nullptr returned by exported symbol <createCommand()> from module " + module->path);
    return object;
  }
  return nullptr;
}

long CommandLibraryFactory1::Delete(CommandInterface* command, bool debug) {
  const std::optional<Module>& module = Pick(debug);
  if (!module || !module->deleteCommand) return E_FAIL;
  module->deleteCommand(command);
  return S_OK;
}

long CommandLibraryFactory1::ToParameters(Parameters& out) {
  for (const std::optional<Module>* module : {&releaseModule_, &debugModule_}) {
    if (*module && !(*module)->path.empty()) out.WriteString((*module)->key.c_str(), (*module)->path);
  }
  return S_OK;
}

long CommandLibraryFactory1::ToJSON(JSON::JOStream& out) {
  for (const std::optional<Module>* module : {&releaseModule_, &debugModule_}) {
    if (*module && !(*module)->path.empty()) out.Add((*module)->key, (*module)->path);
  }
  return S_OK;
}

CommandLibraryFactory2::CommandLibraryFactory2(std::string pool, std::string command, uint32_t version,
                                               std::string library)
    : library_(std::move(library)), pool_(std::move(pool)), command_(std::move(command)), version_(version) {}

void CommandLibraryFactory2::Load(Node& node) {
  if (loaded_) return;
  loaded_ = true;  // a failed load is not retried
  if (library_.empty()) return;
  LoadedModule loaded = LoadModule(kLoadDomain, kLoadEvent, library_);
  if (!loaded.library) {
    LogOnNode(node, LoadFailure(library_, loaded));
    return;
  }
  const std::string name = pool_ + "_" + command_ + std::to_string(static_cast<int32_t>(version_));
  createEntry_ = FindEntry<CreateCommandInstanceEntry>(*loaded.library, "CCI_" + name);
  deleteEntry_ = FindEntry<DeleteCommandInstanceEntry>(*loaded.library, "DCI_" + name);
  if (!createEntry_) LogOnNode(node, "Unable to find exported symbol <CCI_" + name + "> in module " + library_);
  if (!deleteEntry_) LogOnNode(node, "Unable to find exported symbol <DCI_" + name + "> in module " + library_);
  if (!createEntry_ || !deleteEntry_) {
    createEntry_ = nullptr;
    deleteEntry_ = nullptr;
    return;
  }
  module_ = std::move(loaded.library);
}

CommandInterface* CommandLibraryFactory2::Create(ErrorCollector&, Commands&, Node& node, bool) {
  std::lock_guard lock(mutex_);
  Load(node);
  return createEntry_ ? createEntry_(node) : nullptr;
}

long CommandLibraryFactory2::Delete(CommandInterface* command, bool) {
  if (!deleteEntry_) return E_FAIL;
  deleteEntry_(command);
  return S_OK;
}

long CommandLibraryFactory2::ToParameters(Parameters& out) {
  if (!library_.empty()) out.WriteString("library", library_);
  out.WriteUint32("version", 2);
  return S_OK;
}

long CommandLibraryFactory2::ToJSON(JSON::JOStream& out) {
  if (!library_.empty()) out.Add("library", library_);
  out.Add("version", 2);
  return S_OK;
}

}  // namespace ZEM
