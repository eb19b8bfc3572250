// ZEM::CommandRequestImpl: the staged steps of one command request and how they are sent.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Interruption.h"
#include "HX/NodeId.h"
#include "runtime/call/NodeLink.h"
#include "runtime/request/RequestSender.h"

namespace ZEM {

class Parameters;

class CommandRequestImpl {
 public:
  enum Step { kBegin = 0, kSend = 1, kEnd = 2 };

  CommandRequestImpl(std::string name, int32_t version, uint64_t guid, bool debug,
                     std::shared_ptr<RequestBalancer> balancer);
  /// A request destroyed before any send leaves nothing pending on its node.
  ~CommandRequestImpl();
  CommandRequestImpl(const CommandRequestImpl&) = delete;
  CommandRequestImpl& operator=(const CommandRequestImpl&) = delete;

  /// Refused for an empty name, or a target that is gone unless a balancer sends.
  long Prepare(HostLink<RequestSender> link, RequestSender& node, const HX::NodeId& target);
  /// Stages one step; refused out of order (begin once, then sends, then end once).
  long Stage(Step step, const Parameters& parameters);
  long Send(bool interruptible);
  long SendAndWait(bool interruptible);
  long SendOnDisconnection();
  /// Spends the request: every later step, send and handler setting gives E_FAIL.
  void Release();
  void SetReplayMode();
  long Interrupt();
  long SetErrorCallback(std::function<long(const Parameters&)> callback);
  long SetTerminateCallback(std::function<long()> callback);

  uint64_t GetGuid() const { return guid_; }

 private:
  void ClearSteps();
  /// `send(interruption)`: with one that `Interrupt` reaches when `interruptible`, else with null.
  template <class SendStep>
  long WithInterruption(bool interruptible, SendStep send);

  HostLink<RequestSender> link_;          // empty before Prepare and after Release
  HostLink<RequestSender> registryLink_;  // kept to drop the pending entry of an unsent request
  std::string name_;
  int32_t version_;
  uint64_t guid_;
  bool debug_;
  std::shared_ptr<RequestBalancer> balancer_;
  std::unique_ptr<Parameters> header_;
  uint32_t flags_ = 1;  // 1: begin not staged yet; 2: begun, not ended; 4: ended
  HX::NodeId target_;
  bool sent_ = false;
  std::mutex interruptionsMutex_;                // guards interruptions_: an interruption may come from another thread
  std::vector<HX::Interruption> interruptions_;  // guarded by interruptionsMutex_
};

}  // namespace ZEM
