#include "runtime/message/MessageBalancerImpl.h"

#include "ZEM/Parameters.h"
#include "ZEM/Request.h"
#include "ZEM/Response.h"
#include "runtime/call/Guard.h"
#include "runtime/call/MessageKeys.h"
#include "runtime/request/CommandRequestCallbacks.h"
#include "runtime/request/CommandRequestImpl.h"
#include "runtime/request/RequestRegistry.h"

namespace ZEM {

MessageBalancerImpl::MessageBalancerImpl(const std::string& pool, HX::Node& kernel, HostLink<RequestSender> link)
    : link_(std::move(link)) {
  kernel.Connect(pool, pool_);  // Not checked: an unconnected pool sends nothing.
}

long MessageBalancerImpl::CreateKernelBalancer(MessageBalancer::Decision decision, bool resendIfNoAnswer) {
  if (resendIfNoAnswer) return pool_.CreateMessageBalancer(balancer_, &HX::resendIfNoAnswer);
  if (!decision) return pool_.CreateMessageBalancer(balancer_);
  decision_ = std::move(decision);
  std::weak_ptr<MessageBalancerImpl> self = weak_from_this();
  return pool_.CreateMessageBalancer(
      balancer_, [self](HX::MessageBalancer&, const HX::Message& sent, const std::vector<HX::Message>& answers) {
        auto balancer = self.lock();
        return balancer && balancer->Decide(sent, answers);
      });
}

long MessageBalancerImpl::Send(const Parameters& message) { return balancer_.SendBinary(message.ToBinary(false)); }

bool MessageBalancerImpl::Decide(const HX::Message& sent, const std::vector<HX::Message>& answers) {
  auto node = link_.Enter();
  if (!node) return false;
  // The sets are typed on the creating node's registry, which outlives the decision.
  const Types& types = node->GetTypes();
  Parameters message(types, sent.AsBinary());
  Parameters steps[3] = {Parameters(types), Parameters(types), Parameters(types)};
  for (int i = 0; i < 3; ++i) message.ReadParameters(MessageKeys::Steps[i], steps[i]);
  std::string name;
  int32_t version = 0;
  uint64_t guid = 0;
  message.ReadString(MessageKeys::Command, name);
  message.ReadInt32(MessageKeys::Version, version);
  message.ReadUint64(MessageKeys::Guid, guid);
  const SentRequest request(steps[0], steps[1], steps[2], VELUnicodeString(name), version);
  std::vector<Parameters> sets;
  sets.reserve(answers.size());
  for (const auto& answer : answers) {
    Parameters decoded(types, answer.AsBinary());
    Parameters params(types);
    decoded.ReadParameters(MessageKeys::Success, params);
    sets.push_back(std::move(params));
  }
  MessageBalancer handle(shared_from_this());
  bool again = false;
  Guarded(node->GetKernelNode(), "Balancer decision", [&] {
    again = decision_(handle, request, sets);
    return S_OK;
  });
  // A balanced request stays registered while it may be sent again, so the answers of a resend find it.
  if (!again) node->GetRequests().Drop(guid, false);
  return again;
}

}  // namespace ZEM
