// ZEM::NodeServer: the receiving side of a node, every binary that the kernel delivers to it, the calls and commands
// that it runs, and the channels that answer them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/Node.h"
#include "HX/Sync.h"
#include "ZEM/CallId.h"
#include "ZEM/Export.h"
#include "ZEM/Parameters.h"
#include "parameters/KeptSet.h"
#include "repository/CommandHost.h"
#include "runtime/call/NodeLink.h"
#include "runtime/channel/AnswerWriter.h"
#include "runtime/channel/ChannelHost.h"
#include "runtime/command/CommandInstance.h"
#include "runtime/node/CallExecution.h"
#include "runtime/node/NodeFacts.h"

namespace ZEM {

class CallProfiler;
class Commands;
class DeclarativePoolDefinition;
class ErrorCollector;
class FunctionFactoryHolder;
class FunctionInterface;
class Node;
class NodeCallableTables;
class NodeEvents;
class NodeRecordState;
class NodeSender;
class Parameters;
class ProfilerMessageScope;
class Types;

/// Held by its node, which it reaches through `Host` and the pieces it is given. Serves on the node's compute thread;
/// the channels and command instances that it hands out reach it through the node's link.
class ZEM_INTERNAL NodeServer final : public CommandHost, public ChannelHost {
 public:
  /// What the server needs of its node.
  class Host : public NodeFacts {
   public:
    virtual DeclarativePoolDefinition* GetPoolDefinition() const = 0;
    virtual CallProfiler* GetProfiler() const = 0;
    /// Logs on the kernel node, or on the context when there is none; returns E_FAIL.
    virtual long LogFailure(const std::string& text) = 0;
    /// The root, as the command factories are given it.
    virtual Commands& GetRoot() const = 0;

   protected:
    ~Host() = default;
  };

  /// The pieces of the node that serving uses.
  struct Pieces {
    Node& handle;
    std::shared_ptr<NodeLink> link;
    const NodeCallableTables& tables;
    NodeRecordState& record;
    AnswerWriter& answers;
    NodeEvents& events;
    NodeSender& sender;
  };

  NodeServer(Host& host, Pieces pieces);
  ~NodeServer() override;
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  long OnBinary(const HX::Binary& binary, HX::Channel& channel);
  long ExecuteCall(CallExecution run);

  /// Gives back every running call: the commands' instances and the functions' instances, with no profile.
  void ReleaseRunningCalls();
  /// Gives back the functions' instances once the node has stopped, each profiled.
  void ReleaseFunctionsOnStop();
  /// At the node's end: gives back every running call and forgets the finished calls not yet processed.
  void Close();
  /// True on this node's compute thread.
  bool IsInsideCompute() const;

  // ChannelHost, for the channels.
  Types& GetTypes() const override { return host_.GetTypes(); }
  long LogFailure(const std::string& text) override { return host_.LogFailure(text); }
  AnswerWriter& GetAnswers() override { return answers_; }
  void NotifyFunctionFinished(const CallKey& key, FunctionInterface* instance) override;
  long EmitEvent(const std::string& event, const Parameters& data) override;

  // CommandHost, for the command instances.
  Channel OpenCommandChannel(HX::Channel& channel, const CallId& call, CommandStep step, uint32_t position,
                             DeclarativeCommandDefinition& definition,
                             std::function<void(HX::Channel&)> onReleased) override;
  void FailCommandChannel(Channel& channel, const std::string& text) override;
  long AnswerCommandSystemError(const std::string& pool, const std::string& text, HX::Channel& channel,
                                const CallId& call) override {
    return answers_.AnswerCommandSystemError(pool, text, channel, call);
  }
  void NotifyCommandFinished(const CallKey& key) override;
  void LogError(const std::string& text) override { host_.LogFailure(text); }
  HX::Node* GetKernelNode() const override { return host_.GetKernelNode(); }
  void* GetPoolData(const std::string& pool) const override;
  std::string GetServingPoolName() override;
  void AddUsage(const std::string& fullName) override;
  std::unique_ptr<ProfileSample> StartSample(const CallId& call, CommandSampleKind kind) override;
  bool ShouldRecord(const HX::Channel& channel) override;
  void RecordCommandEnd(const std::string& pool, const std::string& name, int version,
                        const HX::ChannelId& channel) override;

