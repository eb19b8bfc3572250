/*
 * Checks the parameter sets a versioned command receives and answers at its three stages, and
 * converts the command's definition to JSON, to a file record and to a typed form. Stage numbers 0
 * to 2 index both the signature arrays and the constant tables. CheckInputs and CheckAnswers share
 * CheckStage, which passes the set to that stage's signature and puts the command's name, version
 * and stage above its texts. FromParameters rebuilds a command from the typed form and gets its
 * factory from the workflow maker or from the DefinitionSource. The maker is process-wide and must
 * be set before a workflow command is built.
 */
#include "definitions/DeclarativeCommandDefinition.h"

#include <atomic>

#include "ZEM/CommandInterface.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DefinitionSource.h"

namespace ZEM {

namespace {

// The three tables run in parallel and share the stage index: stage 1 is "onCommandParameters",
// "OnCommand()" and "command". The keys in this one are used by both writers and by
// FromParameters, so a changed key no longer matches definitions written earlier.
constexpr const char* kStageKeys[] = {"onBeginParameters", "onCommandParameters", "onEndParameters"};
constexpr const char* kStageSteps[] = {"OnBegin()", "OnCommand()", "OnEnd()"};
constexpr const char* kStageNames[] = {"begin", "command", "end"};

// Guards the indexing of three-element arrays: -1 and 3 are refused, 0 and 2 pass.
bool ValidStage(int stage) { return stage >= 0 && stage < 3; }

}  // namespace

// For name Copy, version 2, a received set and stage 0 this gives "Command Copy_v2 has received an
// erroneous parameters on stage OnBegin():". A stage out of range leaves the step name blank
// instead of reading past the table.
std::string FormatCommandStageError(const std::string& name, uint32_t version, bool answered, int stage) {
  return "Command " + name + "_v" + std::to_string(version) +
         (answered ? " has answered an erroneous parameters to Channel::AnswerSuccess() on stage "
                   : " has received an erroneous parameters on stage ") +
         (ValidStage(stage) ? kStageSteps[stage] : "") + ":";
}

// Takes over the factory and the signatures. Single signatures may be null: the getters then
// return null, and ToJSON refuses to write a command that lacks a stage signature.
DeclarativeCommandDefinition::DeclarativeCommandDefinition(std::string pool, std::string name, uint32_t version,
                                                           std::string filepath, std::string filename, Stages stages,
                                                           Signature throwError,
                                                           std::unique_ptr<CommandFactory> factory, std::string desc)
    : DeclarativeDefinition(std::move(pool), std::move(name), version),
      factory_(std::move(factory)),
      stages_(std::move(stages)),
      throwError_(std::move(throwError)),
      desc_(std::move(desc)),
      filepath_(std::move(filepath)),
      filename_(std::move(filename)) {}

DeclarativeCommandDefinition::~DeclarativeCommandDefinition() = default;

// Null stands both for a stage out of range and for a stage without a signature. The pointer
// belongs to this definition and must not outlive it.
const CommandSignatureDefinition* DeclarativeCommandDefinition::GetInSignature(int stage) const {
  return ValidStage(stage) ? stages_.in[stage].get() : nullptr;
}

const CommandSignatureDefinition* DeclarativeCommandDefinition::GetAnswersSignature(int stage) const {
  return ValidStage(stage) ? stages_.answers[stage].get() : nullptr;
}

// The set may be changed as well as checked, since the signature can fill an empty set from its
// defaults or give it an object type.
long DeclarativeCommandDefinition::CheckStage(ErrorCollector& errors, int stage, Parameters& set, bool answered) const {
  const CommandSignatureDefinition* signature = answered ? GetAnswersSignature(stage) : GetInSignature(stage);
  // No signature means no constraint, so the set passes unread.
  if (signature == nullptr) return S_OK;
  ErrorCollector nested;
  const long result = signature->CheckParameters(nested, set);
  // The wrapping depends on there being texts, while the verdict comes from the result alone.
  if (nested.HasErrors()) errors.AddErrorsIn(FormatCommandStageError(GetName(), GetVersion(), answered, stage), nested);
  return result;
}

long DeclarativeCommandDefinition::CheckInputs(ErrorCollector& errors, int stage, Parameters& inputs) const {
  return CheckStage(errors, stage, inputs, false);
}

long DeclarativeCommandDefinition::CheckAnswers(ErrorCollector& errors, int stage, Parameters& answers) const {
  return CheckStage(errors, stage, answers, true);
}

// Unlike a stage without a signature, a missing throwError signature is a failure: a command that
// declares none cannot answer an error at all.
long DeclarativeCommandDefinition::CheckError(ErrorCollector& errors, Parameters& error) const {
  ErrorCollector nested;
  const long result = throwError_
                          ? throwError_->CheckParameters(nested, error)
                          : nested.AddErrorResult(
                                "Unable to answer error. <throwError> must be defined in the declarative command file");
  if (nested.HasErrors()) {
    errors.AddErrorsIn("Command " + GetName() + "_v" + std::to_string(GetVersion()) +
                           " has answered an erroneous parameters to Channel::AnswerError():",
                       nested);
  }
  return result;
}

// Writes straight into the given object, so after E_FAIL it may hold some of the members and
// should be thrown away. ToFileRecord does so by writing into a local object first.
long DeclarativeCommandDefinition::ToJSON(JSON::JOStream& out) const {
  out.Add("grammarVersion", 2);
  JSON::JOStream implementation;
  if (!factory_ || FAILED(factory_->ToJSON(implementation))) return E_FAIL;
  out.Add("implementation", implementation);
  out.Add("desc", desc_);
  for (int stage = 0; stage < 3; ++stage) {
    // Both signatures of each stage are required. A stage that takes nothing needs an empty
    // signature here, not a null one.
    if (!stages_.in[stage] || !stages_.answers[stage]) return E_FAIL;
    // A signature that cannot be written would leave a file that no longer reads back.
    JSON::JOStream object;
    if (FAILED(stages_.in[stage]->ToJSON("in", object)) || FAILED(stages_.answers[stage]->ToJSON("answers", object))) {
      return E_FAIL;
    }
    out.Add(kStageKeys[stage], object);
  }
  if (throwError_ && FAILED(throwError_->ToJSON("throwError", out))) return E_FAIL;
  return S_OK;
}

// The content is produced before anything is written to the record, so a failure leaves the record
// untouched. The file name is derived from name and version and not from filename_: Copy in
// version 2 becomes "Copy_v2.json".
long DeclarativeCommandDefinition::ToFileRecord(Parameters& out) const {
  JSON::JOStream content;
  if (FAILED(ToJSON(content))) return E_FAIL;
  out.WriteString("filename", GetName() + "_v" + std::to_string(GetVersion()) + ".json");
  out.WriteString("content", content.PrettyStringify(true));
  return S_OK;
}

long DeclarativeCommandDefinition::ToParameters(const Types& types, Parameters& out) const {
  out.WriteString("name", GetName());
  out.WriteUint32("version", GetVersion());
  out.WriteString("pool", GetPoolName());
  out.WriteString("filename", filename_);
  out.WriteString("filepath", filepath_);
  Parameters implementation = out.CreateEmptyParameters();
  if (factory_) factory_->ToParameters(implementation);
  out.WriteParameters("implementation", implementation);
  out.WriteString("desc", desc_);
  // A null signature is written as a bare object with only its type name, which
  // CommandSignatureDefinition::FromParameters reads back as the empty signature.
  auto signatureSet = [&](const Signature& signature) {
    Parameters set(types);
    if (signature) {
      signature->ToParameters(types, set);
    } else {
      set.DeclareAsObject("ZEMCommandSignatureDefinition");
    }
    return set;
  };
  for (int stage = 0; stage < 3; ++stage) {
    Parameters stageSet = out.CreateEmptyParameters();
    stageSet.WriteParameters("in", signatureSet(stages_.in[stage]));
    stageSet.WriteParameters("answers", signatureSet(stages_.answers[stage]));
    out.WriteParameters(kStageKeys[stage], stageSet);
  }
  // Left out when null, and not written as a bare object like the stages. A bare object would read
  // back as an empty signature, and CheckError would then accept an error without properties where
  // it now refuses every one.
  if (throwError_) out.WriteParameters("throwError", signatureSet(throwError_));
  return out.DeclareAsObject("ZEMDeclarativeCommandDefinition");
}

// Null means the form was refused. A wrong object type is refused without a text, and the other
// refusals add one.
std::unique_ptr<DeclarativeCommandDefinition> DeclarativeCommandDefinition::FromParameters(ErrorCollector& errors,
                                                                                           DefinitionSource& source,
                                                                                           const Parameters& form,
                                                                                           const std::string& pool) {
  if (form.GetObjectType() != "ZEMDeclarativeCommandDefinition") return nullptr;
  const Types& types = source.GetTypes();
  std::string name;
  form.ReadString("name", name);
  if (name.empty()) {
    errors.AddError("Unexpected empty command name");
    return nullptr;
  }
  uint32_t version = 0;
  form.ReadUint32("version", version);
  std::string desc;
  form.ReadString("desc", desc);
  if (desc.empty()) {
    errors.AddError("Unexpected empty command description");
    return nullptr;
  }
  std::unique_ptr<CommandFactory> factory;
  Parameters implementation(types);
  form.ReadParameters("implementation", implementation);
  std::string workflow;
  std::string library;
  std::string debugLibrary;
  // A workflow goes before a library: once the text is there, the library members are not looked
  // at, even if the workflow fails to parse.
  if (SUCCEEDED(implementation.ReadString("workflow", workflow))) {
    JSON::JIStream parsed;
    if (parsed.Parse(workflow, true)) {
      factory = CreateWorkflowCommandFactory(parsed, errors);
    } else {
      errors.AddError("Unable to parse workflow definition: " + workflow);
    }
  } else if (implementation.ExistsWithType("library", "string") ||
             implementation.ExistsWithType("debugLibrary", "string")) {
    implementation.ReadString("library", library);
    implementation.ReadString("debugLibrary", debugLibrary);
    uint32_t implementationVersion = 1;
    implementation.ReadUint32("version", implementationVersion);
    // A debug library alone is not enough. With an empty library no factory is made and the test
    // below reports the implementation.
    if (!library.empty()) {
      factory = source.MakeLibraryCommandFactory(pool, name, version, implementationVersion, library, debugLibrary);
    }
  }
  // Every failed branch above ends here, so this text can follow a more exact one, such as that of
  // a parse error.
  if (!factory) {
    errors.AddError("Unexpected definition for property <implementation>");
    return nullptr;
  }
  Stages stages;
  // The loop goes on after a bad signature so that one call reports all of them. With bad inputs
  // at stage 0 and bad answers at stage 2, the texts name begin::in and end::answers, and only
  // then is null returned.
  bool complete = true;
  for (int stage = 0; stage < 3; ++stage) {
    Parameters stageSet(types);
    form.ReadParameters(kStageKeys[stage], stageSet);
    for (const bool answers : {false, true}) {
      Parameters signatureForm(types);
      Signature signature;
      if (SUCCEEDED(
              stageSet.ReadParameters(answers ? "answers" : "in", "ZEMCommandSignatureDefinition", signatureForm))) {
        signature = CommandSignatureDefinition::FromParameters(types, errors, signatureForm, false);
      }
      if (!signature) {
        errors.AddError(std::string("Unexpected definition for ") + kStageNames[stage] +
                        (answers ? "::answers parameters" : "::in parameters"));
        complete = false;
      }
      (answers ? stages.answers : stages.in)[stage] = std::move(signature);
    }
  }
  if (!complete) return nullptr;
  // "throwError" is written by ToParameters, so an uploaded command keeps its error signature.
  Signature throwError;
  Parameters throwForm(types);
  // The error signature may be missing. The command is then built with a null one, which
  // CheckError answers with its own text.
  if (SUCCEEDED(form.ReadParameters("throwError", "ZEMCommandSignatureDefinition", throwForm))) {
    throwError = CommandSignatureDefinition::FromParameters(types, errors, throwForm, false);
  }
  // The form's filepath and filename are not read, so the new definition starts with both empty.
  return std::make_unique<DeclarativeCommandDefinition>(pool, name, version, "", "", std::move(stages),
                                                        std::move(throwError), std::move(factory), desc);
}

// ---- The workflow hook ------------------------------------------------------------------------------------------

namespace {
// Atomic because the maker may be set on one thread while another builds a command. It stays null
// until SetWorkflowCommandFactoryMaker is called.
std::atomic<WorkflowFactoryMaker> workflowMaker{nullptr};
}  // namespace

// A later call replaces the earlier maker, and a null maker makes workflow commands fail again.
// Factories already created are not affected.
void SetWorkflowCommandFactoryMaker(WorkflowFactoryMaker maker) { workflowMaker.store(maker); }

std::unique_ptr<CommandFactory> CreateWorkflowCommandFactory(const JSON::JIStream& workflow, ErrorCollector& errors) {
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // swaps the maker in between.
  WorkflowFactoryMaker maker = workflowMaker.load();
  if (maker == nullptr) {
    errors.AddError("No workflow engine is available to run the workflow implementation");
    return nullptr;
  }
  return maker(workflow, errors);
}

}  // namespace ZEM
