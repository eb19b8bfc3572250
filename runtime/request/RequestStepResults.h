// The receiver of the answers to one step of a command request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "HX/NodeId.h"
#include "HX/Results.h"
#include "runtime/call/NodeLink.h"
#include "runtime/request/RequestSender.h"

namespace ZEM {

/// The answers go to the node's dispatch, like every answer that reaches it, and find their request by guid. When
/// the step's exchange ends because the link to the server closed before the command's end, the request's error
/// handler gets the runtime's code-500 error, once for the whole request.
class RequestStepResults final : public HX::Results {
 public:
  /// Keeps a copy of `target`: the selection lives as long as the step's exchange.
  RequestStepResults(HX::Node& node, HostLink<RequestSender> link, uint64_t guid, const HX::NodeId& target);
  ~RequestStepResults() override;

  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override;
  /// The send was refused: the sender was told so, and no handler runs for it.
  void Refused() { refused_ = true; }

 private:
  HostLink<RequestSender> link_;
  uint64_t guid_;
  HX::NodeId target_;
  std::atomic<bool> refused_{false};
};

}  // namespace ZEM
