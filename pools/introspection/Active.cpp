// What the serving node holds: its callables and the root object's types; uploads, unloads and anonymous calls.
#include <atomic>

#include "HX/Result.h"
#include "HX/System.h"
#include "ZEM/CallableId.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/TypesImpl.h"
#include "pools/introspection/Bodies.h"
#include "pools/introspection/Introspection.h"
#include "repository/DeclarativeRepository.h"
#include "repository/PeerDefinitions.h"
#include "runtime/node/LocalCalls.h"
#include "runtime/node/UploadedFunctions.h"

namespace ZEM::Introspection {
namespace {

using Sets = std::vector<std::unique_ptr<Parameters>>;

std::string CommandText(const std::string& pool, const std::string& command, uint32_t version) {
  return pool + "::" + command + "_v" + std::to_string(version);
}

/// An empty "pool" stands for none: it must not replace the serving node's pool.
void DropEmptyPool(Parameters& definition) {
  std::string pool;
  if (SUCCEEDED(definition.ReadString("pool", pool)) && pool.empty()) definition.RemoveProperty("pool");
}

/// The versions given to anonymous definitions that name none, for the whole process.
std::atomic<uint32_t> anonymousVersions{0};

}  // namespace

long GetActiveCommand(Node& node, const Parameters& inputs, Channel& channel) {
  const auto [pool, name, version] = ReadCallableName(inputs, "command");
  std::vector<DeclarativeCommandDefinition*> commands;
  LocalCalls::Of(node).ListCommands(commands);
  for (DeclarativeCommandDefinition* command : commands) {
    if (!command || command->GetPoolName() != pool || command->GetName() != name || command->GetVersion() != version) {
      continue;
    }
    Parameters form = inputs.CreateEmptyParameters();
    if (FAILED(command->ToParameters(NodeTypes(node), form))) {
      return AnswerCode(channel, -1, "Unable to serialize command " + CommandText(pool, name, version));
    }
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteParameters("command", "ZEMDeclarativeCommandDefinition", form);
    return channel.AnswerSuccess(answer);
  }
  return AnswerCode(channel, 1, "Command not found " + CommandText(pool, name, version));
}

long GetActiveCommands(Node& node, Parameters&, Channel& channel) {
  std::vector<DeclarativeCommandDefinition*> commands;
  LocalCalls::Of(node).ListCommands(commands);
  Sets forms;
  for (DeclarativeCommandDefinition* command : commands) {
    if (!command) continue;
    auto form = std::make_unique<Parameters>(node.CreateParameters());
    // A form that could not be written stays as the (typed) entry of its command.
    command->ToParameters(NodeTypes(node), *form);
    form->DeclareAsObject("ZEMDeclarativeCommandDefinition");
    forms.push_back(std::move(form));
  }
  Parameters answer = node.CreateParameters();
  answer.WriteString("pool", NodePoolName(node));
  answer.WriteParametersArray("declarativeCommands", "ZEMDeclarativeCommandDefinition", forms);
  answer.WriteParametersArray("nativeCommands", "ZEMDeclarativeCommandDefinition", Sets());
  return channel.AnswerSuccess(answer);
}

long GetActiveFunctions(Node& node, const Parameters& inputs, Channel& channel) {
  std::vector<const DeclarativeFunctionDefinition*> uploaded;
  std::vector<const DeclarativeFunctionDefinition*> declared;
  LocalCalls::Of(node).ListFunctions(uploaded, declared);
  ErrorCollector errors;
  auto forms = [&](const std::vector<const DeclarativeFunctionDefinition*>& functions) {
    Sets sets;
    for (const DeclarativeFunctionDefinition* function : functions) {
      if (!function) continue;
      auto form = std::make_unique<Parameters>(inputs.CreateEmptyParameters());
      function->ToParameters(errors, NodeTypes(node), *form);
      form->DeclareAsObject("ZEMDeclarativeFunctionDefinition");
      sets.push_back(std::move(form));
    }
    return sets;
  };
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteString("pool", NodePoolName(node));
  answer.WriteParametersArray("uploadedFunctions", "ZEMDeclarativeFunctionDefinition", forms(uploaded));
  answer.WriteParametersArray("declarativeFunctions", "ZEMDeclarativeFunctionDefinition", forms(declared));
  return channel.AnswerSuccess(answer);
}

long GetActiveTypes(Node& node, const Parameters&, Channel& channel) {
  Types& types = NodeTypes(node);
  Sets forms;
  for (DeclarativeTypeDefinition* type : types.GetImpl().GetDeclarativeTypes(nullptr)) {
    if (!type) continue;
    auto form = std::make_unique<Parameters>(types);
    if (SUCCEEDED(type->ToParameters(types, *form))) forms.push_back(std::move(form));
  }
  Parameters answer(types);
  answer.WriteParametersArray("types", "ZEMDeclarativeTypeDefinition", forms);
  return channel.AnswerSuccess(answer);
}

long UploadFunction(Node& node, const Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  Parameters definition = inputs.CreateEmptyParameters();
  const long read = ReadDefinitionForm(inputs, "definition", "ZEMDeclarativeFunctionDefinitionV3", definition);
  std::string name;
  uint32_t version = 0;
  definition.ReadString("name", name);
  DropEmptyPool(definition);
  const long versionRead = definition.ReadUint32("version", version);
  std::unique_ptr<CallableId> id;
  if (name.empty() || FAILED(versionRead)) {
    if (name.empty()) {
      uint32_t seconds = 0;
      uint32_t milliseconds = 0;
      HX::getCurrentTime(seconds, milliseconds);
      name = "anonymous" + std::to_string(seconds) + "s" + std::to_string(milliseconds) + "ms";
    }
    id = std::make_unique<CallableId>(name, SUCCEEDED(versionRead) ? static_cast<int32_t>(version) : 1);
  }
  if (SUCCEEDED(read) && SUCCEEDED(LocalCalls::Of(node).GetUploads().Upload(errors, definition, id)) && id) {
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteString("name", id->GetName());
    answer.WriteUint32("version", static_cast<uint32_t>(id->GetVersion()));
    return channel.AnswerSuccess(answer);
  }
  Parameters error = inputs.CreateEmptyParameters();
  error.WriteString("error", WithErrors("Upload function failed", errors));
  error.WriteInt32("errorCode", 1);
  return channel.AnswerError(error);
}

long UnloadFunction(Node& node, const Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  std::string name;
  uint32_t version = 0;
  const bool read = SUCCEEDED(inputs.ReadString("name", name)) && SUCCEEDED(inputs.ReadUint32("version", version));
  if (read && SUCCEEDED(LocalCalls::Of(node).GetUploads().Remove(errors, name, static_cast<int>(version)))) {
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  return AnswerCode(channel, 1, WithErrors("Unload function failed", errors));
}

long UploadType(Node& node, Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  Parameters form = inputs.CreateEmptyParameters();
  inputs.ReadParameters("zemType", "ZEMDeclarativeTypeDefinition", form);
  Types& types = NodeTypes(node);
  // The type comes from a peer: it may name only what the host configured.
  auto admit = [&types](ErrorCollector& refusals, const DeclarativeTypeDefinition& type) {
    return SUCCEEDED(CheckPeerType(refusals, type, types.GetImpl().GetInstallPath()));
  };
  auto type = DeclarativeTypeDefinition::FromParameters(types, errors, form, admit);
  if (type) {
    types.GetImpl().AddDeclarativeType(std::move(type));
    return 0;
  }
  Parameters answer = node.CreateParameters();
  answer.WriteString("errors", WithErrors("Upload declarative type failed", errors));
  return channel.AnswerSuccess(answer);
}

long ExecuteAnonymousFunction(Node& node, const Parameters& inputs, Channel& channel) {
  Parameters definition = inputs.CreateEmptyParameters();
  ReadDefinitionForm(inputs, "definition", "ZEMDeclarativeFunctionDefinitionV3", definition);
  std::string name;
  uint32_t version = 0;
  definition.ReadString("name", name);
  definition.ReadUint32("version", version);
  DropEmptyPool(definition);
  if (name.empty()) {
    name = "anonymousFunction";
    definition.WriteString("name", name);
  }
  if (version == 0) {
    version = anonymousVersions.fetch_add(1) + 1;
    definition.WriteUint32("version", version);
  }
  ErrorCollector errors;
  std::shared_ptr<const DeclarativeFunctionDefinition> function =
      DeclarativeFunctionDefinition::FromParameters(errors, NodeRepository(node), definition, NodePoolName(node));
  if (!function ||
      FAILED(CheckPeerFunction(errors, *function, NodePoolName(node), NodeRepository(node).GetInstallPath()))) {
    return AnswerCode(channel, 1, "Unable to upload Function: " + errors.Join());
  }
  Parameters callInputs = inputs.CreateEmptyParameters();
  inputs.ReadParameters("inputs", callInputs);
  bool debug = true;
  if (bool given = true; SUCCEEDED(inputs.ReadBool("debugMode", given))) debug = given;
  // The callbacks and the running call share the definition: a function that answers later still finds it.
  AnswerHandlers handlers{
      [channel](const Parameters& answer) mutable { return channel.AnswerSuccess(answer); },
      [channel](const Parameters& answer) mutable { return channel.AnswerError(answer); },
      [channel](const Parameters& answer) mutable { return channel.AnswerProgress(answer); },
  };
  LocalCalls::Of(node).CallLocalFunctionDefinition(name, static_cast<int>(version), std::move(function), callInputs,
                                                   handlers, channel, debug);
  return 0;
}

}  // namespace ZEM::Introspection
