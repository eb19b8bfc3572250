// Function definitions from files, bundle entries and uploaded parameter sets.
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DefinitionSource.h"
#include "definitions/NamingRules.h"

namespace ZEM {

namespace {

using Signature = DeclarativeFunctionDefinition::Signature;

// A key is formed only from a name and a version that is not 0.
std::string KeyOf(const std::string& name, uint32_t version) {
  return name.empty() || version == 0 ? std::string() : name + "_v" + std::to_string(version);
}

// Reads an optional signature member into `signature`; texts under "In property <key>".
void ReadOptionalSignature(ErrorCollector& errors, const Types& types, const JSON::JIStream& json, const char* key,
                           const PropertyReadOptions& options, Signature& signature) {
  if (!json.Exist(key)) return;
  ErrorCollector local;
  signature = CommandSignatureDefinition::CreateFromJSON(local, types, json.ReadObject(key), options);
  if (!signature) local.AddError(std::string("Unexpected content for property <") + key + ">");
  if (local.HasErrors()) errors.AddErrorsIn(std::string("In property <") + key + ">", local);
}

DeclarativeEventDefinition* FindEvent(ErrorCollector& errors, DefinitionSource& source, const std::string& name) {
  // An event name from a definition must not leave the events folder.
  if (!IsSafeFileStem(name) || name.empty()) {
    errors.AddError("Event <" + name + "> declarative file not found.");
    return nullptr;
  }
  return source.GetEvent(errors, name);
}

}  // namespace

std::unique_ptr<DeclarativeFunctionDefinition> DeclarativeFunctionDefinition::ReadFromFile(
    ErrorCollector& errors, DefinitionSource& source, const std::string& pool, const std::string& name,
    uint32_t version, const std::string& filepath, const std::string& filename, const JSON::JIStream& json) {
  const Types& types = source.GetTypes();
  const uint32_t grammar = json.ReadUint32("grammarVersion");
  if (grammar != 2 && grammar != 3) {
    errors.AddError("Unexpected grammarVersion for declarative function definition file");
    return nullptr;
  }
  Fields f;
  f.pool = pool;
  f.name = name;
  f.version = version;
  f.filepath = filepath;
  f.filename = filename;
  f.desc = json.ReadString("desc");
  if (grammar == 3 && f.desc.empty()) {
    errors.AddError("Unexpected declarative function with no description");
    return nullptr;
  }
  const JSON::JIStream implementation = json.ReadObject("implementation");
  if (implementation.Empty()) {
    errors.AddError("Unexpected function without implementation");
    return nullptr;
  }
  std::string key;
  JSON::JIStream settings;
  {
    ErrorCollector local;
    if (grammar == 3) {
      key = KeyOf(implementation.ReadString("name"), implementation.ReadUint32("version"));
      settings = implementation.ReadObject("settings");
    } else if (!source.ReadFunctionImplementation(local, implementation, key, settings)) {
      key.clear();
    }
    if (key.empty()) {
      local.AddError("Unexpected function implementation");
      errors.AddErrorsIn("In property <implementation>", local);
      return nullptr;
    }
    if (local.HasErrors()) errors.AddErrorsIn("In property <implementation>", local);
  }
  const JSON::JIStream onCall = json.ReadObject("onCall");
  if (onCall.Empty()) {
    errors.AddError("Unexpected missing or empty property <onCall>");
    return nullptr;
  }
  const PropertyReadOptions inOptions{true, grammar == 3, grammar == 2};
  const PropertyReadOptions answerOptions{false, grammar == 3, grammar == 2};
  {
    ErrorCollector local;
    if (!onCall.Exist("in") || !onCall.Exist("out")) {
      local.AddError("Missing mandatory property <in> or <out>");
      errors.AddErrorsIn("In property <onCall>", local);
      return nullptr;
    }
    ErrorCollector inErrors;
    f.in = CommandSignatureDefinition::CreateFromJSON(inErrors, types, onCall.ReadObject("in"), inOptions);
    if (inErrors.HasErrors()) local.AddErrorsIn("In property <in>", inErrors);
    ErrorCollector outErrors;
    f.out = CommandSignatureDefinition::CreateFromJSON(outErrors, types, onCall.ReadObject("out"), answerOptions);
    if (outErrors.HasErrors()) local.AddErrorsIn("In property <out>", outErrors);
    if (local.HasErrors()) errors.AddErrorsIn("In property <onCall>", local);
  }
  ReadOptionalSignature(errors, types, json, "progress", answerOptions, f.progress);
  if (json.Exist("RESTExposition")) {
    const JSON::JIStream rest = json.ReadObject("RESTExposition");
    if (grammar < 3) {
      errors.AddError("The grammarVersion must be at least 3 to use the <RESTExposition> field");
    } else if (rest.ReadString("path").empty()) {
      errors.AddError("<path> of the RESTful service is needed");
    } else {
      f.restPath = rest.ReadString("path");
      f.restMethod = rest.ReadString("HTTPMethod");
    }
  }
  ReadOptionalSignature(errors, types, json, "throwError", answerOptions, f.throwError);
  if (json.Exist("emit")) {
    ErrorCollector local;
    const std::vector<JSON::JIStream> entries = json.ReadObjects("emit");
    if (grammar == 2) {
      local.AddError("Unexpected property <emit> with grammarVersion 2");
    } else if (entries.empty()) {
      local.AddError("Unexpected empty property <emit>");
    } else {
      for (const JSON::JIStream& entry : entries) {
        if (!entry.Exist("event")) {
          local.AddError("Missing property <event>");
          continue;
        }
        if (!entry.Exist("desc")) {
          local.AddError("Missing property <desc>");
          continue;
        }
        const std::string event = entry.ReadString("event");
        const std::string desc = entry.ReadString("desc");
        if (desc.empty()) local.AddError("Unexpected empty property <desc>");
        bool taken = false;
        for (const auto& [known, emitted] : f.emittedEvents) taken = taken || known == event;
        if (taken) {
          local.AddError("Duplicated event <" + event + "> for property <emit>");
          continue;
        }
        if (DeclarativeEventDefinition* definition = FindEvent(local, source, event)) {
          f.emittedEvents.emplace_back(event, EmittedEvent{definition, desc});
        }
      }
    }
    if (local.HasErrors()) errors.AddErrorsIn("In property <emit>", local);
  }
  if (!f.in || !f.out) {
    errors.AddError("Unexpected function definition. Call parameters have to be defined");
    return nullptr;
  }
  f.customImplementation = source.FindCustomImplementation(key);
  if (f.customImplementation == nullptr) {
    errors.AddError("No custom implementation <" + key + "> has been registered");
    return nullptr;
  }
  f.settings = f.customImplementation->ParseSettings(errors, types, settings);
  if (!f.settings) {
    errors.AddError("Implementation settings are incompatible with custom implementation <" + key +
                    ">: " + settings.ToString());
    return nullptr;
  }
  return std::make_unique<DeclarativeFunctionDefinition>(std::move(f));
}

std::unique_ptr<DeclarativeFunctionDefinition> DeclarativeFunctionDefinition::ReadFromBundle(
    ErrorCollector& errors, DefinitionSource& source, const std::string& pool, const std::string& name,
    uint32_t version, const JSON::JIStream& entry) {
  const Types& types = source.GetTypes();
  const PropertyReadOptions options{true, true, false};
  Fields f;
  f.pool = pool;
  f.name = name;
  f.version = version;
  f.filepath = "<FUNCTIONS_PATH>";
  f.filename = name;
  f.desc = entry.ReadString("desc");
  const JSON::JIStream onCall = entry.ReadObject("onCall");
  f.in = CommandSignatureDefinition::CreateFromJSON(errors, types, onCall.ReadObject("in"), options);
  f.out = CommandSignatureDefinition::CreateFromJSON(errors, types, onCall.ReadObject("out"), options);
  if (entry.Exist("progress")) {
    f.progress = CommandSignatureDefinition::CreateFromJSON(errors, types, entry.ReadObject("progress"), options);
  }
  if (entry.Exist("throwError")) {
    f.throwError = CommandSignatureDefinition::CreateFromJSON(errors, types, entry.ReadObject("throwError"), options);
  }
  if (entry.Exist("RESTExposition")) {
    const JSON::JIStream rest = entry.ReadObject("RESTExposition");
    f.restPath = rest.ReadString("path");
    f.restMethod = rest.ReadString("HTTPMethod");
  }
  for (const JSON::JIStream& element : entry.ReadObjects("emit")) {
    const std::string event = element.ReadString("event");
    DeclarativeEventDefinition* definition = FindEvent(errors, source, event);
    if (definition == nullptr) {
      errors.AddError("Invalid bundle: error loading registered event: " + event);
      return nullptr;
    }
    bool taken = false;
    for (const auto& [known, emitted] : f.emittedEvents) taken = taken || known == event;
    if (!taken) f.emittedEvents.emplace_back(event, EmittedEvent{definition, element.ReadString("desc")});
  }
  const JSON::JIStream implementation = entry.ReadObject("implementation");
  std::string key;
  if (implementation.Exist("name")) {
    key = implementation.ReadString("name") + "_v" + std::to_string(implementation.ReadUint32("version"));
  } else if (implementation.Exist("library")) {
    key = "library_v1";
  }
  f.customImplementation = source.FindCustomImplementation(key);
  if (f.customImplementation == nullptr) {
    errors.AddError("Invalid bundle: error loading custom implementation: " + key);
    return nullptr;
  }
  if (implementation.Exist("settings")) {
    f.settings = f.customImplementation->ParseSettings(errors, types, implementation.ReadObject("settings"));
    if (!f.settings) {
      errors.AddError("Invalid bundle: error parsing settings");
      return nullptr;
    }
  } else {
    ErrorCollector ignored;
    std::string olderKey;
    JSON::JIStream settings;
    if (source.ReadFunctionImplementation(ignored, implementation, olderKey, settings)) {
      f.settings = f.customImplementation->ParseSettings(ignored, types, settings);
    }
    // The function still needs a settings set: an empty one stands for "none".
    if (!f.settings) f.settings = std::make_unique<Parameters>(types);
  }
  if (!f.in || !f.out) {
    errors.AddError("Error while parsing inputs/outputs for function: " + name + " in pool " + pool);
    return nullptr;
  }
  return std::make_unique<DeclarativeFunctionDefinition>(std::move(f));
}

std::unique_ptr<DeclarativeFunctionDefinition> DeclarativeFunctionDefinition::FromParameters(ErrorCollector& errors,
                                                                                             DefinitionSource& source,
                                                                                             const Parameters& uploaded,
                                                                                             const std::string& pool) {
  const VELUnicodeString objectType = uploaded.GetObjectType();
  const bool v3 = objectType == "ZEMDeclarativeFunctionDefinitionV3";
  if (!v3 && objectType != "ZEMDeclarativeFunctionDefinition") return nullptr;
  const Types& types = source.GetTypes();
  Fields f;
  f.pool = pool;
  uploaded.ReadString("name", f.name);
  if (f.name.empty()) {
    errors.AddError("Unexpected empty function name");
    return nullptr;
  }
  uploaded.ReadUint32("version", f.version);
  uploaded.ReadString("desc", f.desc);
  if (f.desc.empty()) {
    errors.AddError("Unexpected empty function description");
    return nullptr;
  }
  uploaded.ReadString("pool", f.pool);
  Parameters implementation(types);
  uploaded.ReadParameters("implementation", implementation);
  std::string key;
  if (v3) {
    std::string name;
    uint32_t version = 0;
    auto settings = std::make_unique<Parameters>(types);
    if (implementation.ExistsWithType("name", "string") && implementation.ExistsWithType("version", "uint32") &&
        SUCCEEDED(implementation.ReadParameters("settings", *settings))) {
      implementation.ReadString("name", name);
      implementation.ReadUint32("version", version);
      key = name + "_v" + std::to_string(version);
      f.settings = std::move(settings);
    }
  } else if (implementation.ExistsWithType("library", "string") ||
             implementation.ExistsWithType("debugLibrary", "string")) {
    std::string library;
    std::string debugLibrary;
    implementation.ReadString("library", library);
    implementation.ReadString("debugLibrary", debugLibrary);
    key = "library_v1";
    f.settings = std::make_unique<Parameters>(types);
    if (!library.empty()) f.settings->WriteString("release", library);
    if (!debugLibrary.empty()) f.settings->WriteString("debug", debugLibrary);
  }
  if (key.empty()) {
    errors.AddError("Unexpected definition for property <implementation>");
    return nullptr;
  }
  Parameters onCall(types);
  uploaded.ReadParameters("onCall", onCall);
  auto signature = [&](const Parameters& holder, const char* member) -> Signature {
    Parameters form(types);
    if (FAILED(holder.ReadParameters(member, "ZEMCommandSignatureDefinition", form))) return nullptr;
    return CommandSignatureDefinition::FromParameters(types, errors, form, v3);
  };
  f.in = signature(onCall, "in");
  if (!f.in) errors.AddError("Unexpected definition for function::in parameters");
  f.out = signature(onCall, "out");
  if (!f.out) errors.AddError("Unexpected definition for function::out parameters");
  if (!f.in || !f.out) return nullptr;
  for (const char* member : {"progress", "throwError"}) {
    VELUnicodeString type;
    if (!uploaded.Exists(VELUnicodeString(member), type)) continue;
    if (type != "ZEMCommandSignatureDefinition") {
      errors.AddError(std::string("Unexpected definition for function::") + member + " parameters");
      return nullptr;
    }
    (std::string(member) == "progress" ? f.progress : f.throwError) = signature(uploaded, member);
  }
  Parameters rest(types);
  if (SUCCEEDED(uploaded.ReadParameters("RESTExposition", "ZEMRESTExposition", rest))) {
    rest.ReadString("path", f.restPath);
    rest.ReadString("HTTPMethod", f.restMethod);
  }
  f.customImplementation = source.FindCustomImplementation(key);
  if (f.customImplementation == nullptr) {
    errors.AddError("No custom implementation <" + key + "> has been registered");
    return nullptr;
  }
  return std::make_unique<DeclarativeFunctionDefinition>(std::move(f));
}

}  // namespace ZEM
