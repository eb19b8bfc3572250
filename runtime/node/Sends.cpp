// Sends of parameter sets: command steps and balanced messages; and the creation of requests.
#include "HX/Multiplexer.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "runtime/call/CallResults.h"
#include "runtime/call/Guard.h"
#include "runtime/node/NodeImpl.h"
#include "runtime/request/CommandRequestCallbacks.h"
#include "runtime/request/CommandRequestImpl.h"
#include "runtime/request/RequestStepResults.h"

namespace ZEM {

long NodeImpl::Send(const HX::NodeId& target, const Parameters& message) {
  HX::Node* kernel = GetHXNode();
  return kernel ? kernel->SendBinary(target, message.ToBinary(false)) : E_FAIL;
}

long NodeImpl::SendWithInterrupt(const HX::NodeId& target, const Parameters& message, HX::Interruption& interruption) {
  HX::Node* kernel = GetHXNode();
  return kernel ? kernel->SendBinaryWithInterrupt(target, message.ToBinary(false), interruption) : E_FAIL;
}

long NodeImpl::SendAndWait(const HX::NodeId& target, const Parameters& message) {
  HX::Node* kernel = GetHXNode();
  return kernel ? kernel->SendBinaryAndWait(target, message.ToBinary(false)) : E_FAIL;
}

long NodeImpl::SendAndWaitWithInterrupt(const HX::NodeId& target, const Parameters& message,
                                        HX::Interruption& interruption, bool interruptAfterSend) {
  HX::Node* kernel = GetHXNode();
  if (!kernel) return E_FAIL;
  if (kernel->IsInsideCompute() && !kernel->IsStopped()) {
    // Still sent and waited for: on this thread the wait ends when the peer ends the exchange, and the answers are
    // handled afterwards; to the node itself it does not wait.
    Log::Error(*kernel, "should not use SendAndWait inside the Compute thread");
  }
  // The receiver sees an interruption whether it was set before or after the send.
  if (interruptAfterSend) interruption.Interrupt();
  return kernel->SendBinaryAndWaitWithInterrupt(target, message.ToBinary(false), interruption);
}

long NodeImpl::SendOnDisconnection(const HX::NodeId& target, const Parameters& message) {
  HX::Node* kernel = GetHXNode();
  return kernel ? kernel->SendBinaryOnDisconnection(target, message.ToBinary(false)) : E_FAIL;
}

long NodeImpl::SendRequestStep(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                               HX::Interruption* interruption) {
  HX::Node* kernel = GetHXNode();
  if (!kernel) return E_FAIL;
  requests_.OpenStep(guid);
  auto results = std::make_unique<RequestStepResults>(*kernel, LinkAs<RequestSender>(*this), guid, target);
  RequestStepResults& step = *results;  // Lives until the multiplexer is gone, at the least.
  HX::Multiplexer multiplexer(std::move(results));
  const HX::Binary binary = message.ToBinary(false);
  const long rc = interruption ? multiplexer.SendBinaryWithInterrupt(target, binary, *interruption)
                               : multiplexer.SendBinary(target, binary);
  if (FAILED(rc)) step.Refused();
  return rc;
}

long NodeImpl::SendRequestStepAndWait(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                                      HX::Interruption* interruption) {
  HX::Node* kernel = GetHXNode();
  if (!kernel) return E_FAIL;
  requests_.OpenStep(guid);
  const long rc =
      interruption ? SendAndWaitWithInterrupt(target, message, *interruption, false) : SendAndWait(target, message);
  // The exchange has ended and its answers were handled; a lost server leaves the request without its end.
  auto lost = requests_.CloseStep(guid);
  if (lost && SUCCEEDED(rc)) {
    kernel->Post([lost, error = LostConnectionError(GetTypes()), kernel] {
      Guarded(kernel, "Request error callback", [&] { return lost->OnError(error); });
    });
  }
  return rc;
}

std::shared_ptr<CommandRequestImpl> NodeImpl::CreateRequest(const HX::NodeId& target, const std::string& name,
                                                            int version, const CommandRequestCallbacks& answers,
                                                            bool debug, std::shared_ptr<RequestBalancer> balancer) {
  if (!GetHXNode()) return nullptr;
  const uint64_t guid = NextGuid();
  const bool balanced = balancer != nullptr;
  auto request = std::make_shared<CommandRequestImpl>(name, version, guid, debug, std::move(balancer));
  if (FAILED(request->Prepare(LinkAs<RequestSender>(*this), *this, target)))
    return request;  // Refused: returned unregistered.
  requests_.Register(guid, std::make_shared<CommandRequestCallbacks>(answers), target,
                     name + "_v" + std::to_string(version), balanced);
  return request;
}

}  // namespace ZEM
