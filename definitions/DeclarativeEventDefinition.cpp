#include "definitions/DeclarativeEventDefinition.h"

#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/NamingRules.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersFactory.h"

namespace ZEM {

namespace {
constexpr PropertyReadOptions kEventOptions{false, true, false};
}  // namespace

DeclarativeEventDefinition::DeclarativeEventDefinition(std::string name, std::string desc, std::string filepath,
                                                       std::string filename,
                                                       std::shared_ptr<ParametersDefinition> definition)
    : name_(std::move(name)),
      desc_(std::move(desc)),
      filepath_(std::move(filepath)),
      filename_(std::move(filename)),
      definition_(std::move(definition)) {}

long DeclarativeEventDefinition::CheckParameters(ErrorCollector& errors, const Parameters& payload) const {
  if (!definition_) return payload.IsEmpty() ? S_OK : E_FAIL;
  return definition_->CheckParameters(errors, payload, true);
}

std::unique_ptr<Parameters> DeclarativeEventDefinition::ParametersFromJSON(ErrorCollector& errors, const Types& types,
                                                                           const JSON::JIStream& json) const {
  ErrorCollector local;
  std::unique_ptr<Parameters> out;
  if (definition_) {
    out = ParametersFactory::FromJSONStrict(local, types.GetImpl(), *definition_, json);
  } else if (json.Empty()) {
    out = std::make_unique<Parameters>(types);
  } else {
    // No payload is declared: name what came instead of failing without a word.
    const ParametersDefinition none(PropertyKinds::Empty);
    out = ParametersFactory::FromJSONStrict(local, types.GetImpl(), none, json);
  }
  if (local.HasErrors()) {
    errors.AddErrorsIn("The JSON stream does not model Event " + name_ + ": " + json.ToString(), local);
  }
  return out;
}

long DeclarativeEventDefinition::ToParameters(const Types& types, Parameters& out) const {
  if (!definition_) return E_FAIL;
  if (FAILED(definition_->WritePropertyArray(types, out, "definition"))) return E_FAIL;
  out.WriteString("name", name_);
  out.WriteString("desc", desc_);
  out.WriteString("filename", filename_);
  out.WriteString("filepath", filepath_);
  return out.DeclareAsObject("ZEMDeclarativeEventDefinition");
}

std::unique_ptr<DeclarativeEventDefinition> DeclarativeEventDefinition::ReadFromFile(ErrorCollector& errors,
                                                                                     const Types& types,
                                                                                     const std::string& folder,
                                                                                     const std::string& fileName) {
  const std::string path = folder + fileName;
  const std::string name = fileName.size() < 5 ? fileName : fileName.substr(0, fileName.size() - 5);
  ErrorCollector local;
  std::unique_ptr<DeclarativeEventDefinition> event;
  JSON::JIStream object;
  if (!RegexMatch(GetUpperCamelCaseRule(), name)) {
    local.AddError("Event Name should respect a camel case syntax (" + GetUpperCamelCaseRule() + ")");
  } else if (!object.ParseFile(path, true)) {
    local.AddError("Unable to parse invalid json file");
  } else {
    const unsigned grammar = object.ReadUint8("grammarVersion");
    if (grammar != 1) {
      local.AddError("Unexpected grammarVersion for declarative event definition file: " + std::to_string(grammar));
    }
    const std::string desc = object.ReadString("desc");
    if (desc.empty()) local.AddError("Unexpected declarative event with no description");
    if (!object.Exist("definition")) {
      local.AddError("Unexpected declarative event with no definition");
    } else {
      ErrorCollector definitionErrors;
      const std::vector<JSON::JIStream> objects = object.ReadObjects("definition");
      if (objects.empty()) {
        event = std::make_unique<DeclarativeEventDefinition>(
            name, desc, folder, fileName, std::make_shared<ParametersDefinition>(PropertyKinds::Empty));
      } else {
        auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
        if (FAILED(definition->FromJSON(definitionErrors, types, objects, kEventOptions))) {
          definitionErrors.AddError("Unexpected definition for declarative event");
        } else {
          event = std::make_unique<DeclarativeEventDefinition>(name, desc, folder, fileName, std::move(definition));
        }
      }
      if (definitionErrors.HasErrors()) local.AddErrorsIn("In property <definition>", definitionErrors);
    }
  }
  if (local.HasErrors()) errors.AddErrorsIn(path, local);
  return event;
}

std::unique_ptr<DeclarativeEventDefinition> DeclarativeEventDefinition::ReadFromBundle(ErrorCollector& errors,
                                                                                       const Types& types,
                                                                                       const JSON::JIStream& entry) {
  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  definition->FromJSON(errors, types, entry.ReadObjects("definition"), kEventOptions);
  return std::make_unique<DeclarativeEventDefinition>(entry.ReadString("name"), entry.ReadString("desc"), "", "",
                                                      std::move(definition));
}

}  // namespace ZEM
