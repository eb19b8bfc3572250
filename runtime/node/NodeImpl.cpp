/*
 * Runs a node's lifecycle and wires its pieces to the pool and the kernel. Start publishes the
 * adapter's pointer, launches it and, for a blocked node, unblocks it and waits on a semaphore
 * that OnStarted or OnStopped raises. OnStopped cuts the link and empties the functions, and
 * OnAdapterDestroyed clears the kernel pointers. Those atomic pointers are the shared state: null
 * means that there is no kernel node to use.
 */
#include "runtime/node/NodeImpl.h"

#include "HX/PrivateServices.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Log.h"
#include "ZEM/Node.h"
#include "ZEM/Types.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/FunctionFactoryHolder.h"
#include "runtime/node/NodeAdapters.h"
#include "runtime/request/CommandRequestCallbacks.h"

namespace ZEM {

namespace {
// The longest that Start waits for a blocked node. When it runs out, Start returns as usual with
// kernel_ still set.
constexpr uint32_t kStartupWaitMs = 10000;
}

// Members are initialized in the order the class declares them, not the order written here. host_
// comes first because the getters called in this list read it, and tables_ must precede uploads_,
// as record_ must precede answers_.
NodeImpl::NodeImpl(NodeHost& host, const CallableTables& tables, void* userData)
    : host_(host),
      handle_(std::make_unique<Node>(*this)),
      link_(std::make_shared<NodeLink>()),
      tables_(tables),
      uploads_(tables_, GetRepository(), host.GetPoolName()),
      userData_(userData),
      recordHost_(host.GetPoolName(), host.GetPoolDefinition(), GetTypes(), kernel_),
      record_(recordHost_),
      answers_(record_, GetProfiler(), GetTypes(), [this](const std::string& text) { return LogFailure(text); }) {}

NodeImpl::~NodeImpl() {
  // Detached before anything is torn down, so that whoever still holds the link finds no node
  // during the steps below.
  link_->Detach();
  server_.Close();
  sender_.GetRequests().Clear();
  events_.Clear();
  kernel_.store(nullptr);
  callbackNode_.store(nullptr);
}

NodeImpl& NodeImpl::Of(Node& node) { return node.GetImpl(); }

// These lookups let code that holds only a Node reach its pieces. The references belong to the
// node and are valid no longer than it is.
CommandHost& CommandHost::Of(Node& node) { return NodeImpl::Of(node).GetServer(); }

LocalCalls& LocalCalls::Of(Node& node) { return NodeImpl::Of(node); }

Types& NodeImpl::GetTypes() const { return host_.GetTypes(); }
DeclarativeRepository& NodeImpl::GetRepository() const { return host_.GetRepository(); }
const std::string& NodeImpl::GetPoolName() const { return host_.GetPoolName(); }
DeclarativePoolDefinition* NodeImpl::GetPoolDefinition() const { return host_.GetPoolDefinition(); }
CallProfiler* NodeImpl::GetProfiler() const { return host_.GetProfiler(); }

NodeRecordState& RecordStateOf(Node& node) { return NodeImpl::Of(node).GetRecordState(); }
RequestRegistry& RequestsOf(Node& node) { return NodeImpl::Of(node).GetSender().GetRequests(); }

void NodeImpl::ListCommands(std::vector<DeclarativeCommandDefinition*>& commands) const {
  tables_.ListCommands(commands);
}

void NodeImpl::ListFunctions(std::vector<const DeclarativeFunctionDefinition*>& uploaded,
                             std::vector<const DeclarativeFunctionDefinition*>& declared) const {
  tables_.ListFunctions(uploaded, declared);
}

long NodeImpl::LogFailure(const std::string& text) {
  if (HX::Node* kernel = GetHXNode()) {
    Log::Error(*kernel, text);
  } else {
    Log::Error(host_.GetContext(), text);
  }
  return E_FAIL;
}

void NodeImpl::Start(const HX::NodeSettings* settings, bool callbackNode) {
  auto adapter = callbackNode ? MakeCallbackNodeAdapter(*this, GetPoolName(), settings)
                              : MakeBlockedNodeAdapter(*this, GetPoolName(), settings);
  // Known before launching: a callback node's first callbacks may run before Launch returns.
  HX::Node* kernel = adapter.get();
  // The release store pairs with the acquire load in GetHXNode: a thread that sees the pointer
  // also sees the adapter fully built.
  kernel_.store(kernel, std::memory_order_release);
  // The downcast holds only because this same flag chose MakeCallbackNodeAdapter above.
  if (callbackNode) callbackNode_.store(static_cast<HX::CallbackNode*>(kernel), std::memory_order_release);
  if (FAILED(host_.Launch(std::move(adapter)))) {
    // The launcher destroyed the adapter, which cleared both pointers.
    kernel_.store(nullptr);
    callbackNode_.store(nullptr);
    return;
  }
  // A callback node is neither unblocked nor waited for, so Start may return before its OnStarted
  // has run.
  if (callbackNode) return;
  if (FAILED(host_.UnblockNode(*kernel))) {
    // The launch succeeded, so the launcher owns the adapter and the raw pointer is still valid
    // for Stop. callbackNode_ was never set on this path.
    kernel->Stop();
    kernel_.store(nullptr);
    return;
  }
  started_.TimedWait(kStartupWaitMs);
}

long NodeImpl::Stop() {
  HX::Node* kernel = GetHXNode();
  return kernel ? kernel->Stop() : E_FAIL;
}

long NodeImpl::OnStarted() {
  const long rc = host_.OnNodeCreated(*handle_);
  HX::Node* kernel = GetHXNode();
  if (SUCCEEDED(rc)) {
    // The kernel makes the node selectable once this returns: the creator is released after that, from the mailbox.
    if (!kernel || FAILED(kernel->Post([this] { started_.Signal(); }))) started_.Signal();
    return S_OK;
  }
  if (!kernel) return rc;
  Log::Error(*kernel, "Error: User callback onNodeCreated failed. Stopping Node.");
  // The semaphore is not raised here: a creator waiting in Start is released by OnStopped.
  return kernel->Stop();
}

void NodeImpl::OnStopped() {
  // Raised first to free a Start that still waits because creation failed. After a normal start
  // nobody is waiting for it.
  started_.Signal();
  // The pool's callback runs while the link and the functions are still in place; the steps after
  // it take them away.
  host_.OnNodeDeleted(*handle_);
  // From here on channels, requests and balancers that outlive their call find no node.
  link_->Detach();
  server_.ReleaseFunctionsOnStop();
  tables_.ClearFunctions();
}

long NodeImpl::OnConnect(const HX::ChannelId& peer, const HX::ChannelInfos& infos) {
  return host_.OnConnect(*handle_, peer, infos);
}

long NodeImpl::OnDisconnect(const HX::ChannelId& peer) {
  // The record state drops the peer before the pool's callback runs, whatever that callback
  // returns.
  record_.OnRequesterDisconnected(peer);
  return host_.OnDisconnect(*handle_, peer);
}

void NodeImpl::OnAdapterDestroyed() {
  // Running calls are released while kernel_ is still set; in the other order, GetKernelNode would
  // give them null during their release.
  server_.ReleaseRunningCalls();
  kernel_.store(nullptr);
  callbackNode_.store(nullptr);
}

}  // namespace ZEM
