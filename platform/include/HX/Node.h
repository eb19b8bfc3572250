// HX::Node, HX::BlockedNode, HX::CallbackNode: the kernel's actors.
#pragma once

#include <functional>
#include <memory>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/ChannelId.h"
#include "HX/ChannelInfos.h"
#include "HX/Context.h"
#include "HX/Execute.h"
#include "HX/Export.h"
#include "HX/Interruption.h"
#include "HX/Message.h"
#include "HX/NodeId.h"
#include "HX/NodeSettings.h"
#include "HX/Result.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"

namespace HX {

class NodePool;

namespace kernel {
class NodeCore;
struct Access;
}  // namespace kernel

/// A node has one compute thread and one mailbox. Its callbacks (the virtual `On...` members), its `Results`
/// objects and the status callbacks of its ids all run on that thread, one at a time, never on the stack of the
/// call that caused them. `OnStarted` comes first; `OnStopped` comes last and once, after `IsStopped` turned true
/// and the node's links were closed. An idle node uses no processor time.
///
/// A node is made by deriving from `BlockedNode` or `CallbackNode` and handing it to `NodesLauncher::Launch`, which
/// owns it from then on. Before it is launched, every operation fails with E_FAIL. The operations may be called
/// from any thread unless they say otherwise.
class HX_API Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  // Callbacks, on the compute thread.

  /// A binary on `channel`: a send to this node (answer it through the channel), or, on this node's own sends
  /// outside a multiplexer, an answer or an event. The default refuses it with E_NOTIMPL.
  virtual long OnBinary(const Binary& binary, Channel& channel);
  /// A text answer to one of this node's sends outside a multiplexer. The default refuses it with E_NOTIMPL.
  virtual long OnText(const VELUnicodeString& text, Channel& channel);
  /// The same text as a view; the default converts it and calls the other `OnText`.
  virtual long OnText(const StringView& text, Channel& channel);
  /// The node starts; S_OK by default.
  virtual long OnStarted();
  /// The node has stopped: links are closed; nothing of this node runs after it.
  virtual void OnStopped();
  /// A caller's selection arrives with infos not seen yet on its link, before its first message. E_ABORT refuses
  /// it: the caller's selection goes to status 2 and nothing of it is delivered. S_OK by default.
  virtual long OnConnect(const ChannelId& peer, const ChannelInfos& infos);
  /// A caller's link closed, after its disconnection binaries were delivered. S_OK by default.
  virtual long OnDisconnect(const ChannelId& peer);
  /// A caller asks to receive the events named `event`; false refuses. True by default.
  virtual bool OnSubscribe(const StringView& event);

  // State.

  /// The node's name, which is the name of its pool.
  const VELUnicodeString& GetName() const;
  const VELUnicodeString& GetPoolName() const { return GetName(); }
  const NodeSettings& GetSettings() const;
  /// The context of the launcher; a new, unused context before the launch.
  Context GetContext() const;

  /// Asks the node to stop. May be repeated and may come from the compute thread; does not wait.
  long Stop();
  /// True once stopping began (also before the launch).
  bool IsStopped() const;
  /// True when called on this node's compute thread.
  bool IsInsideCompute() const;
  /// True when a node of `pool` could be selected now.
  bool IsPoolSelectable(StringView pool) const;
  /// Runs `work` on the compute thread, after what is already in the mailbox. E_FAIL once stopped.
  long Post(std::function<void()> work);

  // Selection. Neither blocks, also on the compute thread and for the node's own pool.

  /// A connection to the pool named `pool`, to select its nodes with. E_FAIL for an empty name.
  long Connect(StringView pool, NodePool& out);
  /// Selects this very node: the link to itself is always there, costs nothing and runs no connection hook.
  long SelectMyself(NodeId& out);
  long SelectMyself(NodeId& out, const ChannelInfos& infos);

  // Exchanges. `target` must be a selection made by this node.

  /// Sends one exchange; its answers come back to this node's `OnBinary` / `OnText`.
  long SendBinary(const NodeId& target, const Binary& binary);
  long SendBinaryWithInterrupt(const NodeId& target, const Binary& binary, Interruption& interruption);
  /// Sends and returns once the exchange has ended and its answers were handled; on the compute thread, once the
  /// peer has ended it (the answers are handled later); to the node itself, at once. A wait on the compute thread
  /// answers the subscription requests made to the node (after the connect callback of a selection not accepted
  /// yet) and goes on with its selections' searches, and runs no other callback. E_FAIL when the message never left,
  /// its selection having failed while it looked for a node.
  long SendBinaryAndWait(const NodeId& target, const Binary& binary);
  /// The same, with an interruption that the receiver can observe.
  long SendBinaryAndWaitWithInterrupt(const NodeId& target, const Binary& binary, Interruption& interruption);
  /// Registers `binary` to reach the target, through its `OnBinary`, when this caller's link to it closes (in order
  /// of registration; equal binaries once), before its `OnDisconnect`.
  long SendBinaryOnDisconnection(const NodeId& target, const Binary& binary);

  // Events.

  /// Subscribes through `publisher` to the events whose full name is `event.GetName()`, and returns the publisher's
  /// verdict (E_FAIL when refused). What it emits after this returns arrives, in order with the link's answers, as
  /// a binary on a channel whose `ToNodeId` equals `publisher`. Counts once per selection and name. Does not
  /// deadlock on a compute thread, whether to the node itself or between two nodes: while it waits there, the
  /// node answers subscription requests made to it, as in a waiting send.
  long Subscribe(const NodeId& publisher, const Message& event);
  /// Ends that subscription; does not block.
  long Unsubscribe(const NodeId& publisher, const Message& event);
  /// Sends `binary` to every subscriber of the name `event.GetName()`.
  long EmitBinary(const Message& event, const Binary& binary);

  // Commands. The line is split into arguments (blanks separate them, double quotes group them) and started
  // without a shell; children are always reaped.

  /// Starts the command and returns once it is running.
  long Execute(StringView commandLine, const ExecuteOptions& options = {});
  /// Runs the command to its end; E_FAIL when it cannot start or exits other than with 0.
  long ExecuteAndWait(StringView commandLine, const ExecuteOptions& options = {});

 protected:
  Node(StringView name, const NodeSettings& settings, bool startsBlocked);

 private:
  friend struct kernel::Access;
  std::shared_ptr<kernel::NodeCore> core_;
};

/// A node that runs nothing until `NodesLauncher::Unblock`.
class HX_API BlockedNode : public Node {
 public:
  explicit BlockedNode(StringView name) : Node(name, NodeSettings(), true) {}
  BlockedNode(StringView name, const NodeSettings& settings) : Node(name, settings, true) {}
};

/// A node that starts by itself once launched.
class HX_API CallbackNode : public Node {
 public:
  explicit CallbackNode(StringView name) : Node(name, NodeSettings(), false) {}
  CallbackNode(StringView name, const NodeSettings& settings) : Node(name, settings, false) {}
};

}  // namespace HX
