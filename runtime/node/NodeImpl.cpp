#include "runtime/node/NodeImpl.h"

#include "HX/PrivateServices.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Log.h"
#include "ZEM/Node.h"
#include "ZEM/Types.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/FunctionFactoryHolder.h"
#include "runtime/command/CommandInstance.h"
#include "runtime/node/NodeAdapters.h"
#include "runtime/request/CommandRequestCallbacks.h"

namespace ZEM {

namespace {
constexpr uint32_t kStartupWaitMs = 10000;
}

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
  link_->Detach();
  currentInstance_ = nullptr;
  ReleaseRunningCalls();
  while (completions_.TryPop()) {
  }
  sender_.GetRequests().Clear();
  events_.Clear();
  kernel_.store(nullptr);
  callbackNode_.store(nullptr);
}

NodeImpl& NodeImpl::Of(Node& node) { return node.GetImpl(); }

CommandHost& CommandHost::Of(Node& node) { return NodeImpl::Of(node); }

LocalCalls& LocalCalls::Of(Node& node) { return NodeImpl::Of(node); }

Types& NodeImpl::GetTypes() const { return host_.GetTypes(); }
DeclarativeRepository& NodeImpl::GetRepository() const { return host_.GetRepository(); }
const std::string& NodeImpl::GetPoolName() const { return host_.GetPoolName(); }
DeclarativePoolDefinition* NodeImpl::GetPoolDefinition() const { return host_.GetPoolDefinition(); }
CallProfiler* NodeImpl::GetProfiler() const { return host_.GetProfiler(); }

NodeRecordState& RecordStateOf(Node& node) { return NodeImpl::Of(node).GetRecordState(); }
RequestRegistry& RequestsOf(Node& node) { return NodeImpl::Of(node).GetSender().GetRequests(); }

namespace {

/// A command phase measured for the profiler; it keeps its own copy of the call's identity.
class CommandPhaseSample final : public ProfileSample {
 public:
  CommandPhaseSample(CallProfiler* profiler, const CallId& call, CommandSampleKind kind)
      : call_(call), scope_(profiler, call_, static_cast<int>(kind)) {}

 private:
  CallId call_;
  ProfilerScope scope_;
};

}  // namespace

std::unique_ptr<ProfileSample> NodeImpl::StartSample(const CallId& call, CommandSampleKind kind) {
  CallProfiler* profiler = GetProfiler();
  if (!profiler) return nullptr;
  return std::make_unique<CommandPhaseSample>(profiler, call, kind);
}

void NodeImpl::ListCommands(std::vector<DeclarativeCommandDefinition*>& commands) const {
  tables_.ListCommands(commands);
}

void NodeImpl::ListFunctions(std::vector<const DeclarativeFunctionDefinition*>& uploaded,
                             std::vector<const DeclarativeFunctionDefinition*>& declared) const {
  tables_.ListFunctions(uploaded, declared);
}

void* NodeImpl::GetPoolData(const std::string& pool) const {
  DeclarativePoolDefinition* definition = GetPoolDefinition();
  return definition ? definition->GetPoolData(pool) : nullptr;
}

bool NodeImpl::IsInsideCompute() const {
  HX::Node* kernel = GetHXNode();
  return kernel && kernel->IsInsideCompute();
}

std::string NodeImpl::GetServingPoolName() {
  HX::Node* kernel = GetHXNode();
  return kernel ? kernel->GetPoolName().ToUTF8() : std::string();
}

void NodeImpl::AddUsage(const std::string& fullName) {
  HX::Node* kernel = GetHXNode();
  if (kernel && HX::PrivateServices::IsUsageEnabled(*kernel)) HX::PrivateServices::AddUsage(*kernel, fullName);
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
  kernel_.store(kernel, std::memory_order_release);
  if (callbackNode) callbackNode_.store(static_cast<HX::CallbackNode*>(kernel), std::memory_order_release);
  if (FAILED(host_.Launch(std::move(adapter)))) {
    // The launcher destroyed the adapter, which cleared both pointers.
    kernel_.store(nullptr);
    callbackNode_.store(nullptr);
    return;
  }
  if (callbackNode) return;
  if (FAILED(host_.UnblockNode(*kernel))) {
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
  return kernel->Stop();
}

void NodeImpl::OnStopped() {
  started_.Signal();
  host_.OnNodeDeleted(*handle_);
  // From here on channels, requests and balancers that outlive their call find no node.
  link_->Detach();
  auto functions = std::move(runningFunctions_);
  runningFunctions_.clear();
  for (auto& [key, running] : functions) {
    ProfilerScope scope(GetProfiler(), running.call, kProfileFunctionDeletion);
    running.holder->DeleteFunctionInstance(running.instance, running.debug);
  }
  tables_.ClearFunctions();
}

long NodeImpl::OnConnect(const HX::ChannelId& peer, const HX::ChannelInfos& infos) {
  return host_.OnConnect(*handle_, peer, infos);
}

long NodeImpl::OnDisconnect(const HX::ChannelId& peer) {
  record_.OnRequesterDisconnected(peer);
  return host_.OnDisconnect(*handle_, peer);
}

void NodeImpl::OnAdapterDestroyed() {
  ReleaseRunningCalls();
  kernel_.store(nullptr);
  callbackNode_.store(nullptr);
}

void NodeImpl::ReleaseRunningCalls() {
  // Entries are detached before anything runs: instances and their channels may re-enter the maps.
  auto commands = std::move(runningCommands_);
  runningCommands_.clear();
  commands.clear();
  auto functions = std::move(runningFunctions_);
  runningFunctions_.clear();
  for (auto& [key, running] : functions) running.holder->DeleteFunctionInstance(running.instance, running.debug);
}

long NodeImpl::WakeUp() {
  HX::Node* kernel = GetHXNode();
  if (!kernel) return E_FAIL;
  HX::NodeId self;
  if (FAILED(kernel->SelectMyself(self))) return E_FAIL;
  return kernel->SendBinary(self, MessageWriter::WakeUp());
}

void NodeImpl::NotifyCommandFinished(const CallKey& key) {
  completions_.Push(key);
  // A failed wake-up leaves the key queued: the next wake-up or the node's destruction takes it.
  WakeUp();
}

void NodeImpl::NotifyFunctionFinished(const CallKey& key, FunctionInterface* instance) {
  if (instance && IsInsideCompute() && instance == currentInstance_) {
    // A synchronous function's channel released right after its execution: no queue, no wake-up.
    DeleteFunctionInstance(key);
    return;
  }
  NotifyCommandFinished(key);
}

}  // namespace ZEM
