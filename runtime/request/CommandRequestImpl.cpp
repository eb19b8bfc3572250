#include "runtime/request/CommandRequestImpl.h"

#include "ZEM/Parameters.h"
#include "runtime/call/MessageKeys.h"
#include "runtime/channel/NodeMessages.h"
#include "runtime/request/RequestRegistry.h"

namespace ZEM {

namespace {
namespace Keys = MessageKeys;
enum Flags : uint32_t { kBeginAllowed = 1, kBegun = 2, kEnded = 4 };
}  // namespace

CommandRequestImpl::CommandRequestImpl(std::string name, int32_t version, uint64_t guid, bool debug,
                                       std::shared_ptr<RequestBalancer> balancer)
    : name_(std::move(name)), version_(version), guid_(guid), debug_(debug), balancer_(std::move(balancer)) {}

CommandRequestImpl::~CommandRequestImpl() {
  if (sent_ || !registryLink_) return;
  if (auto node = registryLink_.Enter()) node->GetRequests().Drop(guid_, true);
}

long CommandRequestImpl::Prepare(HostLink<RequestSender> link, RequestSender& node, const HX::NodeId& target) {
  if (name_.empty()) return E_FAIL;
  target_ = target;
  link_ = link;
  registryLink_ = std::move(link);
  if (!balancer_ && target.GetStatus() == HX::disconnected) return E_FAIL;
  if (header_) return S_OK;
  header_ = std::make_unique<Parameters>(node.GetTypes());
  header_->WriteUint8(Keys::Kind, static_cast<uint8_t>(MessageKind::CommandStep));
  header_->WriteString(Keys::Command, name_);
  header_->WriteUint64(Keys::Guid, guid_);
  header_->WriteInt32(Keys::Version, version_);
  header_->WriteUint8(Keys::Protocol, kProtocol);
  if (debug_) header_->WriteBool(Keys::Debug, true);
  return S_OK;
}

long CommandRequestImpl::Stage(Step step, const Parameters& parameters) {
  if (!header_) return E_FAIL;
  switch (step) {
    case kBegin:
      if (!(flags_ & kBeginAllowed)) return E_FAIL;
      flags_ = (flags_ & ~kBeginAllowed) | kBegun;
      break;
    case kSend:
      if (flags_ & (kBeginAllowed | kEnded)) return E_FAIL;
      break;
    case kEnd:
      if (flags_ & (kBeginAllowed | kEnded)) return E_FAIL;
      flags_ = (flags_ & ~kBegun) | kEnded;
      break;
  }
  if (parameters.IsEmpty()) return header_->WriteUint8(Keys::Steps[step], 1);
  return header_->WriteParameters(Keys::Steps[step], parameters);
}

void CommandRequestImpl::ClearSteps() {
  for (const char* key : Keys::Steps) header_->RemoveProperty(key);
}

template <class SendStep>
long CommandRequestImpl::WithInterruption(bool interruptible, SendStep send) {
  if (!interruptible) return send(nullptr);
  HX::Interruption interruption;
  {
    // Not held across the send, so that Interrupt from another thread reaches it while it waits.
    std::lock_guard lock(interruptionsMutex_);
    interruptions_.push_back(interruption);
  }
  return send(&interruption);
}

long CommandRequestImpl::Send(bool interruptible) {
  if (!header_) return E_FAIL;
  long rc = E_FAIL;
  if (balancer_) {
    rc = balancer_->Send(*header_);
  } else if (auto node = link_.Enter()) {
    rc = WithInterruption(interruptible, [&](HX::Interruption* interruption) {
      return node->SendRequestStep(target_, *header_, guid_, interruption);
    });
  }
  if (SUCCEEDED(rc)) sent_ = true;
  ClearSteps();  // Also after a failed send: the next message carries only what is staged after this one.
  return rc;
}

long CommandRequestImpl::SendAndWait(bool interruptible) {
  if (!header_) return E_FAIL;
  auto node = link_.Enter();
  if (!node) return E_FAIL;
  const long rc = WithInterruption(interruptible, [&](HX::Interruption* interruption) {
    return node->SendRequestStepAndWait(target_, *header_, guid_, interruption);
  });
  if (SUCCEEDED(rc)) sent_ = true;
  ClearSteps();
  return rc;
}

long CommandRequestImpl::SendOnDisconnection() {
  if (!header_) return E_FAIL;
  auto node = link_.Enter();
  if (!node) return E_FAIL;
  const long rc = node->SendOnDisconnection(target_, *header_);
  if (SUCCEEDED(rc)) sent_ = true;
  ClearSteps();
  return rc;
}

void CommandRequestImpl::Release() {
  header_.reset();
  link_.Reset();
}

void CommandRequestImpl::SetReplayMode() {
  if (header_) header_->WriteUint8(Keys::Replay, 1);
}

long CommandRequestImpl::Interrupt() {
  std::vector<HX::Interruption> interruptions;
  {
    std::lock_guard lock(interruptionsMutex_);
    interruptions.swap(interruptions_);
  }
  for (auto& interruption : interruptions) interruption.Interrupt();
  return S_OK;
}

long CommandRequestImpl::SetErrorCallback(std::function<long(const Parameters&)> callback) {
  auto node = link_.Enter();
  return node ? node->GetRequests().SetErrorCallback(guid_, std::move(callback)) : E_FAIL;
}

long CommandRequestImpl::SetTerminateCallback(std::function<long()> callback) {
  auto node = link_.Enter();
  return node ? node->GetRequests().SetTerminateCallback(guid_, std::move(callback)) : E_FAIL;
}

}  // namespace ZEM
