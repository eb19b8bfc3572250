/*
 * Creates the nodes of one pool from its definition and serves as their host, passing their
 * requests on to the root and their lifecycle events to the definition. The definition may be null
 * when the pool could not be read, so each use of it checks first. Node creation is serialised by
 * the pool's mutex, while errors and usage are published after the lock is released.
 */
#include "runtime/root/PoolImpl.h"

#include "HX/PrivateServices.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "ZEM/DeclarativePoolDescription.h"
#include "ZEM/ErrorCollector.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"
#include "runtime/root/CommandsImpl.h"

namespace ZEM {

PoolImpl::PoolImpl(Commands& owner, DeclarativePoolDefinition* definition, std::string name)
    : owner_(owner), definition_(definition), name_(std::move(name)) {}

PoolImpl::~PoolImpl() {
  // The nodes are destroyed here, while the name, the definition pointer and the root reference
  // that they reach through their host still exist.
  HX::ScopedLock lock(mutex_);
  nodes_.clear();
}

bool PoolImpl::IsRecordable() const { return definition_ && definition_->IsRecordable(); }

Node* PoolImpl::CreateNode(bool callbackNode, const HX::NodeSettings* settings, void* data) {
  if (!definition_) return nullptr;  // Nothing to serve: the reason was published when the pool was read.
  CommandsImpl& root = owner_.GetImpl();
  OwnedNode* node = nullptr;
  {
    HX::ScopedLock lock(mutex_);
    // Checked before anything is added, so a failed check leaves `nodes_` as it was.
    if (!definition_->GetDescription().CheckErrors(root.GetContext())) return nullptr;
    nodes_.emplace_back(*this, definition_->GetCallableTables(), data);
    node = &nodes_.back();
    node->Start(settings, callbackNode);
  }
  // Errors gathered while pools were read have waited for a node to carry them; with a null kernel
  // node they go to the context.
  root.PublishPendingErrors(node->GetKernelNode());
  // The usage is declared only when a kernel node exists and has usage reports enabled.
  if (HX::Node* kernel = node->GetKernelNode(); kernel && HX::PrivateServices::IsUsageEnabled(*kernel)) {
    definition_->DeclareUsage(*kernel);
  }
  return &node->GetHandle();
}

long PoolImpl::ImportDeclarativePool(const std::string& name) {
  // A pool that could not be read has no definition to extend; the call changes nothing and
  // returns `S_OK`.
  if (!definition_) return S_OK;
  ErrorCollector errors;
  CommandsImpl& root = owner_.GetImpl();
  // The repository adds and resolves the import under its own loading lock.
  root.GetDeclarativeRepository().ImportDeclarativePool(*definition_, name, errors);
  if (!errors.HasErrors()) return S_OK;
  // Only queued here: the text is published by the next flush, for instance when a node is
  // created.
  root.PublishError(errors.Join());
  return E_FAIL;
}

const HX::Context& PoolImpl::GetContext() const { return owner_.GetImpl().GetContext(); }
Types& PoolImpl::GetTypes() const { return owner_.GetImpl().GetTypes(); }
DeclarativeRepository& PoolImpl::GetRepository() const { return owner_.GetImpl().GetDeclarativeRepository(); }
CallProfiler* PoolImpl::GetProfiler() const { return owner_.GetImpl().GetProfiler(); }
Response& PoolImpl::GetDefaultResponse() { return owner_.GetImpl().GetDefaultResponse(); }
long PoolImpl::Launch(std::unique_ptr<HX::Node> adapter) { return owner_.GetImpl().Launch(std::move(adapter)); }
long PoolImpl::UnblockNode(HX::Node& kernel) { return owner_.GetImpl().UnblockNode(kernel); }

long PoolImpl::OnNodeCreated(Node& node) {
  // Without a definition the creation and deletion hooks answer `S_FALSE`, the two connection
  // hooks below `S_OK`.
  return definition_ ? definition_->OnNodeCreated(node, owner_.GetImpl().GetArguments()) : S_FALSE;
}

long PoolImpl::OnNodeDeleted(Node& node) {
  return definition_ ? definition_->OnNodeDeleted(node, owner_.GetImpl().GetArguments()) : S_FALSE;
}

long PoolImpl::OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) {
  return definition_ ? definition_->OnConnect(node, peer, infos) : S_OK;
}

long PoolImpl::OnDisconnect(Node& node, const HX::ChannelId& peer) {
  return definition_ ? definition_->OnDisconnect(node, peer) : S_OK;
}

}  // namespace ZEM
