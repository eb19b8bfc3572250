// The exported node handle: every operation forwards to the node.
#include "ZEM/Node.h"

#include "HX/Node.h"
#include "HX/NodeId.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Message.h"
#include "ZEM/MessageBalancer.h"
#include "ZEM/Parameters.h"
#include "ZEM/Request.h"
#include "ZEM/Response.h"
#include "repository/DeclarativePoolDefinition.h"
#include "runtime/message/MessageBalancerImpl.h"
#include "runtime/node/NodeImpl.h"
#include "runtime/request/CommandRequestCallbacks.h"
#include "runtime/request/CommandRequestImpl.h"

namespace ZEM {

namespace {

AnswerHandlers HandlersOf(const Callbacks& callbacks) {
  return {callbacks.GetOnSuccess(), callbacks.GetOnError(), callbacks.GetOnProgress()};
}

std::string Qualified(const VELUnicodeString& event, const VELUnicodeString& qualifier) {
  return event.ToUTF8() + "/" + qualifier.ToUTF8();
}

}  // namespace

Node::Node(NodeImpl& impl) : impl_(impl) {}

long Node::Select(const VELUnicodeString& pool, HX::NodeId& target) {
  return impl_.GetCaller().Select(pool.ToUTF8(), target, nullptr, nullptr);
}
long Node::Select(const VELUnicodeString& pool, HX::NodeId& target, const HX::ChannelInfos& infos) {
  return impl_.GetCaller().Select(pool.ToUTF8(), target, nullptr, &infos);
}
long Node::Select(const VELUnicodeString& pool, HX::NodeId& target, const HX::Criterion& criterion) {
  return impl_.GetCaller().Select(pool.ToUTF8(), target, &criterion, nullptr);
}
long Node::Select(const VELUnicodeString& pool, HX::NodeId& target, const HX::Criterion& criterion,
                  const HX::ChannelInfos& infos) {
  return impl_.GetCaller().Select(pool.ToUTF8(), target, &criterion, &infos);
}
long Node::SelectMyself(HX::NodeId& target) { return impl_.GetCaller().SelectMyself(target, nullptr); }
long Node::SelectMyself(HX::NodeId& target, const HX::ChannelInfos& infos) {
  return impl_.GetCaller().SelectMyself(target, &infos);
}

long Node::Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const Parameters& inputs,
                const Callbacks& callbacks, bool debug) {
  return impl_.GetCaller().Call(false, target, name.ToUTF8(), version, CallArguments::FromParameters(inputs),
                                HandlersOf(callbacks), nullptr, debug);
}
long Node::Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const JSON::JOStream& inputs,
                const Callbacks& callbacks, bool debug) {
  return impl_.GetCaller().Call(false, target, name.ToUTF8(), version, CallArguments::FromJSON(inputs.ToString()),
                                HandlersOf(callbacks), nullptr, debug);
}
long Node::Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const Parameters& inputs,
                const Callbacks& callbacks, HX::Interruption& interruption, bool debug) {
  return impl_.GetCaller().Call(false, target, name.ToUTF8(), version, CallArguments::FromParameters(inputs),
                                HandlersOf(callbacks), &interruption, debug);
}
long Node::Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const JSON::JOStream& inputs,
                const Callbacks& callbacks, HX::Interruption& interruption, bool debug) {
  return impl_.GetCaller().Call(false, target, name.ToUTF8(), version, CallArguments::FromJSON(inputs.ToString()),
                                HandlersOf(callbacks), &interruption, debug);
}
long Node::CallAndWait(const HX::NodeId& target, const VELUnicodeString& name, int version, const Parameters& inputs,
                       const Callbacks& callbacks, bool debug) {
  return impl_.GetCaller().Call(true, target, name.ToUTF8(), version, CallArguments::FromParameters(inputs),
                                HandlersOf(callbacks), nullptr, debug);
}
long Node::CallAndWait(const HX::NodeId& target, const VELUnicodeString& name, int version,
                       const JSON::JOStream& inputs, const Callbacks& callbacks, bool debug) {
  return impl_.GetCaller().Call(true, target, name.ToUTF8(), version, CallArguments::FromJSON(inputs.ToString()),
                                HandlersOf(callbacks), nullptr, debug);
}

Request Node::CreateRequest(const HX::NodeId& target, const VELUnicodeString& name, int version,
                            const std::function<long(const Parameters&)>& onSuccess, bool debug) {
  return Request(impl_.GetSender().CreateRequest(target, name.ToUTF8(), version, CommandRequestCallbacks(onSuccess),
                                                 debug, nullptr));
}

IterativeRequest Node::CreateIterativeRequest(const HX::NodeId& target, const VELUnicodeString& name, int version,
                                              const std::function<long(const Parameters&)>& onSuccess, bool debug) {
  return IterativeRequest(impl_.GetSender().CreateRequest(target, name.ToUTF8(), version,
                                                          CommandRequestCallbacks(onSuccess), debug, nullptr));
}

Message Node::CreateMessage() const { return Message(impl_.GetTypes()); }

