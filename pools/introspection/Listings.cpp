// Listing and fetching what is deployed under the installation roots.
#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

#include "HX/Result.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/ParametersFileDefinition.h"
#include "definitions/TypesImpl.h"
#include "pools/introspection/Bodies.h"
#include "pools/introspection/Introspection.h"
#include "repository/CustomImplementationDefinition.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"
#include "repository/Naming.h"

namespace ZEM::Introspection {
namespace {

using Sets = std::vector<std::unique_ptr<Parameters>>;

/// Writes each definition's form with `convert` into a new set of `answer`'s registry; keeps the sets that converted.
template <class Range, class Fn>
Sets Convert(const Parameters& like, const Range& definitions, Fn convert) {
  Sets forms;
  for (auto* definition : definitions) {
    if (!definition) continue;
    auto form = std::make_unique<Parameters>(like.CreateEmptyParameters());
    if (SUCCEEDED(convert(*definition, *form))) forms.push_back(std::move(form));
  }
  return forms;
}

/// The list under `key`, and "errors" when any were collected, in the order asked.
long AnswerListing(Channel& channel, Parameters& answer, const char* key, const char* type, const Sets& forms,
                   const ErrorCollector& errors, bool errorsFirst) {
  if (errorsFirst && errors.HasErrors()) answer.WriteString("errors", errors.Join());
  answer.WriteParametersArray(key, type, forms);
  if (!errorsFirst && errors.HasErrors()) answer.WriteString("errors", errors.Join());
  return channel.AnswerSuccess(answer);
}

/// The name and version of a callable file path; false for a name that is not name + "_v" + decimal + ".json".
bool SplitCallableFile(const std::string& path, std::string& name, int32_t& version) {
  const size_t slash = path.find_last_of('/');
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kSuffix = ".json";
  if (stem.size() <= kSuffix.size() || stem.compare(stem.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  stem.resize(stem.size() - kSuffix.size());
  const size_t mark = stem.rfind("_v");
  if (mark == std::string::npos || mark == 0) return false;
  const std::string digits = stem.substr(mark + 2);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  name = stem.substr(0, mark);
  version = value;
  return true;
}

Sets CallableNames(const Parameters& like, const std::vector<std::string>& files) {
  Sets items;
  for (const std::string& file : files) {
    std::string name;
    int32_t version = 0;
    if (!SplitCallableFile(file, name, version)) continue;
    auto item = std::make_unique<Parameters>(like.CreateEmptyParameters());
    item->WriteString("name", name);
    item->WriteInt32("version", version);
    items.push_back(std::move(item));
  }
  return items;
}

/// The list of pools asked, or every deployed pool when it is empty.
std::vector<std::string> PoolsOrAll(const Parameters& inputs, const char* key, DeclarativeRepository& repository) {
  std::vector<std::string> names = ReadNames(inputs, key);
  if (names.empty()) repository.GetDeployedPoolNames(names);
  return names;
}

}  // namespace

long GetPools(Node& node, Parameters&, Channel& channel) {
  std::vector<std::string> names;
  NodeRepository(node).GetDeployedPoolNames(names);
  std::sort(names.begin(), names.end());
  Parameters answer = node.CreateParameters();
  answer.WriteStringArray("pools", names);
  return channel.AnswerSuccess(answer);
}

long GetPoolsName(Node& node, const Parameters& inputs, Channel& channel) {
  std::vector<std::string> names;
  NodeRepository(node).GetDeployedPoolNames(names, [&](const std::string& name) {
    Parameters progress = inputs.CreateEmptyParameters();
    progress.WriteString("poolName", name);
    channel.AnswerProgress(progress);
  });
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteStringArray("poolsName", names);
  return channel.AnswerSuccess(answer);
}

long GetPoolsDefinition(Node& node, const Parameters& inputs, Channel& channel, uint32_t grammar) {
  TemporaryScope scope(node, true);
  const std::vector<std::string> names = PoolsOrAll(inputs, "poolsName", scope.GetRepository());
  Sets results;
  scope.GetRepository().GetPoolDefinitionParameters(names, results, grammar, [&](const Parameters& result) {
    Parameters progress = node.CreateParameters();
    progress.OverrideWith(result);
    channel.AnswerProgress(progress);
  });
  // Rebind every result to the node's registry: the temporary one goes with this call.
  Sets bound;
  for (const auto& result : results) {
    auto copy = std::make_unique<Parameters>(node.CreateParameters());
    copy->OverrideWith(*result);
    bound.push_back(std::move(copy));
  }
  Parameters answer = node.CreateParameters();
  answer.WriteParametersArray("poolsDefinition", "Parameters", bound);
  return channel.AnswerSuccess(answer);
}

long GetPoolsDefinition1(Node& node, const Parameters& inputs, Channel& channel) {
  return GetPoolsDefinition(node, inputs, channel, 1);
}

long GetPoolsDefinition2(Node& node, const Parameters& inputs, Channel& channel) {
  return GetPoolsDefinition(node, inputs, channel, 2);
}

long GetCallablesName(Node& node, const Parameters& inputs, Channel& channel) {
  TemporaryScope scope(node, true);
  const std::vector<std::string> names = PoolsOrAll(inputs, "poolsName", scope.GetRepository());
  Sets items;
  for (const std::string& pool : names) {
    ErrorCollector errors;
    std::vector<std::string> commandFiles;
    std::vector<std::string> functionFiles;
    if (IsSafeName(pool)) scope.GetRepository().GetCallableFiles(errors, pool, commandFiles, functionFiles);
    auto item = std::make_unique<Parameters>(inputs.CreateEmptyParameters());
    item->WriteString("poolName", pool);
    item->WriteParametersArray("commands", "Parameters", CallableNames(inputs, commandFiles));
    item->WriteParametersArray("functions", "Parameters", CallableNames(inputs, functionFiles));
    channel.AnswerProgress(*item);
    items.push_back(std::move(item));
  }
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteParametersArray("callablesName", "Parameters", items);
  return channel.AnswerSuccess(answer);
}

long GetCallablesDefinition(Node& node, const Parameters& inputs, Channel& channel) {
  TemporaryScope scope(node, true);
  DeclarativeRepository& repository = scope.GetRepository();
  const Types& types = NodeTypes(node);
  Sets pools;
  inputs.ReadParametersArray("callablesName", "Parameters", pools);
  Sets results;
  for (const auto& pool : pools) {
    ErrorCollector errors;
    std::string poolName;
    pool->ReadString("poolName", poolName);
    Sets commands;
    Sets functions;
    pool->ReadParametersArray("commands", "Parameters", commands);
    pool->ReadParametersArray("functions", "Parameters", functions);
    Sets commandForms;
    Sets functionForms;
    for (const auto& item : commands) {
      std::string name;
      int32_t version = 0;
      item->ReadString("name", name);
      item->ReadInt32("version", version);
      DeclarativeCommandDefinition* command =
          repository.FindCommand(errors, poolName, name, static_cast<uint32_t>(version));
      if (!command) continue;
      auto form = std::make_unique<Parameters>(node.CreateParameters());
      if (command->ToParameters(types, *form) == S_OK) commandForms.push_back(std::move(form));
    }
    for (const auto& item : functions) {
      std::string name;
      int32_t version = 0;
      item->ReadString("name", name);
      item->ReadInt32("version", version);
      DeclarativeFunctionDefinition* function =
          repository.FindFunction(errors, poolName, name, static_cast<uint32_t>(version));
      if (!function) continue;
      auto form = std::make_unique<Parameters>(node.CreateParameters());
      if (function->ToParametersV3(errors, types, *form) == S_OK) functionForms.push_back(std::move(form));
    }
    auto result = std::make_unique<Parameters>(node.CreateParameters());
    result->WriteString("poolName", poolName);
    result->WriteParametersArray("functionsDefinition", "Parameters", functionForms);
    result->WriteParametersArray("commandsDefinition", "Parameters", commandForms);
    if (errors.HasErrors()) result->WriteString("callablesDefinitionError", errors.Join());
    channel.AnswerProgress(*result);
    results.push_back(std::move(result));
  }
  Parameters answer = node.CreateParameters();
  answer.WriteParametersArray("callablesDefinition", "Parameters", results);
  return channel.AnswerSuccess(answer);
}

long GetCommand(Node& node, const Parameters& inputs, Channel& channel) {
  const auto [pool, name, version] = ReadCallableName(inputs, "command");
  TemporaryScope scope(node, true);
  ErrorCollector errors;
  DeclarativeCommandDefinition* command = scope.GetRepository().FindCommand(errors, pool, name, version);
  if (!command) {
    return AnswerCode(channel, 1,
                      "Command not found - pool:" + pool + ", name:" + name + ", version:" + std::to_string(version));
  }
  Parameters form = node.CreateParameters();
  if (FAILED(command->ToParameters(NodeTypes(node), form))) {
    return AnswerCode(channel, 2, "Unable to serialize retrieved command");
  }
  Parameters answer = node.CreateParameters();
  answer.WriteParameters("command", "ZEMDeclarativeCommandDefinition", form);
  return channel.AnswerSuccess(answer);
}

long GetFunction(Node& node, const Parameters& inputs, Channel& channel) {
  const auto [pool, name, version] = ReadCallableName(inputs, "function");
  TemporaryScope scope(node, true);
  ErrorCollector errors;
  DeclarativeFunctionDefinition* function = scope.GetRepository().FindFunction(errors, pool, name, version);
  if (!function) {
    AnswerCode(channel, 1,
               "Function not found - pool:" + pool + ", name:" + name + ", version:" + std::to_string(version));
    return 0;
  }
  Parameters form = node.CreateParameters();
  if (FAILED(function->ToParameters(errors, NodeTypes(node), form))) {
    return AnswerCode(channel, 2, "Unable to serialize retrieved function");
  }
  Parameters answer = node.CreateParameters();
  answer.WriteParameters("function", "ZEMDeclarativeFunctionDefinition", form);
  return channel.AnswerSuccess(answer);
}

long GetEvent(Node& node, const Parameters& inputs, Channel& channel) {
  std::string name;
  inputs.ReadString("event", name);
  TemporaryScope scope(node, true);
  ErrorCollector errors;
  DeclarativeEventDefinition* event = scope.GetRepository().GetEvent(errors, name);
  if (!event) return AnswerCode(channel, 1, errors.Join());
  Parameters form = node.CreateParameters();
  if (FAILED(event->ToParameters(NodeTypes(node), form))) return AnswerCode(channel, 2, "Event serialization failed!");
  Parameters answer = node.CreateParameters();
  answer.WriteParameters("event", "ZEMDeclarativeEventDefinition", form);
  return channel.AnswerSuccess(answer);
}

long GetEvents(Node& node, const Parameters&, Channel& channel) {
  ErrorCollector errors;
  const Sets events = NodeRepository(node).GetAllEvents(errors);
  Sets bound;
  for (const auto& event : events) {
    if (!event) continue;
    auto copy = std::make_unique<Parameters>(node.CreateParameters());
    copy->OverrideWith(*event);
    copy->DeclareAsObject("ZEMDeclarativeEventDefinition");
    bound.push_back(std::move(copy));
  }
  Parameters answer = node.CreateParameters();
  return AnswerListing(channel, answer, "events", "ZEMDeclarativeEventDefinition", bound, errors, false);
}

long GetCommands(Node& node, Parameters& inputs, Channel& channel) {
  TemporaryScope scope(node, true);
  ErrorCollector errors;
  const auto pools = scope.GetRepository().LoadPools(errors, ReadNames(inputs, "pools"));
  const Types& types = NodeTypes(node);
  Parameters answer = node.CreateParameters();
  ErrorCollector conversion;  // a callable whose form cannot be written is left out without text
  const Sets forms = Convert(answer, pools, [&](const DeclarativePoolDefinition& pool, Parameters& form) {
    return pool.ToParameters(conversion, types, form, true);
  });
  return AnswerListing(channel, answer, "pools", "ZEMDeclarativePoolDefinition", forms, errors, true);
}

long GetFunctions(Node& node, const Parameters& inputs, Channel& channel) {
  TemporaryScope scope(node, true);
  ErrorCollector errors;
  const auto functions = scope.GetRepository().GetAllFunctions(errors, ReadNames(inputs, "pools"));
  const Types& types = NodeTypes(node);
  Parameters answer = node.CreateParameters();
  ErrorCollector conversion;  // a definition whose form cannot be written is left out without text
  const Sets forms = Convert(answer, functions, [&](const DeclarativeFunctionDefinition& function, Parameters& form) {
    return function.ToParametersV3(conversion, types, form);
  });
  return AnswerListing(channel, answer, "functions", "ZEMDeclarativeFunctionDefinitionV3", forms, errors, false);
}

namespace {

/// The types are listed by name (then category), not in the order of the registry's set, which is by address.
long AnswerTypes(Node& node, Channel& channel, const std::set<DeclarativeTypeDefinition*>& types, const Types& registry,
                 const ErrorCollector& errors) {
  std::vector<DeclarativeTypeDefinition*> ordered(types.begin(), types.end());
  std::erase(ordered, nullptr);
  std::sort(ordered.begin(), ordered.end(), [](const DeclarativeTypeDefinition* a, const DeclarativeTypeDefinition* b) {
    return std::tie(a->GetName(), a->GetCategory()) < std::tie(b->GetName(), b->GetCategory());
  });
  Parameters answer = node.CreateParameters();
  const Sets forms = Convert(answer, ordered, [&](const DeclarativeTypeDefinition& type, Parameters& form) {
    return type.ToParameters(registry, form);
  });
  return AnswerListing(channel, answer, "types", "ZEMDeclarativeTypeDefinition", forms, errors, false);
}

}  // namespace

long GetTypes2(Node& node, Parameters& inputs, Channel& channel) {
  TemporaryScope scope(node, false);
  ErrorCollector errors;
  const auto types = scope.GetTypes().GetImpl().ListDeployedTypes(errors, ReadNames(inputs, "categories"));
  return AnswerTypes(node, channel, types, NodeTypes(node), errors);
}

long GetTypes3(Node& node, const Parameters& inputs, Channel& channel) {
  const std::vector<std::string> pools = ReadNames(inputs, "pools");
  const std::vector<std::string> categories = ReadNames(inputs, "categories");
  TemporaryScope scope(node, true);
  ErrorCollector errors;
  scope.GetRepository().LoadPools(errors, pools);
  TypesImpl& registry = scope.GetTypes().GetImpl();
  const auto types =
      pools.empty() ? registry.ListDeployedTypes(errors, categories) : registry.GetDeclarativeTypes(&categories);
  return AnswerTypes(node, channel, types, scope.GetTypes(), errors);
}

long GetParametersFiles(Node& node, Parameters& inputs, Channel& channel) {
  TemporaryScope scope(node, false);
  ErrorCollector errors;
  std::vector<VELUnicodeString> pools;
  inputs.ReadStringArray("pools", pools);
  const auto files = scope.GetTypes().GetImpl().ListParametersFiles(errors, pools);
  const Types& types = NodeTypes(node);
  Parameters answer = node.CreateParameters();
  const Sets forms = Convert(answer, files, [&](const ParametersFileDefinition& file, Parameters& form) {
    return file.ToParameters(types, form);
  });
  return AnswerListing(channel, answer, "parametersFiles", "ZEMParametersFileDefinition", forms, errors, false);
}

long GetCustomImplementations(Node& node, const Parameters&, Channel& channel) {
  TemporaryScope scope(node, true);
  ErrorCollector errors;
  const auto implementations = scope.GetRepository().GetAllCustomImplementations(errors);
  const Types& types = NodeTypes(node);
  Parameters answer = node.CreateParameters();
  const Sets forms =
      Convert(answer, implementations, [&](const CustomImplementationDefinition& implementation, Parameters& form) {
        return implementation.ToParameters(types, form);
      });
  return AnswerListing(channel, answer, "implementations", "ZEMCustomImplementationDefinition", forms, errors, true);
}

}  // namespace ZEM::Introspection