 private:
  /// A function instance that still lives: given back to its holder when its call has ended.
  struct RunningFunction {
    std::shared_ptr<FunctionFactoryHolder> holder;
    FunctionInterface* instance = nullptr;
    CallId call;
    bool debug = false;
  };

  /// A call whose `Execute` runs now, kept on the stack of the serving thread with the calls that it runs within
  /// (one that waits for an answer serves others meanwhile). Its instance enters the running-functions map only if
  /// its channel outlives the execution: a call answered before it returns (most calls) takes no entry.
  struct ExecutingFunction {
    const CallId& call;
    const std::shared_ptr<FunctionFactoryHolder>& holder;
    FunctionInterface* instance;
    bool debug;
    ExecutingFunction* outer;  // the call that this one runs within, if any
    bool deleted = false;      // the instance was given back while its call ran
  };

  HX::Node* GetHXNode() const { return host_.GetKernelNode(); }
  const std::string& GetPoolName() const { return host_.GetPoolName(); }
  CallProfiler* GetProfiler() const { return host_.GetProfiler(); }
  HostLink<ChannelHost> Link() { return HostLink<ChannelHost>(link_, *this); }

  struct MessageFields;
  class ReceivedMessage;

  /// `inputs`: an empty set that a function call's inputs are read into.
  long OnMessage(ReceivedMessage& received, Parameters& inputs, HX::Channel& channel, ProfilerMessageScope& scope);
  long OnFunctionCall(ReceivedMessage& received, Parameters& inputs, HX::Channel& channel, ProfilerMessageScope& scope);
  long CreateFunctionInstance(const CallId& call, const std::shared_ptr<FunctionFactoryHolder>& holder, bool debug,
                              ErrorCollector& errors, FunctionInterface*& instance);
  void DeleteFunctionInstance(const CallKey& key);
  /// Gives back the instance of a call whose execution runs.
  void DeleteExecuting(ExecutingFunction& executing);
  /// After its execution: the instance of a call whose channel still lives enters the map.
  void KeepFunctionInstance(ExecutingFunction& executing);
  /// The executing call of `key` whose instance lives, or null.
  ExecutingFunction* FindExecuting(const CallKey& key) const;
  long OnCommandMessage(Parameters& message, HX::Channel& channel, ProfilerMessageScope& scope);
  CommandInstance* CreateCommandInstance(ErrorCollector& errors, const CallId& call, bool debug);
  long ProcessFinishedCalls(ProfilerMessageScope& scope);
  long OnDisconnection(HX::Channel& channel, ProfilerMessageScope& scope);
  long OnRecordControl(const Parameters& message, HX::Channel& channel);
  long WakeUp();

  Host& host_;
  Node& handle_;
  std::shared_ptr<NodeLink> link_;
  const NodeCallableTables& tables_;  // compute thread only
  NodeRecordState& record_;
  AnswerWriter& answers_;
  NodeEvents& events_;
  NodeSender& sender_;
  FunctionInterface* currentInstance_ = nullptr;  // compute thread only: set around the release of its channel
  std::map<CallKey, std::unique_ptr<CommandInstance>> runningCommands_;  // compute thread only
  std::map<CallKey, RunningFunction> runningFunctions_;                  // compute thread only
  ExecutingFunction* executing_ = nullptr;  // compute thread only: the innermost call whose execution runs
  // compute thread only: the entry of the last function that ended, kept for the next call, which then allocates none
  std::map<CallKey, RunningFunction>::node_type spareFunction_;
  HX::details::ConcurrentQueue<CallKey> completions_;
  // compute thread only: every message is read into the same sets, so that serving one makes no sets of its own
  KeptSet messages_;  // the received message
  KeptSet inputs_;    // the inputs of the call that it makes
};

}  // namespace ZEM
