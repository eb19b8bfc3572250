/*
 * Receives the answers to one step and passes them to the node's dispatch; its destruction marks
 * the end of the step's exchange. Both paths enter the node through the link first and do nothing
 * with it once it can no longer be entered.
 */
#include "runtime/request/RequestStepResults.h"

#include "HX/Result.h"
#include "ZEM/Parameters.h"
#include "runtime/call/CallResults.h"
#include "runtime/call/Guard.h"
#include "runtime/request/CommandRequestCallbacks.h"
#include "runtime/request/RequestRegistry.h"

namespace ZEM {

RequestStepResults::RequestStepResults(HX::Node& node, HostLink<RequestSender> link, uint64_t guid,
                                       const HX::NodeId& target)
    : HX::Results(node), link_(std::move(link)), guid_(guid), target_(target) {}

long RequestStepResults::OnBinary(const HX::Binary& binary, HX::Channel& channel) {
  auto node = link_.Enter();
  return node ? node->OnBinary(binary, channel) : E_FAIL;
}

RequestStepResults::~RequestStepResults() {
  auto node = link_.Enter();
  if (!node) return;
  // Runs for a refused step too, so that the step count is lowered; `refused_` only suppresses the
  // error handler.
  auto lost = node->GetRequests().CloseStep(guid_);
  if (!lost || refused_) return;
  const Parameters error = LostConnectionError(node->GetTypes());
  Guarded(node->GetKernelNode(), "Request error callback", [&] { return lost->OnError(error); });
}

}  // namespace ZEM
