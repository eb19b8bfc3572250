#include "runtime/node/NodeSender.h"

#include "HX/Multiplexer.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "record/CallProfiler.h"
#include "runtime/call/CallResults.h"
#include "runtime/call/Guard.h"
#include "runtime/call/MessageKeys.h"
#include "runtime/request/CommandRequestCallbacks.h"
#include "runtime/request/CommandRequestImpl.h"
#include "runtime/request/RequestStepResults.h"

namespace ZEM {

namespace Keys = MessageKeys;

long NodeSender::Send(const HX::NodeId& target, const Parameters& message) {
  HX::Node* kernel = GetKernelNode();
  return kernel ? kernel->SendBinary(target, message.ToBinary(false)) : E_FAIL;
}

long NodeSender::SendWithInterrupt(const HX::NodeId& target, const Parameters& message,
                                   HX::Interruption& interruption) {
  HX::Node* kernel = GetKernelNode();
  return kernel ? kernel->SendBinaryWithInterrupt(target, message.ToBinary(false), interruption) : E_FAIL;
}

long NodeSender::SendAndWait(const HX::NodeId& target, const Parameters& message) {
  HX::Node* kernel = GetKernelNode();
  return kernel ? kernel->SendBinaryAndWait(target, message.ToBinary(false)) : E_FAIL;
}

long NodeSender::SendAndWaitWithInterrupt(const HX::NodeId& target, const Parameters& message,
                                          HX::Interruption& interruption, bool interruptAfterSend) {
  HX::Node* kernel = GetKernelNode();
  if (!kernel) return E_FAIL;
  if (kernel->IsInsideCompute() && !kernel->IsStopped()) {
    // Still sent and waited for: on this thread the wait ends when the peer ends the exchange or the node stops, and
    // the answers are handled afterwards; to the node itself it does not wait.
    Log::Error(*kernel, "should not use SendAndWait inside the Compute thread");
  }
  // The receiver sees an interruption whether it was set before or after the send.
  if (interruptAfterSend) interruption.Interrupt();
  return kernel->SendBinaryAndWaitWithInterrupt(target, message.ToBinary(false), interruption);
}

long NodeSender::SendOnDisconnection(const HX::NodeId& target, const Parameters& message) {
  HX::Node* kernel = GetKernelNode();
  return kernel ? kernel->SendBinaryOnDisconnection(target, message.ToBinary(false)) : E_FAIL;
}

long NodeSender::SendRequestStep(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                                 HX::Interruption* interruption) {
  HX::Node* kernel = GetKernelNode();
  if (!kernel) return E_FAIL;
  requests_.OpenStep(guid);
  auto results = std::make_unique<RequestStepResults>(*kernel, Link(), guid, target);
  RequestStepResults& step = *results;  // Lives until the multiplexer is gone, at the least.
  HX::Multiplexer multiplexer(std::move(results));
  const HX::Binary binary = message.ToBinary(false);
  const long rc = interruption ? multiplexer.SendBinaryWithInterrupt(target, binary, *interruption)
                               : multiplexer.SendBinary(target, binary);
  if (FAILED(rc)) step.Refused();
  return rc;
}

long NodeSender::SendRequestStepAndWait(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                                        HX::Interruption* interruption) {
  HX::Node* kernel = GetKernelNode();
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

std::shared_ptr<CommandRequestImpl> NodeSender::CreateRequest(const HX::NodeId& target, const std::string& name,
                                                              int version, const CommandRequestCallbacks& answers,
                                                              bool debug, std::shared_ptr<RequestBalancer> balancer) {
  if (!GetKernelNode()) return nullptr;
  const uint64_t guid = host_.NextGuid();
  const bool balanced = balancer != nullptr;
  auto request = std::make_shared<CommandRequestImpl>(name, version, guid, debug, std::move(balancer));
  if (FAILED(request->Prepare(Link(), *this, target))) return request;  // Refused: returned unregistered.
  requests_.Register(guid, std::make_shared<CommandRequestCallbacks>(answers), target,
                     name + "_v" + std::to_string(version), balanced);
  return request;
}

// ---- Answers of requests.

long NodeSender::OnRequestAnswer(const Parameters& message, ProfilerMessageScope& scope) {
  scope.SetFlags(kProfilerAnswer);
  uint64_t guid = 0;
  if (FAILED(message.ReadUint64(Keys::Guid, guid))) return E_FAIL;
  if (auto answers = requests_.Find(guid)) {
    Guarded(GetKernelNode(), "Request answer callback", [&] { return answers->OnAnswer(message); });
    if (message.Exists(Keys::Error)) {
      Parameters error(GetTypes());
      if (SUCCEEDED(message.ReadParameters(Keys::Error, error))) requests_.DropIfRefused(guid, error);
    }
  }
  return S_OK;
}

long NodeSender::OnCommandFinished(const Parameters& message, ProfilerMessageScope& scope) {
  scope.SetFlags(kProfilerAnswer);
  uint64_t guid = 0;
  if (FAILED(message.ReadUint64(Keys::Guid, guid))) return E_FAIL;
  if (auto answers = requests_.Finish(guid)) {
    Guarded(GetKernelNode(), "Request terminate callback", [&] { return answers->OnTerminate(); });
  }
  return S_OK;
}

}  // namespace ZEM
