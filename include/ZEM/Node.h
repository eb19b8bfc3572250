// ZEM::Node: one node of a pool, which serves its pool's callables and calls those of other nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZEM/Export.h"

class VELUnicodeString;

namespace HX {
class CallbackNode;
class ChannelInfos;
class Criterion;
class Interruption;
class Node;
class NodeId;
struct ExecuteOptions;
}  // namespace HX

namespace JSON {
class JIStream;
class JOStream;
}  // namespace JSON

namespace ZEM {

class Callbacks;
class IterativeRequest;
class Message;
class MessageBalancer;
class NodeImpl;
class Parameters;
class Request;
class Response;
class SentRequest;
class Types;

/// A node is created by its pool (`Pool::CreateNode`, `Commands::CreateNode`) and lives until its root object goes;
/// a host never deletes one. It has one compute thread, on which it serves calls and runs every answer handler,
/// subscription callback and pool hook. Every operation may be called from any thread unless it says otherwise.
/// A node whose launch failed answers E_FAIL to what needs a running node, true to `IsStopped`.
class ZEM_API Node {
 public:
  explicit Node(NodeImpl& impl);
  ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  /// Selects a node of `pool` into `target`; never blocks: the id is pending and calls queue behind it. E_FAIL when
  /// this node is not running, `pool` is empty or cannot be connected, or the kernel's selection fails at once (no
  /// node of the pool and no timeout or queuing to wait for one; `target` is then gone). Otherwise the result of
  /// registering the disconnection notice that the selected node receives when this node goes away.
  long Select(const VELUnicodeString& pool, HX::NodeId& target);
  long Select(const VELUnicodeString& pool, HX::NodeId& target, const HX::ChannelInfos& infos);
  long Select(const VELUnicodeString& pool, HX::NodeId& target, const HX::Criterion& criterion);
  long Select(const VELUnicodeString& pool, HX::NodeId& target, const HX::Criterion& criterion,
              const HX::ChannelInfos& infos);
  /// Selects this node itself; `infos` travel with the calls sent to it.
  long SelectMyself(HX::NodeId& target);
  long SelectMyself(HX::NodeId& target, const HX::ChannelInfos& infos);

