/*
 * Forwards a pool's calls to a heap-allocated NodeImpl, whose definition the header's users never
 * need.
 */
#include "runtime/node/OwnedNode.h"

#include "runtime/node/NodeImpl.h"

namespace ZEM {

OwnedNode::OwnedNode(NodeHost& host, const CallableTables& tables, void* userData)
    : impl_(std::make_unique<NodeImpl>(host, tables, userData)) {}
// Defaulted here, where NodeImpl is complete, because unique_ptr cannot delete an incomplete type.
OwnedNode::~OwnedNode() = default;
// The source is left with a null `impl_`: afterwards only destroy it or assign to it.
OwnedNode::OwnedNode(OwnedNode&&) noexcept = default;
OwnedNode& OwnedNode::operator=(OwnedNode&&) noexcept = default;

void OwnedNode::Start(const HX::NodeSettings* settings, bool callbackNode) { impl_->Start(settings, callbackNode); }
HX::Node* OwnedNode::GetKernelNode() const { return impl_->GetHXNode(); }
Node& OwnedNode::GetHandle() const { return impl_->GetHandle(); }

}  // namespace ZEM