namespace {

long BindBalancer(NodeImpl& node, const VELUnicodeString& pool, MessageBalancer& balancer,
                  MessageBalancer::Decision decide, bool resendIfNoAnswer) {
  HX::Node* kernel = node.GetHXNode();
  if (!kernel) return E_FAIL;
  auto impl = std::make_shared<MessageBalancerImpl>(pool.ToUTF8(), *kernel, node.GetSender().Link());
  balancer = MessageBalancer(impl);
  return impl->CreateKernelBalancer(std::move(decide), resendIfNoAnswer);
}

}  // namespace

long Node::CreateMessageBalancer(
    const VELUnicodeString& pool, MessageBalancer& balancer,
    const std::function<bool(MessageBalancer&, const SentRequest&, const std::vector<Parameters>&)>& decide) {
  return BindBalancer(impl_, pool, balancer, decide, false);
}

long Node::CreateMessageBalancerResendIfNoAnswer(const VELUnicodeString& pool, MessageBalancer& balancer) {
  return BindBalancer(impl_, pool, balancer, nullptr, true);
}

Parameters Node::CreateParameters() const { return Parameters(impl_.GetTypes()); }

long Node::Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const JSON::JIStream& data) const {
  return impl_.GetEvents().EmitFromJSON(event.ToUTF8(), Qualified(event, qualifier), data);
}
long Node::Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const Parameters& data) const {
  return impl_.GetEvents().EmitParameters(event.ToUTF8(), Qualified(event, qualifier), data);
}
long Node::Emit(const VELUnicodeString& event, const JSON::JIStream& data) const {
  return impl_.GetEvents().EmitFromJSON(event.ToUTF8(), event.ToUTF8(), data);
}
long Node::Emit(const VELUnicodeString& event, const Message& message) const {
  if (!message.HasDomains()) return E_FAIL;
  return impl_.GetEvents().EmitEvent(event.ToUTF8(), message.ToParameters());
}
long Node::Emit(const VELUnicodeString& event, const Parameters& data) const {
  return impl_.GetEvents().EmitParameters(event.ToUTF8(), event.ToUTF8(), data);
}

long Node::Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event, const VELUnicodeString& qualifier,
                     const std::function<long(const Parameters&)>& callback, int64_t& id) {
  return impl_.GetEvents().Subscribe(publisher, Qualified(event, qualifier),
                                     std::make_shared<CommandRequestCallbacks>(callback), id);
}
long Node::Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event,
                     const std::function<long(const Parameters&)>& callback, int64_t& id) {
  return impl_.GetEvents().Subscribe(publisher, event.ToUTF8(), std::make_shared<CommandRequestCallbacks>(callback),
                                     id);
}
long Node::Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event,
                     const std::function<long(const Parameters&)>& callback) {
  int64_t id = -1;
  return Subscribe(publisher, event, callback, id);
}
long Node::Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event, const Response& response,
                     int64_t& id) {
  return impl_.GetEvents().Subscribe(publisher, event.ToUTF8(), std::make_shared<CommandRequestCallbacks>(response),
                                     id);
}
long Node::Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event, const Response& response) {
  int64_t id = -1;
  return Subscribe(publisher, event, response, id);
}
long Node::Unsubscribe(const HX::NodeId& publisher, const VELUnicodeString& event) {
  return impl_.GetEvents().Unsubscribe(publisher, event.ToUTF8());
}
long Node::Unsubscribe(int64_t id) { return impl_.GetEvents().Unsubscribe(id); }

long Node::Execute(const VELUnicodeString& commandLine, int policy) {
  HX::Node* kernel = impl_.GetHXNode();
  return kernel ? kernel->Execute(commandLine, HX::ExecuteOptions(static_cast<HX::ExecutePolicy>(policy))) : E_FAIL;
}
long Node::ExecuteAndWait(const VELUnicodeString& commandLine, const HX::ExecuteOptions& options) {
  HX::Node* kernel = impl_.GetHXNode();
  return kernel ? kernel->ExecuteAndWait(commandLine, options) : E_FAIL;
}
long Node::ExecuteAndWait(const VELUnicodeString& commandLine, int policy) {
  return ExecuteAndWait(commandLine, HX::ExecuteOptions(static_cast<HX::ExecutePolicy>(policy)));
}

long Node::Stop() { return impl_.Stop(); }
bool Node::IsStopped() const {
  HX::Node* kernel = impl_.GetHXNode();
  return !kernel || kernel->IsStopped();
}
bool Node::IsPoolSelectable(const VELUnicodeString& pool) const {
  HX::Node* kernel = impl_.GetHXNode();
  return kernel && kernel->IsPoolSelectable(pool);
}

HX::Node* Node::GetHXNode() const { return impl_.GetHXNode(); }
HX::CallbackNode* Node::GetCallbackNode() const { return impl_.GetCallbackNode(); }
Response& Node::GetDefaultResponse() { return impl_.GetHost().GetDefaultResponse(); }
Types& Node::GetTypes() const { return impl_.GetTypes(); }
void* Node::GetData() { return impl_.GetUserData(); }
void* Node::GetPoolData(const VELUnicodeString& pool) const { return impl_.GetServer().GetPoolData(pool.ToUTF8()); }

}  // namespace ZEM
