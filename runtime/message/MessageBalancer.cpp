#include "ZEM/MessageBalancer.h"

#include "HX/Result.h"
#include "ZEM/Request.h"
#include "runtime/message/MessageBalancerImpl.h"
#include "runtime/request/CommandRequestCallbacks.h"
#include "runtime/request/CommandRequestImpl.h"

namespace ZEM {

MessageBalancer::MessageBalancer() : impl_(std::make_shared<MessageBalancerImpl>()) {}

MessageBalancer::MessageBalancer(std::shared_ptr<MessageBalancerImpl> impl) : impl_(std::move(impl)) {}

long MessageBalancer::WaitAll() { return impl_->WaitAll(); }

Request MessageBalancer::CreateRequest(const VELUnicodeString& name, int version,
                                       const std::function<long(const Parameters&)>& onSuccess) {
  auto node = impl_->GetLink().Enter();
  if (!node) return Request();
  return Request(
      node->CreateRequest(HX::NodeId(), name.ToUTF8(), version, CommandRequestCallbacks(onSuccess), false, impl_));
}

}  // namespace ZEM
