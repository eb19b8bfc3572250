// ZEM::NodeImpl: the state of one node of a pool, bound to one kernel node.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/Criterion.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "ZEM/CallId.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Parameters.h"
#include "repository/CommandHost.h"
#include "runtime/call/NodeLink.h"
#include "runtime/channel/AnswerWriter.h"
#include "runtime/channel/ChannelHost.h"
#include "runtime/channel/NodeMessages.h"
#include "runtime/node/CallExecution.h"
#include "runtime/node/LocalCalls.h"
#include "runtime/node/NodeCallableTables.h"
#include "runtime/node/NodeCaller.h"
#include "runtime/node/NodeEvents.h"
#include "runtime/node/NodeHost.h"
#include "runtime/node/NodeRecordHost.h"
#include "runtime/node/NodeSender.h"
#include "runtime/node/UploadedFunctions.h"

namespace JSON {
class JIStream;
}

namespace ZEM {

class CallProfiler;
struct CallableTables;
class Channel;
class CommandInstance;
class Commands;
class CommandRequestImpl;
class DeclarativeCommandDefinition;
class DeclarativeFunctionDefinition;
class DeclarativePoolDefinition;
class DeclarativeRepository;
class ErrorCollector;
class FunctionFactoryHolder;
class FunctionInterface;
class Node;
class Parameters;
class Types;

class ZEM_INTERNAL NodeImpl final : public CommandHost,
                                    public LocalCalls,
                                    public NodeEvents::Host,
                                    public ChannelHost,
                                    public NodeSender::Host,
                                    public NodeCaller::Host {
 public:
  NodeImpl(NodeHost& host, const CallableTables& tables, void* userData);
  ~NodeImpl() override;
  NodeImpl(const NodeImpl&) = delete;
  NodeImpl& operator=(const NodeImpl&) = delete;

  static NodeImpl& Of(Node& node);

  // Lifecycle (NodeImpl.cpp).
  void Start(const HX::NodeSettings* settings, bool callbackNode);
  long Stop();
  long OnStarted();
  void OnStopped();
  long OnConnect(const HX::ChannelId& peer, const HX::ChannelInfos& infos);
  long OnDisconnect(const HX::ChannelId& peer);
  void OnAdapterDestroyed();
  void NotifyCommandFinished(const CallKey& key) override;
  void NotifyFunctionFinished(const CallKey& key, FunctionInterface* instance) override;
  void ReleaseRunningCalls();
  /// Logs on the kernel node, or on the context when there is none; returns E_FAIL.
  long LogFailure(const std::string& text) override;

  // Serving (Serving.cpp), on the compute thread.
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override;
  /// The writer of this node's answers, which the channels use too.
  AnswerWriter& GetAnswers() override { return answers_; }
  long AnswerCommandSystemError(const std::string& pool, const std::string& text, HX::Channel& channel,
                                const CallId& call) override {
    return answers_.AnswerCommandSystemError(pool, text, channel, call);
  }

  // Calling (NodeCaller.cpp).
  NodeCaller& GetCaller() { return caller_; }
  long CallLocalFunction(const std::string& name, int version, const Parameters& inputs, const AnswerHandlers& handlers,
                         const Channel& caller, bool debug) override {
    return caller_.CallLocalFunction(name, version, inputs, handlers, caller, debug);
  }
  long CallLocalFunctionDefinition(const std::string& name, int version,
                                   std::shared_ptr<const DeclarativeFunctionDefinition> definition,
                                   const Parameters& inputs, const AnswerHandlers& handlers, const Channel& caller,
                                   bool debug) override {
    return caller_.CallLocalFunctionDefinition(name, version, std::move(definition), inputs, handlers, caller, debug);
  }

  // Events (NodeEvents.cpp).
  NodeEvents& GetEvents() { return events_; }
  long EmitEvent(const std::string& event, const Parameters& data) override { return events_.EmitEvent(event, data); }

  // Sends and requests (NodeSender.cpp).
  NodeSender& GetSender() { return sender_; }

  // The callable table (NodeImpl.cpp), with the uploads (UploadedFunctions.cpp).
  UploadedFunctions& GetUploads() override { return uploads_; }
  void ListCommands(std::vector<DeclarativeCommandDefinition*>& commands) const override;
  void ListFunctions(std::vector<const DeclarativeFunctionDefinition*>& uploaded,
                     std::vector<const DeclarativeFunctionDefinition*>& declared) const override;

  // Accessors.
  Node& GetHandle() const { return *handle_; }
  NodeHost& GetHost() const { return host_; }
  Types& GetTypes() const override;
  DeclarativeRepository& GetRepository() const override;
  const std::string& GetPoolName() const override;
  DeclarativePoolDefinition* GetPoolDefinition() const override;
  HX::Node* GetHXNode() const { return kernel_.load(std::memory_order_acquire); }
  HX::CallbackNode* GetCallbackNode() const { return callbackNode_.load(std::memory_order_acquire); }
  NodeRecordState& GetRecordState() { return record_; }
  CallProfiler* GetProfiler() const override;
  void* GetUserData() const { return userData_; }
  void* GetPoolData(const std::string& pool) const override;
  /// The link to this node as `Host` sees it.
  template <class Host>
  HostLink<Host> LinkAs(Host& host) const {
    return HostLink<Host>(link_, host);
  }
  uint64_t NextGuid() override { return counter_.fetch_add(1, std::memory_order_relaxed) % kLocalGuidBase; }
  uint64_t NextLocalGuid() override { return counter_.fetch_add(1, std::memory_order_relaxed) + kLocalGuidBase; }
  /// True on this node's compute thread.
  bool IsInsideCompute() const;

  // CommandHost, for the command instances.
  Channel OpenCommandChannel(HX::Channel& channel, const CallId& call, CommandStep step, uint32_t position,
                             DeclarativeCommandDefinition& definition,
                             std::function<void(HX::Channel&)> onReleased) override;
  void FailCommandChannel(Channel& channel, const std::string& text) override;
  void LogError(const std::string& text) override { LogFailure(text); }
  HX::Node* GetKernelNode() const override { return GetHXNode(); }
  std::string GetServingPoolName() override;
  void AddUsage(const std::string& fullName) override;
  std::unique_ptr<ProfileSample> StartSample(const CallId& call, CommandSampleKind kind) override;
  bool ShouldRecord(const HX::Channel& channel) override { return record_.ShouldRecord(channel); }
  void RecordCommandEnd(const std::string& pool, const std::string& name, int version,
                        const HX::ChannelId& channel) override {
    record_.RecordCommandEnd(pool, name, version, channel);
  }

 private:
  /// A function instance that still lives: given back to its holder when its call has ended.
  struct RunningFunction {
    std::shared_ptr<FunctionFactoryHolder> holder;
    FunctionInterface* instance = nullptr;
    CallId call;
    bool debug = false;
  };

  // Serving steps.
  long OnMessage(Parameters& message, HX::Channel& channel, ProfilerMessageScope& scope);
  long OnFunctionCall(Parameters& message, HX::Channel& channel, ProfilerMessageScope& scope);
  long ExecuteCall(CallExecution run) override;
  long CreateFunctionInstance(const CallId& call, const std::shared_ptr<FunctionFactoryHolder>& holder, bool debug,
                              ErrorCollector& errors, FunctionInterface*& instance);
  void DeleteFunctionInstance(const CallKey& key);
  long OnCommandMessage(Parameters& message, HX::Channel& channel, ProfilerMessageScope& scope);
  CommandInstance* CreateCommandInstance(ErrorCollector& errors, const CallId& call, bool debug);
  long ProcessFinishedCalls(ProfilerMessageScope& scope);
  long OnDisconnection(HX::Channel& channel, ProfilerMessageScope& scope);
  long OnRequestAnswer(const Parameters& message, ProfilerMessageScope& scope);
  long OnCommandFinished(const Parameters& message, ProfilerMessageScope& scope);
  long OnRecordControl(const Parameters& message, HX::Channel& channel);
  long WakeUp();

  NodeHost& host_;
  std::unique_ptr<Node> handle_;  // first made, last destroyed: instances released below may still use it
  std::shared_ptr<NodeLink> link_;
  NodeCallableTables tables_;                     // compute thread only
  UploadedFunctions uploads_;                     // into tables_
  FunctionInterface* currentInstance_ = nullptr;  // compute thread only: set around the release of its channel
  void* userData_;
  std::atomic<uint64_t> counter_{1};
  HX::Semaphore started_;
  std::atomic<HX::Node*> kernel_{nullptr};
  std::atomic<HX::CallbackNode*> callbackNode_{nullptr};
  std::map<CallKey, std::unique_ptr<CommandInstance>> runningCommands_;  // compute thread only
  std::map<CallKey, RunningFunction> runningFunctions_;                  // compute thread only
  NodeSender sender_{*this, link_};
  NodeEvents events_{*this};
  HX::details::ConcurrentQueue<CallKey> completions_;
  NodeRecordHost recordHost_;
  NodeRecordState record_;  // served by recordHost_
  AnswerWriter answers_;    // into record_
  NodeCaller caller_{*this, record_, answers_, tables_};
};

}  // namespace ZEM
