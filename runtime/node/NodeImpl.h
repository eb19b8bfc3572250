// ZEM::NodeImpl: one node of a pool, bound to one kernel node.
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
#include "runtime/call/NodeLink.h"
#include "runtime/channel/AnswerWriter.h"
#include "runtime/channel/NodeMessages.h"
#include "runtime/node/CallExecution.h"
#include "runtime/node/LocalCalls.h"
#include "runtime/node/NodeAdapters.h"
#include "runtime/node/NodeCallableTables.h"
#include "runtime/node/NodeCaller.h"
#include "runtime/node/NodeEvents.h"
#include "runtime/node/NodeHost.h"
#include "runtime/node/NodeRecordHost.h"
#include "runtime/node/NodeSender.h"
#include "runtime/node/NodeServer.h"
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

/// One node of a pool, bound to one kernel node: its lifecycle, and the pieces that do its work, which it owns and
/// wires together. The serving side is `NodeServer`, the calling side `NodeCaller`, the sends and requests
/// `NodeSender`, the events `NodeEvents`, the answers `AnswerWriter`, the record state with `NodeRecordHost`, the
/// uploads `UploadedFunctions`.
class ZEM_INTERNAL NodeImpl final : public LocalCalls,
                                    public NodeAdapterHost,
                                    public NodeEvents::Host,
                                    public NodeSender::Host,
                                    public NodeCaller::Host,
                                    public NodeServer::Host {
 public:
  NodeImpl(NodeHost& host, const CallableTables& tables, void* userData);
  ~NodeImpl();
  NodeImpl(const NodeImpl&) = delete;
  NodeImpl& operator=(const NodeImpl&) = delete;

  static NodeImpl& Of(Node& node);

  // Lifecycle (NodeImpl.cpp).
  void Start(const HX::NodeSettings* settings, bool callbackNode);
  long Stop();
  long OnStarted() override;
  void OnStopped() override;
  long OnConnect(const HX::ChannelId& peer, const HX::ChannelInfos& infos) override;
  long OnDisconnect(const HX::ChannelId& peer) override;
  bool OnSubscribe(const HX::StringView& name) override { return events_.OnSubscribe(name); }
  void OnAdapterDestroyed() override;
  /// Logs on the kernel node, or on the context when there is none; returns E_FAIL.
  long LogFailure(const std::string& text) override;

  // The pieces.
  NodeServer& GetServer() { return server_; }
  NodeCaller& GetCaller() { return caller_; }
  NodeSender& GetSender() { return sender_; }
  NodeEvents& GetEvents() { return events_; }
  NodeRecordState& GetRecordState() { return record_; }

  /// Every binary that the kernel delivers, served on the compute thread.
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override { return server_.OnBinary(binary, channel); }
  long ExecuteCall(CallExecution run) override { return server_.ExecuteCall(run); }

  // LocalCalls, for the built-in pools.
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
  UploadedFunctions& GetUploads() override { return uploads_; }
  void ListCommands(std::vector<DeclarativeCommandDefinition*>& commands) const override;
  void ListFunctions(std::vector<const DeclarativeFunctionDefinition*>& uploaded,
                     std::vector<const DeclarativeFunctionDefinition*>& declared) const override;

  // Accessors.
  Node& GetHandle() const { return *handle_; }
  NodeHost& GetHost() const { return host_; }
  Commands& GetRoot() const override { return host_.GetRoot(); }
  Types& GetTypes() const override;
  DeclarativeRepository& GetRepository() const override;
  const std::string& GetPoolName() const override;
  DeclarativePoolDefinition* GetPoolDefinition() const override;
  HX::Node* GetHXNode() const { return kernel_.load(std::memory_order_acquire); }
  HX::Node* GetKernelNode() const override { return GetHXNode(); }
  HX::CallbackNode* GetCallbackNode() const { return callbackNode_.load(std::memory_order_acquire); }
  CallProfiler* GetProfiler() const override;
  void* GetUserData() const { return userData_; }
  uint64_t NextGuid() override { return counter_.fetch_add(1, std::memory_order_relaxed) % kLocalGuidBase; }
  uint64_t NextLocalGuid() override { return counter_.fetch_add(1, std::memory_order_relaxed) + kLocalGuidBase; }

 private:
  NodeHost& host_;
  std::unique_ptr<Node> handle_;  // first made, last destroyed: instances released below may still use it
  std::shared_ptr<NodeLink> link_;
  NodeCallableTables tables_;  // compute thread only
  UploadedFunctions uploads_;  // into tables_
  void* userData_;
  std::atomic<uint64_t> counter_{1};
  HX::Semaphore started_;
  std::atomic<HX::Node*> kernel_{nullptr};
  std::atomic<HX::CallbackNode*> callbackNode_{nullptr};
  NodeSender sender_{*this, link_};
  NodeEvents events_{*this};
  NodeRecordHost recordHost_;
  NodeRecordState record_;  // served by recordHost_
  AnswerWriter answers_;    // into record_
  NodeCaller caller_{*this, record_, answers_, tables_};
  NodeServer server_{*this, {*handle_, link_, tables_, record_, answers_, events_, sender_}};
};

}  // namespace ZEM
