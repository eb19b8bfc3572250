#include "definitions/DeclarativeFunctionDefinition.h"

#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DefinitionSource.h"
#include "definitions/NamingRules.h"

namespace ZEM {

DeclarativeFunctionDefinition::DeclarativeFunctionDefinition(Fields fields) : f_(std::move(fields)) {
  if (!f_.in) f_.in = std::make_unique<CommandSignatureDefinition>();
  if (!f_.out) f_.out = std::make_unique<CommandSignatureDefinition>();
}

DeclarativeFunctionDefinition::~DeclarativeFunctionDefinition() = default;

const DeclarativeFunctionDefinition::EmittedEvent* DeclarativeFunctionDefinition::FindEmittedEvent(
    const std::string& name) const {
  for (const auto& [event, emitted] : f_.emittedEvents) {
    if (event == name) return &emitted;
  }
  return nullptr;
}

std::string DeclarativeFunctionDefinition::Heading(const char* tail) const {
  return "Function " + f_.name + "_v" + std::to_string(f_.version) + tail;
}

// ---- Checks of a call -------------------------------------------------------------------------------------------

long DeclarativeFunctionDefinition::CheckInputs(ErrorCollector& errors, Parameters& inputs) const {
  ErrorCollector local;
  const long result = f_.in->CheckParameters(local, inputs);
  if (local.HasErrors()) errors.AddErrorsIn(Heading(" has received an erroneous parameters:"), local);
  return result;
}

std::unique_ptr<Parameters> DeclarativeFunctionDefinition::InputsFromJSON(ErrorCollector& errors, const Types& types,
                                                                          const JSON::JIStream& json) const {
  ErrorCollector local;
  std::unique_ptr<Parameters> inputs = f_.in->ParametersFromJSON(local, types, json);
  if (local.HasErrors()) errors.AddErrorsIn(Heading(" has received an erroneous json:"), local);
  return inputs;
}

long DeclarativeFunctionDefinition::CheckAnswerSuccess(ErrorCollector& errors, Parameters& answer) const {
  ErrorCollector local;
  const long result = f_.out->CheckParameters(local, answer);
  if (local.HasErrors()) {
    errors.AddErrorsIn(Heading(" has answered an erroneous parameters to Channel::AnswerSuccess():"), local);
  }
  return result;
}

std::optional<long> DeclarativeFunctionDefinition::CheckAnswerSuccessUnchanged(ErrorCollector& errors,
                                                                               const Parameters& answer) const {
  ErrorCollector local;
  const std::optional<long> result = f_.out->CheckUnchanged(local, answer);
  if (local.HasErrors()) {
    errors.AddErrorsIn(Heading(" has answered an erroneous parameters to Channel::AnswerSuccess():"), local);
  }
  return result;
}

std::unique_ptr<Parameters> DeclarativeFunctionDefinition::AnswerSuccessFromJSON(ErrorCollector& errors,
                                                                                 const Types& types,
                                                                                 const JSON::JIStream& json) const {
  ErrorCollector local;
  std::unique_ptr<Parameters> answer = f_.out->ParametersFromJSON(local, types, json);
  if (answer && SUCCEEDED(f_.out->CheckParameters(local, *answer)) && !local.HasErrors()) return answer;
  if (!local.HasErrors()) local.AddError("The answer does not fit the <out> signature");
  errors.AddErrorsIn(Heading(" has answered an erroneous json to Channel::AnswerSuccess():"), local);
  return nullptr;
}

namespace {

// An error or progress answer: the function's own signature first, then its implementation kind's.
struct AnswerKind {
  const CommandSignatureDefinition* signature;
  long (CustomImplementation::*check)(ErrorCollector&, Parameters&);
  std::unique_ptr<Parameters> (CustomImplementation::*fromJSON)(const JSON::JIStream&, ErrorCollector&, const Types&);
  const char* missing;
};

AnswerKind ErrorKind(const CommandSignatureDefinition* throwError) {
  return {throwError, &CustomImplementation::CheckErrorAnswer, &CustomImplementation::ErrorAnswerFromJSON,
          "Unable to answer error. The <throwError> keyword must be defined in the declarative function file"};
}

AnswerKind ProgressKind(const CommandSignatureDefinition* progress) {
  return {progress, &CustomImplementation::CheckProgressAnswer, &CustomImplementation::ProgressAnswerFromJSON,
          "Unable to answer progress. The <progress> keyword must be defined in the declarative function file"};
}

long CheckKind(const DeclarativeFunctionDefinition& function, const AnswerKind& kind, ErrorCollector& errors,
               Parameters& answer, const std::string& heading) {
  ErrorCollector local;
  if (kind.signature != nullptr && kind.signature->CheckParameters(local, answer) == S_OK) return S_OK;
  const long implementation = (function.GetCustomImplementation().*kind.check)(local, answer);
  if (implementation == S_OK) return S_OK;
  if (kind.signature == nullptr && implementation == S_FALSE) local.AddError(kind.missing);
  if (!local.HasErrors()) local.AddError(kind.missing);
  errors.AddErrorsIn(heading, local);
  return E_FAIL;
}

std::unique_ptr<Parameters> KindFromJSON(const DeclarativeFunctionDefinition& function, const AnswerKind& kind,
                                         ErrorCollector& errors, const Types& types, const JSON::JIStream& json,
                                         const std::string& heading) {
  ErrorCollector local;
  if (kind.signature != nullptr) {
    if (auto answer = kind.signature->ParametersFromJSON(local, types, json)) return answer;
  }
  if (auto answer = (function.GetCustomImplementation().*kind.fromJSON)(json, local, types)) return answer;
  if (kind.signature == nullptr) local.AddError(kind.missing);
  errors.AddErrorsIn(heading, local);
  return nullptr;
}

}  // namespace

long DeclarativeFunctionDefinition::CheckAnswerError(ErrorCollector& errors, Parameters& answer) const {
  const AnswerKind kind = ErrorKind(f_.throwError.get());
  return CheckKind(*this, kind, errors, answer,
                   Heading(" has answered an erroneous parameters to Channel::AnswerError():"));
}

long DeclarativeFunctionDefinition::CheckAnswerProgress(ErrorCollector& errors, Parameters& answer) const {
  const AnswerKind kind = ProgressKind(f_.progress.get());
  return CheckKind(*this, kind, errors, answer,
                   Heading(" has answered an erroneous parameters to Channel::AnswerProgress():"));
}

std::unique_ptr<Parameters> DeclarativeFunctionDefinition::AnswerErrorFromJSON(ErrorCollector& errors,
                                                                               const Types& types,
                                                                               const JSON::JIStream& json) const {
  const AnswerKind kind = ErrorKind(f_.throwError.get());
  return KindFromJSON(*this, kind, errors, types, json,
                      Heading(" has answered an erroneous json to Channel::AnswerError():"));
}

std::unique_ptr<Parameters> DeclarativeFunctionDefinition::AnswerProgressFromJSON(ErrorCollector& errors,
                                                                                  const Types& types,
                                                                                  const JSON::JIStream& json) const {
  const AnswerKind kind = ProgressKind(f_.progress.get());
  return KindFromJSON(*this, kind, errors, types, json,
                      Heading(" has answered an erroneous parameters to Channel::AnswerProgress():"));
}

long DeclarativeFunctionDefinition::CheckEmit(ErrorCollector& errors, const std::string& event,
                                              const Parameters& data) const {
  ErrorCollector local;
  long result = E_FAIL;
  const EmittedEvent* emitted = FindEmittedEvent(event);
  if (emitted == nullptr || emitted->event == nullptr) {
    local.AddError("Event <" + event + "> was not found in function registered events");
  } else {
    result = emitted->event->CheckParameters(local, data);
    if (FAILED(result) && !local.HasErrors()) local.AddError("Event <" + event + "> declares no payload");
  }
  if (local.HasErrors()) errors.AddErrorsIn(Heading(""), local);
  return result;
}

std::unique_ptr<Parameters> DeclarativeFunctionDefinition::EmitParametersFromJSON(ErrorCollector& errors,
                                                                                  const Types& types,
                                                                                  const std::string& event,
                                                                                  const JSON::JIStream& json) const {
  ErrorCollector local;
  std::unique_ptr<Parameters> data;
  const EmittedEvent* emitted = FindEmittedEvent(event);
  if (emitted == nullptr || emitted->event == nullptr) {
    local.AddError("Event <" + event + "> was not found in function registered events");
  } else {
    data = emitted->event->ParametersFromJSON(local, types, json);
  }
  if (local.HasErrors()) errors.AddErrorsIn(Heading(""), local);
  return data;
}

// ---- Written forms ----------------------------------------------------------------------------------------------

long DeclarativeFunctionDefinition::ToJSON(uint32_t grammarVersion, ErrorCollector& errors, JSON::JOStream& out) const {
  CustomImplementation& implementation = *f_.customImplementation;
  FunctionFactory* factory = implementation.CreateFunctionFactory(errors, *f_.settings, VELUnicodeString(f_.pool),
                                                                  VELUnicodeString(f_.name), f_.version);
  if (factory == nullptr) return E_FAIL;
  JSON::JOStream described;
  const long written = factory->ToJSON(described);
  implementation.DeleteFunctionFactory(factory);
  if (FAILED(written)) return E_FAIL;
  out.Add("grammarVersion", grammarVersion);
  out.Add("implementation", described);
  out.Add("desc", f_.desc);
  JSON::JOStream onCall;
  f_.in->ToJSON("in", onCall);
  f_.out->ToJSON("out", onCall);
  out.Add("onCall", onCall);
  if (f_.progress) f_.progress->ToJSON("progress", out);
  if (f_.throwError) f_.throwError->ToJSON("throwError", out);
  if (grammarVersion >= 3 && !f_.restPath.empty()) {
    JSON::JOStream rest;
    if (!f_.restMethod.empty()) rest.Add("HTTPMethod", f_.restMethod);
    rest.Add("path", f_.restPath);
    out.Add("RESTExposition", rest);
  }
  return S_OK;
}

long DeclarativeFunctionDefinition::ToFileRecord(ErrorCollector& errors, Parameters& out) const {
  JSON::JOStream content;
  if (FAILED(ToJSON(2, errors, content))) return E_FAIL;
  out.WriteString("filename", f_.name + "_v" + std::to_string(f_.version) + ".json");
  out.WriteString("content", content.PrettyStringify(true));
  return S_OK;
}

namespace {

void WriteSignatures(const Types& types, Parameters& out, const CommandSignatureDefinition& in,
                     const CommandSignatureDefinition& result, const CommandSignatureDefinition* progress,
                     const CommandSignatureDefinition* throwError) {
  auto nested = [&](const CommandSignatureDefinition& signature) {
    Parameters set(types);
    signature.ToParameters(types, set);
    return set;
  };
  Parameters onCall = out.CreateEmptyParameters();
  onCall.WriteParameters("in", nested(in));
  onCall.WriteParameters("out", nested(result));
  out.WriteParameters("onCall", onCall);
  if (progress != nullptr) out.WriteParameters("progress", nested(*progress));
  if (throwError != nullptr) out.WriteParameters("throwError", nested(*throwError));
}

}  // namespace

long DeclarativeFunctionDefinition::ToParameters(ErrorCollector& errors, const Types& types, Parameters& out) const {
  CustomImplementation& implementation = *f_.customImplementation;
  FunctionFactory* factory = implementation.CreateFunctionFactory(errors, *f_.settings, VELUnicodeString(f_.pool),
                                                                  VELUnicodeString(f_.name), f_.version);
  if (factory == nullptr) return E_FAIL;
  Parameters described = out.CreateEmptyParameters();
  const long written = factory->ToParameters(described);
  implementation.DeleteFunctionFactory(factory);
  if (FAILED(written)) return E_FAIL;
  out.WriteString("name", f_.name);
  out.WriteUint32("version", f_.version);
  out.WriteString("pool", f_.pool);
  out.WriteString("filename", f_.filename);
  out.WriteString("filepath", f_.filepath);
  out.WriteParameters("implementation", described);
  out.WriteString("desc", f_.desc);
  WriteSignatures(types, out, *f_.in, *f_.out, f_.progress.get(), f_.throwError.get());
  return out.DeclareAsObject("ZEMDeclarativeFunctionDefinition");
}

long DeclarativeFunctionDefinition::ToParametersV3(ErrorCollector& /*errors*/, const Types& types,
                                                   Parameters& out) const {
  out.WriteString("name", f_.name);
  out.WriteUint32("version", f_.version);
  out.WriteString("pool", f_.pool);
  out.WriteString("desc", f_.desc);
  out.WriteString("filename", f_.filename);
  out.WriteString("filepath", f_.filepath);
  Parameters reference = out.CreateEmptyParameters();
  f_.customImplementation->WriteReference(*f_.settings, reference);
  out.WriteParameters("implementation", reference);
  WriteSignatures(types, out, *f_.in, *f_.out, f_.progress.get(), f_.throwError.get());
  if (!f_.emittedEvents.empty()) {
    std::vector<Parameters> events;
    for (const auto& [name, emitted] : f_.emittedEvents) {
      Parameters element(types);
      element.WriteString("event", name);
      element.WriteString("desc", emitted.desc);
      element.DeclareAsObject("ZEMEmitEventDefinition");
      events.push_back(std::move(element));
    }
    out.WriteParametersArray("emit", "ZEMEmitEventDefinition", events);
  }
  return out.DeclareAsObject("ZEMDeclarativeFunctionDefinitionV3");
}

}  // namespace ZEM
