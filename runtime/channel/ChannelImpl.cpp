#include "runtime/channel/ChannelImpl.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Message.h"
#include "ZEM/Parameters.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "parameters/ParametersImpl.h"
#include "repository/FunctionFactoryHolder.h"
#include "runtime/channel/AnswerWriter.h"

namespace ZEM {

namespace {

std::string DeclaredEvent(const std::string& name) { return name.substr(0, name.find('/')); }

/// How a function channel takes one kind of answer: its check, its reading from JSON, and its refusal once the call
/// has succeeded or failed (a call ends with one success or one error; progress comes before it).
struct AnswerRule {
  long (DeclarativeFunctionDefinition::*check)(ErrorCollector&, Parameters&) const;
  std::unique_ptr<Parameters> (DeclarativeFunctionDefinition::*fromJSON)(ErrorCollector&, const Types&,
                                                                         const JSON::JIStream&) const;
  const char* afterSuccess;
  const char* afterError;
};

constexpr AnswerRule kAnswerRules[] = {
    {&DeclarativeFunctionDefinition::CheckAnswerSuccess, &DeclarativeFunctionDefinition::AnswerSuccessFromJSON,
     "Unexpected call to Channel::AnswerSuccess more than once in a function implementation",
     "Unexpected call to Channel::AnswerSuccess after a call to Channel::AnswerError"},
    {&DeclarativeFunctionDefinition::CheckAnswerError, &DeclarativeFunctionDefinition::AnswerErrorFromJSON,
     "Unexpected call to Channel::AnswerError after a call to Channel::AnswerSuccess",
     "Unexpected call to Channel::AnswerError more than once"},
    {&DeclarativeFunctionDefinition::CheckAnswerProgress, &DeclarativeFunctionDefinition::AnswerProgressFromJSON,
     "Unexpected call to Channel::AnswerProgress after a call to Channel::AnswerSuccess",
     "Unexpected call to Channel::AnswerProgress after a call to Channel::AnswerError"},
};
static_assert(static_cast<int>(AnswerKey::Success) == 0 && static_cast<int>(AnswerKey::Error) == 1 &&
                  static_cast<int>(AnswerKey::Progress) == 2,
              "the rules are in the order of the answer keys");

const AnswerRule& RuleOf(AnswerKey key) { return kAnswerRules[static_cast<int>(key)]; }

// A number of the calling thread's own, never 0 and never given to another thread, even to one made after it ended.
uint64_t ThisThreadSerial() {
  static std::atomic<uint64_t> last{0};
  constinit thread_local uint64_t serial = 0;
  if (serial == 0) serial = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return serial;
}

}  // namespace

// ---- Base: what a kind does not answer is refused through Fail.

ChannelImpl::ChannelImpl(HostLink<ChannelHost> link, const HX::Channel& channel, const CallId& call)
    : link_(std::move(link)), channel_(channel), call_(call) {}

ChannelImpl::~ChannelImpl() = default;

long ChannelImpl::Answer(const Message&) { return Fail("Unexpected call to Channel::Answer"); }
long ChannelImpl::AnswerSuccess(const JSON::JIStream&) { return Fail("Unexpected call to Channel::AnswerSuccess"); }
long ChannelImpl::AnswerError(const JSON::JIStream&) { return Fail("Unexpected call to Channel::AnswerError"); }
long ChannelImpl::AnswerProgress(const JSON::JIStream&) { return Fail("Unexpected call to Channel::AnswerProgress"); }
long ChannelImpl::AnswerProgress(const Parameters&) { return Fail("Unexpected call to Channel::AnswerProgress"); }
long ChannelImpl::Emit(const std::string&, const JSON::JIStream&) { return Fail("Unexpected call to Channel::Emit"); }
long ChannelImpl::Emit(const std::string&, const Parameters&) { return Fail("Unexpected call to Channel::Emit"); }

long ChannelImpl::AnswerZEMError(int code, const std::string& text) {
  std::optional<Parameters> error;
  {
    auto node = link_.Enter();
    if (!node) return E_FAIL;
    error.emplace(node->GetTypes());
  }
  error->WriteInt32("errorCode", code);
  error->WriteString("error", text);
  ParametersImpl::Of(*error).SetObjectType("ZEMError");
  return AnswerError(*error);
}

// ---- Command step channel.

CommandChannelImpl::CommandChannelImpl(HostLink<ChannelHost> link, const HX::Channel& channel, const CallId& call,
                                       uint32_t stage, uint32_t sequence,
                                       const DeclarativeCommandDefinition& definition, Completion completion)
    : ChannelImpl(std::move(link), channel, call),
      definition_(definition),
      stage_(stage),
      sequence_(sequence),
      completion_(std::move(completion)) {}

CommandChannelImpl::~CommandChannelImpl() {
  auto node = link_.Enter();
  if (node && completion_) completion_(channel_);
}

long CommandChannelImpl::Fail(const std::string& text) {
  auto node = link_.Enter();
  if (!node) return E_FAIL;
  return node->GetAnswers().AnswerCommandSystemError(definition_.GetPoolName(), text, channel_, call_);
}

long CommandChannelImpl::AnswerError(const Parameters& error) {
  // The node first: the definition lives as long as the node runs.
  auto node = link_.Enter();
  if (!node) return E_FAIL;
  if (errorAnswered_) return Fail("Unexpected call to Channel::AnswerError more than once");
  errorAnswered_ = true;  // Before the check: a rejected error uses up the one error answer too.
  Parameters checked(error);
  ErrorCollector errors;
  if (FAILED(definition_.CheckError(errors, checked))) return Fail(errors.Join());
  return node->GetAnswers().SendCommandAnswer(channel_, call_, definition_.GetPoolName(), stage_, sequence_,
                                              AnswerKey::Error, checked);
}

long CommandChannelImpl::AnswerSuccess(const Parameters& answer) { return SendParams(answer, true); }

long CommandChannelImpl::Answer(const Message& message) {
  if (!message.HasDomains()) return E_FAIL;
  return SendParams(message.ToParameters(), false);
}

long CommandChannelImpl::SendParams(const Parameters& answer, bool check) {
  auto node = link_.Enter();
  if (!node) return E_FAIL;
  if (errorAnswered_) return Fail("Unexpected call to Channel::Answer after a call to Channel::AnswerError");
  if (check) {
    Parameters checked(answer);
    ErrorCollector errors;
    if (FAILED(definition_.CheckAnswers(errors, static_cast<int>(stage_), checked))) return Fail(errors.Join());
    return node->GetAnswers().SendCommandAnswer(channel_, call_, definition_.GetPoolName(), stage_, sequence_,
                                                AnswerKey::Success, checked);
  }
  return node->GetAnswers().SendCommandAnswer(channel_, call_, definition_.GetPoolName(), stage_, sequence_,
                                              AnswerKey::Success, answer);
}

// ---- Function channel.

FunctionChannelImpl::FunctionChannelImpl(HostLink<ChannelHost> link, const HX::Channel& channel, const CallId& call,
                                         const std::shared_ptr<FunctionFactoryHolder>& holder,
                                         FunctionInterface* instance, bool noProgress, const AnswerHandlers* local)
    : ChannelImpl(std::move(link), channel, call),
      holder_(holder),
      instance_(instance),
      computeThread_(ThisThreadSerial()),
      noProgress_(noProgress || (local && !local->progress)),
      local_(local ? std::make_unique<AnswerHandlers>(*local) : nullptr) {}

FunctionChannelImpl::~FunctionChannelImpl() {
  if (!link_.IsAttached()) return;  // The node has stopped: it released the instance itself.
  if (!successAnswered_ && !errorAnswered_) {
    Fail("Function " + call_.ToString() + " has been called but no answer has been returned");
  }
  local_.reset();
  if (instanceLeftToNode_) return;
  if (auto node = link_.Enter()) node->NotifyFunctionFinished(call_.GetKey(), instance_);
}

FunctionChannelImpl::Bound FunctionChannelImpl::Bind() const {
  // The node detaches on its compute thread or once that thread has ended: there it stays while it is attached.
  const bool onCompute = ThisThreadSerial() == computeThread_;
  Bound bound{onCompute ? HostLink<ChannelHost>::Use() : link_.Enter(), nullptr, nullptr};
  bound.node = onCompute ? link_.AttachedHost() : bound.use.get();
  if (bound.node) bound.holder = holder_.lock();
  return bound;
}

long FunctionChannelImpl::Fail(const std::string& text) {
  std::optional<Parameters> error;
  {
    Bound bound = Bind();
    if (!bound) return E_FAIL;
    if (successAnswered_ || errorAnswered_) return bound.node->LogFailure(text);
    errorAnswered_ = true;
    if (!local_) {
      return bound.node->GetAnswers().AnswerFunctionSystemError(bound.holder->GetDefinition().GetPoolName(), text,
                                                                channel_, call_);
    }
    bound.node->LogFailure(text);
    error.emplace(bound.node->GetAnswers().MakeSystemError(text));
  }
  // An in-process caller hears of the failure through its own error handler, called without the node held.
  if (local_->error) local_->error(*error);
  return E_FAIL;
}

std::optional<std::string> FunctionChannelImpl::Refusal(const Bound& bound, AnswerKey key, const Parameters& answer,
                                                        std::optional<Parameters>& checked) {
  const AnswerRule& rule = RuleOf(key);
  if (successAnswered_) return rule.afterSuccess;
  if (errorAnswered_) return rule.afterError;
  const DeclarativeFunctionDefinition& definition = bound.holder->GetDefinition();
  ErrorCollector errors;
  std::optional<long> rc;
  // A success that goes to another node as it stands is checked in place: only its bytes leave.
  if (!local_ && key == AnswerKey::Success) rc = definition.CheckAnswerSuccessUnchanged(errors, answer);
  if (!rc) {
    checked.emplace(answer);
    rc = (definition.*rule.check)(errors, *checked);
  }
  if (errors.HasErrors()) return errors.Join();
  if (FAILED(*rc)) return "Function " + call_.GetFullName() + " has answered an erroneous parameters";
  if (key == AnswerKey::Success) successAnswered_ = true;
  if (key == AnswerKey::Error) errorAnswered_ = true;
  return std::nullopt;
}

long FunctionChannelImpl::Send(const Bound& bound, AnswerKey key, const Parameters& answer) {
  return bound.node->GetAnswers().SendFunctionAnswer(channel_, call_, bound.holder->GetDefinition().GetPoolName(), key,
                                                     answer);
}

long FunctionChannelImpl::Deliver(AnswerKey key, const Parameters& answer) {
  const AnswerCallback& handler = key == AnswerKey::Success ? local_->success
                                  : key == AnswerKey::Error ? local_->error
                                                            : local_->progress;
  return handler ? handler(answer) : E_FAIL;
}

long FunctionChannelImpl::AnswerChecked(AnswerKey key, const Parameters& answer) {
  std::optional<Parameters> checked;
  std::optional<std::string> refusal;
  {
    Bound bound = Bind();
    if (!bound) return E_FAIL;
    refusal = Refusal(bound, key, answer, checked);
    // An answer to another node leaves under the hold of its check.
    if (!refusal && !local_) return Send(bound, key, checked ? *checked : answer);
  }
  // Failed once the node is left: an in-process caller's error handler may wait for the node to end.
  if (refusal) {
    Fail(*refusal);
    return E_FAIL;
  }
  return Deliver(key, checked ? *checked : answer);
}

long FunctionChannelImpl::AnswerSuccess(const Parameters& answer) { return AnswerChecked(AnswerKey::Success, answer); }
long FunctionChannelImpl::AnswerError(const Parameters& error) { return AnswerChecked(AnswerKey::Error, error); }
long FunctionChannelImpl::AnswerProgress(const Parameters& progress) {
  if (noProgress_) return S_OK;  // Before any check: the caller listens to no progress.
  return AnswerChecked(AnswerKey::Progress, progress);
}

long FunctionChannelImpl::FromJSON(AnswerKey key, const JSON::JIStream& json) {
  ErrorCollector errors;
  std::unique_ptr<Parameters> answer;
  {
    Bound bound = Bind();
    if (!bound) return E_FAIL;
    answer = (bound.holder->GetDefinition().*RuleOf(key).fromJSON)(errors, bound.node->GetTypes(), json);
  }
  if (errors.HasErrors()) Fail(errors.Join());
  if (!answer) return E_FAIL;
  return AnswerChecked(key, *answer);
}

long FunctionChannelImpl::AnswerSuccess(const JSON::JIStream& answer) { return FromJSON(AnswerKey::Success, answer); }
long FunctionChannelImpl::AnswerError(const JSON::JIStream& error) { return FromJSON(AnswerKey::Error, error); }
long FunctionChannelImpl::AnswerProgress(const JSON::JIStream& progress) {
  if (noProgress_) return S_OK;
  return FromJSON(AnswerKey::Progress, progress);
}

long FunctionChannelImpl::FailEmit(ErrorCollector& errors, const char* text) {
  errors.AddError(text);
  ErrorCollector grouped;
  grouped.AddErrorsIn("Channel::Emit", errors);
  return Fail(grouped.Join());
}

long FunctionChannelImpl::Emit(const std::string& event, const Parameters& data) {
  ErrorCollector errors;
  {
    Bound bound = Bind();
    if (!bound) return E_FAIL;
    if (SUCCEEDED(bound.holder->GetDefinition().CheckEmit(errors, DeclaredEvent(event), data))) {
      return bound.node->EmitEvent(event, data);
    }
  }
  // Failed once the node is left, as every refusal that may reach an in-process caller's error handler.
  return FailEmit(errors,
                  "Unexpected Channel::Emit arguments, events must be properly declared in function definition");
}

long FunctionChannelImpl::Emit(const std::string& event, const JSON::JIStream& data) {
  ErrorCollector errors;
  {
    Bound bound = Bind();
    if (!bound) return E_FAIL;
    const DeclarativeFunctionDefinition& definition = bound.holder->GetDefinition();
    std::unique_ptr<Parameters> set =
        definition.EmitParametersFromJSON(errors, bound.node->GetTypes(), DeclaredEvent(event), data);
    // A conversion that gives nothing is a failure even when it left no text.
    if (!errors.HasErrors() && set && SUCCEEDED(definition.CheckEmit(errors, DeclaredEvent(event), *set))) {
      return bound.node->EmitEvent(event, *set);
    }
  }
  return FailEmit(errors, "Unexpected Channel::Emit arguments");
}

}  // namespace ZEM