  /// Calls function `name` of `version` on `target` and returns at once with the send's result. The answers go to
  /// `callbacks` on this node's compute thread; a call that was sent ends in exactly one final callback (or, without
  /// error handler, one logged line). E_FAIL, with no callback, for an empty name, a target that is gone, or a node
  /// that is not running. Without a progress handler the server sends no progress.
  long Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const Parameters& inputs,
            const Callbacks& callbacks, bool debug = false);
  /// The same with JSON inputs, converted by the server through the function's declared inputs.
  long Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const JSON::JOStream& inputs,
            const Callbacks& callbacks, bool debug = false);
  /// The same; `interruption` lets the caller stop the call from any thread (the server sees `IsInterrupted`).
  long Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const Parameters& inputs,
            const Callbacks& callbacks, HX::Interruption& interruption, bool debug = false);
  long Call(const HX::NodeId& target, const VELUnicodeString& name, int version, const JSON::JOStream& inputs,
            const Callbacks& callbacks, HX::Interruption& interruption, bool debug = false);
  /// Calls and returns once the final answer's callback has returned (or the connection closed without one). The
  /// result is the send's: S_OK even when the answer was an error. On this node's compute thread it gives E_FAIL at
  /// once, since only that thread could run the callbacks.
  long CallAndWait(const HX::NodeId& target, const VELUnicodeString& name, int version, const Parameters& inputs,
                   const Callbacks& callbacks, bool debug = false);
  long CallAndWait(const HX::NodeId& target, const VELUnicodeString& name, int version, const JSON::JOStream& inputs,
                   const Callbacks& callbacks, bool debug = false);

  /// A request that runs command `name` of `version` on `target` in one message (`Request`) or step by step
  /// (`IterativeRequest`); every success answer goes to `onSuccess` on this node's compute thread. A null request
  /// when this node is not running.
  Request CreateRequest(const HX::NodeId& target, const VELUnicodeString& name, int version,
                        const std::function<long(const Parameters&)>& onSuccess, bool debug = false);
  IterativeRequest CreateIterativeRequest(const HX::NodeId& target, const VELUnicodeString& name, int version,
                                          const std::function<long(const Parameters&)>& onSuccess, bool debug = false);

  /// An empty message of domains on the root object's type registry.
  Message CreateMessage() const;
  /// Binds `balancer` to the nodes of `pool`; after each balanced message's answers, `decide` says whether to send it
  /// again.
  long CreateMessageBalancer(
      const VELUnicodeString& pool, MessageBalancer& balancer,
      const std::function<bool(MessageBalancer&, const SentRequest&, const std::vector<Parameters>&)>& decide);
  /// The same with the kernel's rule: a message without answer is sent once to each other node.
  long CreateMessageBalancerResendIfNoAnswer(const VELUnicodeString& pool, MessageBalancer& balancer);

  /// An empty parameter set on the root object's type registry.
  Parameters CreateParameters() const;

  /// Emits an event to its subscribers, under "event" or "event/qualifier". From pool grammar 2 on, a parameter set
  /// is checked against the pool's declared event (unless ZEM_DISABLE_EVENT_CHECKS is set); JSON data is always
  /// converted and checked. A message is emitted unchecked.
  long Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const JSON::JIStream& data) const;
  long Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const Parameters& data) const;
  long Emit(const VELUnicodeString& event, const JSON::JIStream& data) const;
  long Emit(const VELUnicodeString& event, const Message& message) const;
  long Emit(const VELUnicodeString& event, const Parameters& data) const;

  /// Subscribes to what `publisher` emits under the name; `callback` receives each event's data on this node's
  /// compute thread. `id` is -1 on failure, else a new id (from 1, never reused on this node).
  long Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event, const VELUnicodeString& qualifier,
                 const std::function<long(const Parameters&)>& callback, int64_t& id);
  long Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event,
                 const std::function<long(const Parameters&)>& callback, int64_t& id);
  long Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event,
                 const std::function<long(const Parameters&)>& callback);
  /// The same; each event's domains go to the response's handlers.
  long Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event, const Response& response, int64_t& id);
  long Subscribe(const HX::NodeId& publisher, const VELUnicodeString& event, const Response& response);
  /// Ends every subscription to that publisher and name.
  long Unsubscribe(const HX::NodeId& publisher, const VELUnicodeString& event);
  /// Ends one subscription.
  long Unsubscribe(int64_t id);

  /// Starts a command line (split into arguments, no shell) through the kernel.
  long Execute(const VELUnicodeString& commandLine, int policy);
  /// The same, waiting for its end; fails on a non-zero exit.
  long ExecuteAndWait(const VELUnicodeString& commandLine, const HX::ExecuteOptions& options);
  long ExecuteAndWait(const VELUnicodeString& commandLine, int policy);

  /// Stops the node; does not wait. The pool's node-deleted hooks run on the compute thread.
  long Stop();
  bool IsStopped() const;
  /// True when a node of `pool` can be selected now.
  bool IsPoolSelectable(const VELUnicodeString& pool) const;

  /// The kernel node; null before launch or when the launch failed.
  HX::Node* GetHXNode() const;
  /// The same for a callback node; null for an ordinary node.
  HX::CallbackNode* GetCallbackNode() const;
  Response& GetDefaultResponse();
  /// The root object's type registry.
  Types& GetTypes() const;

  /// The user data given to `Pool::CreateNode`.
  template <typename T>
  T* GetData() {
    return static_cast<T*>(GetData());
  }
  /// The pool data that a pool library created, for this node's pool (empty name) or one that it imports.
  template <typename T>
  T* GetPoolData(const VELUnicodeString& pool) const {
    return static_cast<T*>(GetPoolData(pool));
  }
  void* GetData();
  void* GetPoolData(const VELUnicodeString& pool) const;

  /// The implementation, for the system's own use.
  NodeImpl& GetImpl() const { return impl_; }

 private:
  NodeImpl& impl_;
};

}  // namespace ZEM
