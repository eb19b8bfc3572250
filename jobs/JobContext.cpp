// Job contexts and the one call path of the jobs client.
#include "ZEM/JobContext.h"

#include <utility>

#include "HX/Criterion.h"
#include "HX/Result.h"
#include "HX/Status.h"
#include "ZEM/Node.h"
#include "jobs/JobContext.h"

namespace ZEM {
namespace {

constexpr const char* kQueuePool = "ZEMQueue";
constexpr double kQueueSelectionTimeout = 300;

HX::ChannelInfos InfosFromText(const VELUnicodeString& text) {
  HX::ChannelInfos infos;
  HX::ChannelInfos::FromJSON(text, infos);  // text that is not a JSON object leaves the caller without identity
  return infos;
}

}  // namespace

JobContextImpl::JobContextImpl(Node& node, HX::ChannelInfos infos)
    : callerInfos_(std::make_shared<const HX::ChannelInfos>(std::move(infos))),
      node_(&node),
      queueNode_(std::make_shared<QueueNode>()) {}

HX::NodeId& JobContextImpl::GetQueueNode() {
  HX::NodeId& queue = queueNode_->id;
  if (queue.GetStatus() == HX::disconnected) {
    node_->Select(kQueuePool, queue, HX::Criterion::Timeout(kQueueSelectionTimeout), *callerInfos_);
  }
  return queue;
}

long JobContextImpl::CallQueue(const VELUnicodeString& function, int version, const Parameters& inputs,
                               const Callbacks& callbacks) {
  return node_->CallAndWait(GetQueueNode(), function, version, inputs, callbacks, false);
}

Parameters JobContextImpl::CreateInputs() const { return node_->CreateParameters(); }

JobContext::JobContext(Node& node, const VELUnicodeString& infos)
    : impl_(std::make_unique<JobContextImpl>(node, InfosFromText(infos))) {}
JobContext::JobContext(Node& node, const HX::ChannelInfos& infos)
    : impl_(std::make_unique<JobContextImpl>(node, infos)) {}
JobContext::JobContext(const JobContext& other)
    : impl_(other.impl_ ? std::make_unique<JobContextImpl>(*other.impl_) : nullptr) {}
JobContext::JobContext(JobContext&& other) noexcept = default;
JobContext& JobContext::operator=(const JobContext& other) {
  if (this != &other) impl_ = other.impl_ ? std::make_unique<JobContextImpl>(*other.impl_) : nullptr;
  return *this;
}
JobContext& JobContext::operator=(JobContext&& other) noexcept {
  if (this != &other) impl_ = std::move(other.impl_);
  return *this;
}
JobContext::~JobContext() = default;

}  // namespace ZEM
