#include "runtime/root/PoolImpl.h"

#include "HX/PrivateServices.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "ZEM/DeclarativePoolDescription.h"
#include "ZEM/ErrorCollector.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"
#include "runtime/node/NodeImpl.h"
#include "runtime/root/CommandsImpl.h"

namespace ZEM {

PoolImpl::PoolImpl(Commands& owner, DeclarativePoolDefinition* definition, std::string name)
    : owner_(owner), definition_(definition), name_(std::move(name)) {}

PoolImpl::~PoolImpl() {
  HX::ScopedLock lock(mutex_);
  nodes_.clear();
}

bool PoolImpl::IsRecordable() const { return definition_ && definition_->IsRecordable(); }

Node* PoolImpl::CreateNode(bool callbackNode, const HX::NodeSettings* settings, void* data) {
  if (!definition_) return nullptr;  // Nothing to serve: the reason was published when the pool was read.
  CommandsImpl& root = owner_.GetImpl();
  NodeImpl* node = nullptr;
  {
    HX::ScopedLock lock(mutex_);
    if (!definition_->GetDescription().CheckErrors(root.GetContext())) return nullptr;
    nodes_.push_back(std::make_unique<NodeImpl>(*this, owner_, definition_->GetCallableTables(), data));
    node = nodes_.back().get();
    node->Start(settings, callbackNode);
  }
  root.PublishPendingErrors(node->GetHXNode());
  if (HX::Node* kernel = node->GetHXNode(); kernel && HX::PrivateServices::IsUsageEnabled(*kernel)) {
    definition_->DeclareUsage(*kernel);
  }
  return &node->GetHandle();
}

long PoolImpl::ImportDeclarativePool(const std::string& name) {
  if (!definition_) return S_OK;
  ErrorCollector errors;
  CommandsImpl& root = owner_.GetImpl();
  // The repository adds and resolves the import under its own loading lock.
  root.GetDeclarativeRepository().ImportDeclarativePool(*definition_, name, errors);
  if (!errors.HasErrors()) return S_OK;
  root.PublishError(errors.Join());
  return E_FAIL;
}

long PoolImpl::OnNodeCreated(Node& node, Arguments& arguments) {
  return definition_ ? definition_->OnNodeCreated(node, arguments) : S_FALSE;
}

long PoolImpl::OnNodeDeleted(Node& node, Arguments& arguments) {
  return definition_ ? definition_->OnNodeDeleted(node, arguments) : S_FALSE;
}

long PoolImpl::OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) {
  return definition_ ? definition_->OnConnect(node, peer, infos) : S_OK;
}

long PoolImpl::OnDisconnect(Node& node, const HX::ChannelId& peer) {
  return definition_ ? definition_->OnDisconnect(node, peer) : S_OK;
}

}  // namespace ZEM
