/*
 * Converts a named property list between the definition held in memory and its outside forms: a
 * JSON file, a bundle entry and a Parameters set. Both JSON readers go through ReadBody, which
 * picks the grammar; they differ in where the name comes from and how errors are grouped. Both
 * writers fail without a definition. FromParameters reads back what ToParameters wrote, except the
 * folder, which becomes empty.
 */
#include "definitions/ParametersFileDefinition.h"

#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"

namespace ZEM {

namespace {

// Neither reader's result is looked at: a failure shows only in `errors`, and the definition
// returned is non-null even then, with the properties accepted so far.
std::shared_ptr<ParametersDefinition> ReadBody(ErrorCollector& errors, const Types& types, const JSON::JIStream& object,
                                               bool fromBundle) {
  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::File);
  // A missing "grammarVersion", or a number other than 2, falls to the older form, read as inputs
  // so that defaults are allowed. `fromBundle` lets "__parameter_name" through there.
  if (object.Exist("grammarVersion") && object.ReadUint8("grammarVersion") == 2) {
    definition->FromJSON(errors, types, object.ReadObjects("definition"), PropertyReadOptions{true, false, true});
  } else {
    definition->FromObjectJSON(errors, types, object, true, fromBundle);
  }
  return definition;
}

}  // namespace

ParametersFileDefinition::ParametersFileDefinition(std::string filepath, std::string name,
                                                   std::shared_ptr<ParametersDefinition> definition)
    : filepath_(std::move(filepath)), name_(std::move(name)), definition_(std::move(definition)) {}

long ParametersFileDefinition::ToJSON(JSON::JOStream& out) const {
  if (!definition_) return E_FAIL;
  // Written as version 2 whichever grammar was read, so that ReadBody takes the list branch on the
  // way back.
  out.Add("grammarVersion", 2);
  std::vector<JSON::JOStream> properties;
  if (FAILED(definition_->ToJSON(properties))) return E_FAIL;
  out.Add("definition", properties);
  return S_OK;
}

long ParametersFileDefinition::ToParameters(const Types& types, Parameters& out) const {
  if (!definition_) return E_FAIL;
  // Goes first because it writes nothing on failure: an empty property list ends in E_FAIL with
  // `out` untouched.
  if (FAILED(definition_->WritePropertyArray(types, out, "definition"))) return E_FAIL;
  out.WriteString("name", name_);
  out.WriteString("filename", name_);
  out.WriteString("filepath", filepath_);
  return out.DeclareAsObject("ZEMParametersFileDefinition");
}

std::unique_ptr<ParametersFileDefinition> ParametersFileDefinition::ReadFromFile(ErrorCollector& errors,
                                                                                 const Types& types,
                                                                                 const std::string& filepath,
                                                                                 const std::string& name) {
  const std::string path = filepath + name;
  // Collected apart so that the errors can be filed under the path. Unparsable JSON gives null,
  // but a body with errors still gives a file, so callers need to look at `errors` too.
  ErrorCollector local;
  std::unique_ptr<ParametersFileDefinition> file;
  JSON::JIStream object;
  if (!object.ParseFile(path, true)) {
    local.AddError("Unable to parse invalid json file");
  } else {
    file = std::make_unique<ParametersFileDefinition>(filepath, name, ReadBody(local, types, object, false));
  }
  if (local.HasErrors()) errors.AddErrorsIn(path, local);
  return file;
}

std::unique_ptr<ParametersFileDefinition> ParametersFileDefinition::ReadFromBundle(ErrorCollector& errors,
                                                                                   const Types& types,
                                                                                   const JSON::JIStream& entry) {
  // Named by its key, so that signatures that refer to it write that name back.
  return std::make_unique<ParametersFileDefinition>("", entry.ReadString("__parameter_name"),
                                                    ReadBody(errors, types, entry, true));
}

std::unique_ptr<ParametersFileDefinition> ParametersFileDefinition::FromParameters(const Types& types,
                                                                                   ErrorCollector& errors,
                                                                                   const Parameters& in) {
  if (in.GetObjectType() != "ZEMParametersFileDefinition") return nullptr;
  std::string name;
  in.ReadString("name", name);
  if (name.empty()) {
    errors.AddError("Unexpected parameters file with empty name");
    return nullptr;
  }
  std::vector<Parameters> items;
  in.ReadParametersArray("definition", "ZEMPropertyDefinition", items);
  // Refused here because ParametersDefinition::FromParameters would turn an empty list into an
  // untyped definition.
  if (items.empty()) {
    errors.AddError("Unexpected parameters file with empty definition");
    return nullptr;
  }
  std::shared_ptr<ParametersDefinition> definition = ParametersDefinition::FromParameters(types, errors, items, false);
  if (!definition) return nullptr;
  return std::make_unique<ParametersFileDefinition>("", name, std::move(definition));
}

}  // namespace ZEM
