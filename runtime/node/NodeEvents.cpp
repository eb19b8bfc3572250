/*
 * Emits events through the kernel node and hands arriving ones to the matching subscriptions. The
 * checked emitters, from parameters or JSON, validate against the pool definition and then go
 * through EmitEvent. A subscription is entered in the shared subscription table first, then asked
 * of the kernel, then completed or abandoned by its token. Arriving events are matched against
 * that same table.
 */
#include "runtime/node/NodeEvents.h"

#include <mutex>

#include "HX/Node.h"
#include "HX/System.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "record/CallProfiler.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"
#include "runtime/call/Guard.h"
#include "runtime/channel/NodeMessages.h"
#include "runtime/request/CommandRequestCallbacks.h"

namespace ZEM {

namespace {

/// ZEM_DISABLE_EVENT_CHECKS, read once per process: only whether it is set counts.
bool IsEventCheckDisabled() {
  static const bool disabled = HX::isEnvSet("ZEM_DISABLE_EVENT_CHECKS");
  return disabled;
}

}  // namespace

long NodeEvents::EmitEvent(const std::string& name, const Parameters& data) {
  HX::Node* kernel = host_.GetKernelNode();
  if (!kernel) return E_FAIL;
  const HX::Binary message = MessageWriter::Event(name, data);
  // The profiler gets the event before the kernel is asked, so an emission that then fails is
  // recorded too.
  if (CallProfiler* profiler = host_.GetProfiler()) profiler->AddEvent(name, message);
  return kernel->EmitBinary(HX::Message(name), message);
}

long NodeEvents::EmitParameters(const std::string& event, const std::string& name, const Parameters& data) {
  DeclarativePoolDefinition* pool = host_.GetPoolDefinition();
  // Without a pool definition, below grammar 2 or with checks disabled, the data goes out
  // unchecked. The check uses the declared `event`, while `name` is what gets sent.
  if (pool && pool->GetGrammarVersion() >= 2 && !IsEventCheckDisabled()) {
    ErrorCollector errors;
    if (FAILED(pool->CheckEmittedEvent(errors, event, data))) {
      errors.AddError("Unexpected Node::Emit arguments, events must be properly declared in pool definition");
      return host_.LogFailure(errors.Join());
    }
  }
  return EmitEvent(name, data);
}

long NodeEvents::EmitFromJSON(const std::string& event, const std::string& name, const JSON::JIStream& data) {
  DeclarativePoolDefinition* pool = host_.GetPoolDefinition();
  const DeclarativeEventDefinition* definition = pool ? pool->FindEvent(event) : nullptr;
  ErrorCollector errors;
  std::unique_ptr<Parameters> converted;
  // A null pool or an undeclared event leaves `converted` null, and the test below then stops
  // before it uses `pool`. Unlike EmitParameters, this path checks at every grammar version and
  // ignores the environment variable, since the declaration is needed for the conversion itself.
  if (definition) converted = definition->ParametersFromJSON(errors, host_.GetTypes(), data);
  // A conversion that gives nothing is a failure even when it left no text.
  if (!converted || errors.HasErrors() || FAILED(pool->CheckEmittedEvent(errors, event, *converted))) {
    errors.AddError("Unexpected Node::Emit arguments");
    return host_.LogFailure(errors.Join());
  }
  return EmitEvent(name, *converted);
}

long NodeEvents::Subscribe(const HX::NodeId& publisher, const std::string& name,
                           std::shared_ptr<CommandRequestCallbacks> answers, int64_t& id) {
  // Set first, so the early failures below leave the caller with -1 and not a stale id.
  id = -1;
  HX::Node* kernel = host_.GetKernelNode();
  if (!kernel) return E_FAIL;
  // Entered before the kernel is asked: an event arriving meanwhile must find it, not end the subscription.
  const uint64_t token = subscriptions_.Begin(name, publisher, std::move(answers));
  if (FAILED(kernel->Subscribe(publisher, HX::Message(name)))) {
    subscriptions_.Abandon(name, token);
    return E_FAIL;
  }
  id = subscriptions_.Complete(name, token);
  // Only a positive id counts as success.
  return id > 0 ? S_OK : E_FAIL;
}

long NodeEvents::Unsubscribe(const HX::NodeId& publisher, const std::string& name) {
  // The entries go before the kernel is told, so they are gone even when there is no kernel node
  // and the result is E_FAIL. If nothing matched, the kernel is not asked at all.
  if (!subscriptions_.RemoveAll(name, publisher)) return E_FAIL;
  HX::Node* kernel = host_.GetKernelNode();
  return kernel ? kernel->Unsubscribe(publisher, HX::Message(name)) : E_FAIL;
}

long NodeEvents::Unsubscribe(int64_t id) {
  const Subscriptions::Removed removed = subscriptions_.Remove(id);
  if (!removed.found) return E_FAIL;
  // Removing one id does not always end the kernel's subscription; when it should stay, the
  // removal alone is the whole success.
  if (!removed.tellKernel) return S_OK;
  HX::Node* kernel = host_.GetKernelNode();
  return kernel ? kernel->Unsubscribe(removed.publisher, HX::Message(removed.name)) : E_FAIL;
}

bool NodeEvents::OnSubscribe(const HX::StringView& requested) {
  DeclarativeRepository& repository = host_.GetRepository();
  const DeclarativePoolDefinition* pool = repository.FindLoadedPool(host_.GetPoolName());
  if (!pool || pool->GetGrammarVersion() < 2 || IsEventCheckDisabled()) return true;
  const std::string name = requested.ToString();
  // Only the part before the first slash must be registered: a request for alarm/7 is checked as
  // alarm. With no slash, find gives npos and substr keeps the whole name.
  const std::string declared = name.substr(0, name.find('/'));
  if (repository.FindLoadedEvent(declared)) return true;
  host_.LogFailure("subscribe to event <" + declared + "> failed because it is not a registered event of pool " +
                   host_.GetPoolName());
  return false;
}

long NodeEvents::OnEvent(const HX::NodeId& sender, const std::string& name, const Parameters& message) {
  // Copied under the lock, called outside it: a handler may subscribe, unsubscribe or send requests.
  const auto matches = subscriptions_.Matches(name, sender);
  if (matches.empty()) {
    // Nobody here wants this event any more, so the kernel is asked to end the subscription to
    // this sender, and that result is returned.
    HX::Node* kernel = host_.GetKernelNode();
    return kernel ? kernel->Unsubscribe(sender, HX::Message(name)) : E_FAIL;
  }
  long rc = S_OK;
  for (const auto& answers : matches) {
    // Each match is called even after one fails. S_OK is zero and leaves rc unchanged, while the
    // bits of a failure stay in it; two different failures blend, so the result tells that
    // something failed, not which.
    rc |= Guarded(host_.GetKernelNode(), "Event callback", [&] { return answers->OnAnswer(message); });
  }
  return rc;
}

}  // namespace ZEM
