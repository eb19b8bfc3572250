// Definition file generation: the text of the file that would declare a definition sent as a parameter set.
#include "HX/JSON.h"
#include "HX/Result.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/ParametersFileDefinition.h"
#include "pools/introspection/Bodies.h"
#include "pools/introspection/Introspection.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"

namespace ZEM::Introspection {
namespace {

constexpr const char* kTemporaryPool = "TemporaryPool";

/// Reads the definition under `key` as `type`; what is absent or otherwise typed leaves the set empty.
Parameters ReadDefinition(const Parameters& inputs, const char* key, const char* type) {
  Parameters definition = inputs.CreateEmptyParameters();
  inputs.ReadParameters(key, type, definition);
  return definition;
}

/// "filename" and "content" from a definition's JSON; nothing when it could not be written.
template <class Definition, class Write>
void WriteFile(Parameters& answer, const Definition* definition, const std::string& filename, Write write) {
  if (!definition) return;
  JSON::JOStream content;
  if (FAILED(write(*definition, content))) return;
  answer.WriteString("filename", filename);
  answer.WriteString("content", content.PrettyStringify(true));
}

/// A success answer that is either the file or "errors".
long AnswerFileOrErrors(Channel& channel, Parameters& answer, const char* failure, const ErrorCollector& errors) {
  if (answer.IsEmpty()) answer.WriteString("errors", WithErrors(failure, errors));
  return channel.AnswerSuccess(answer);
}

long GeneratePool(Node& node, const Parameters& inputs, Channel& channel, uint32_t grammar) {
  ErrorCollector errors;
  TemporaryScope scope(node, true);
  const Parameters form =
      ReadDefinition(inputs, "pool", grammar == 1 ? "ZEMDeclarativePoolDefinition" : "ZEMDeclarativePoolDefinitionV2");
  Parameters answer = inputs.CreateEmptyParameters();
  // The forms build a plain library object: generating a text loads nothing.
  const auto pool = grammar == 1 ? DeclarativePoolDefinition::FromParametersV1(errors, form)
                                 : DeclarativePoolDefinition::FromParametersV2(errors, form);
  WriteFile(answer, pool.get(), pool ? pool->GetName() + ".json" : std::string(),
            [&](const DeclarativePoolDefinition& definition, JSON::JOStream& out) {
              return definition.ToJSON(out, grammar);
            });
  return AnswerFileOrErrors(channel, answer, "Generate pool file failed", errors);
}

}  // namespace

long GenerateCommandFile(Node& node, Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  TemporaryScope scope(node, true);
  scope.GetRepository().LoadCustomImplementations(errors);
  const Parameters form = ReadDefinition(inputs, "command", "ZEMDeclarativeCommandDefinition");
  Parameters answer = inputs.CreateEmptyParameters();
  const auto command =
      DeclarativeCommandDefinition::FromParameters(errors, scope.GetRepository(), form, kTemporaryPool);
  if (command) command->ToFileRecord(answer);
  return AnswerFileOrErrors(channel, answer, "Generate command file failed", errors);
}

long GenerateFunctionFile(Node& node, const Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  TemporaryScope scope(node, true);
  scope.GetRepository().LoadCustomImplementations(errors);
  Parameters form = inputs.CreateEmptyParameters();
  ReadDefinitionForm(inputs, "definition", "ZEMDeclarativeFunctionDefinition", form);
  Parameters answer = inputs.CreateEmptyParameters();
  const auto function =
      DeclarativeFunctionDefinition::FromParameters(errors, scope.GetRepository(), form, kTemporaryPool);
  if (function) {
    Parameters record = inputs.CreateEmptyParameters();
    if (SUCCEEDED(function->ToFileRecord(errors, record))) answer = std::move(record);
  }
  if (!answer.IsEmpty()) return channel.AnswerSuccess(answer);
  answer.WriteString("error", WithErrors("Generate command file failed", errors));
  answer.WriteInt32("errorCode", -1);
  return channel.AnswerError(answer);
}

long GenerateParametersFile(Node& node, Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  TemporaryScope scope(node, false);
  const Parameters form = ReadDefinition(inputs, "parametersFile", "ZEMParametersFileDefinition");
  Parameters answer = inputs.CreateEmptyParameters();
  const auto file = ParametersFileDefinition::FromParameters(scope.GetTypes(), errors, form);
  WriteFile(answer, file.get(), file ? file->GetName() : std::string(),
            [](const ParametersFileDefinition& definition, JSON::JOStream& out) { return definition.ToJSON(out); });
  return AnswerFileOrErrors(channel, answer, "Generate parameters file failed", errors);
}

long GeneratePoolFile1(Node& node, Parameters& inputs, Channel& channel) {
  return GeneratePool(node, inputs, channel, 1);
}

long GeneratePoolFile2(Node& node, const Parameters& inputs, Channel& channel) {
  return GeneratePool(node, inputs, channel, 2);
}

long GenerateTypeFile(Node& node, Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  TemporaryScope scope(node, false);
  const Parameters form = ReadDefinition(inputs, "zemType", "ZEMDeclarativeTypeDefinition");
  Parameters answer = node.CreateParameters();
  const auto type = DeclarativeTypeDefinition::FromParameters(scope.GetTypes(), errors, form);
  WriteFile(answer, type.get(), type ? type->GetName() + ".json" : std::string(),
            [](const DeclarativeTypeDefinition& definition, JSON::JOStream& out) { return definition.ToJSON(out); });
  return AnswerFileOrErrors(channel, answer, "Generate type file failed", errors);
}

}  // namespace ZEM::Introspection
