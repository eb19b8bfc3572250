// The node as its links, selections and exchanges see it: what they read of it and ask of it. The node's core
// implements it; they hold it, and so never depend on the core that makes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HX/Criterion.h"
#include "HX/Node.h"
#include "platform/kernel/ContextImpl.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/Task.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

class OutLink;
class InLink;
class Selection;
class NodeIdState;
struct ClientExchange;

class LinkOwner {
 public:
  using Task = kernel::Task;

  virtual const NodeAddress& Address() const = 0;
  /// The launcher's context; null before the launch.
  virtual ContextImpl* Context() const = 0;
  Transport& GetTransport() const { return Context()->GetTransport(); }

  virtual bool IsStopped() const = 0;
  /// True while the node's own callbacks may run: started and not stopping.
  virtual bool Deliverable() const = 0;
  virtual bool InsideCompute() const = 0;
  /// The node, for its callbacks; only on the compute thread while `Deliverable`.
  virtual Node& GetNode() = 0;

  // Mailbox.
  /// Queues `task` for the compute thread; false (the task dropped) once the thread has ended. The tasks of one
  /// `source` (a link; null for the node's own work) run in order, and the sources take turns (see `Mailbox`).
  /// `insideWaits` marks a kernel step that a wait inside a callback runs too, ahead of what was queued before it:
  /// a subscription request made to the node, or a step of a selection's search. Such a step queues any callback of
  /// the node's user that it leads to, since it may run on the stack of another.
  virtual bool Post(Task&& task, bool insideWaits = false, const void* source = nullptr) = 0;
  /// Runs `task` on the compute thread once `when` has come, inside a wait there too: like a step posted to run
  /// inside waits, a timer queues the callbacks of the node's user that it leads to.
  virtual uint64_t AddTimer(std::chrono::steady_clock::time_point when, Task task) = 0;
  virtual void CancelTimer(uint64_t id) = 0;
  virtual void Wake() = 0;
  /// Where the compute thread waits while idle, reading the node's links itself; made on first use. Null once the
  /// thread has ended, or when the system has no descriptor for it.
  virtual std::shared_ptr<LinkPoller> LinksPoller() = 0;
  /// On the compute thread, inside a callback: waits until `done` holds (checked whenever the thread is woken) or the
  /// node stops. Meanwhile it reads the node's links when it has a poller, and runs the timers and the tasks posted
  /// to run inside waits, and nothing else: every other task keeps its place for after the callback.
  virtual void WaitInsideCallback(const std::function<bool()>& done) = 0;
  /// True while the compute thread waits inside a callback (`WaitInsideCallback`): what the node has not handled
  /// then holds up none of its links.
  virtual bool WaitsInside() const = 0;

  // Links.
  virtual std::shared_ptr<OutLink> LinkTo(const NodeAddress& target) = 0;
  virtual void Forget(const OutLink& link) = 0;
  virtual void Forget(const InLink& link) = 0;
  /// Chooses a node of `pool` that meets `criterion`, in turn; false when there is none.
  virtual bool FindCandidate(const std::string& pool, const Criterion& criterion, NodeAddress& out,
                             const std::set<std::string>& exclude = {}) = 0;

  // Selections.
  /// Remembers a selection that waits for a node, so that stopping ends it.
  virtual void AddWaiting(const std::shared_ptr<Selection>& selection) = 0;
  virtual long SelectAddress(NodeIdState& id, const std::string& address, const std::string& pool,
                             const ChannelInfos& infos) = 0;

  // Exchanges and events.
  /// `rest`: more of the payload, sent after it in pieces (see Pieces.h).
  virtual long SendExchange(const std::shared_ptr<Selection>& selection, std::shared_ptr<ClientExchange> exchange,
                            const Binary& payload, std::vector<Binary> rest) = 0;
  virtual void BinarySent(const Binary& payload) const = 0;
  /// The same for the payload of a frame about to be sent: one given in pieces is joined first while hooks are
  /// set, so that they see the very binary that the receiver gets.
  virtual void BinarySent(Frame& frame) const = 0;
  virtual void AddSubscriber(const std::string& name, const std::shared_ptr<InLink>& link, uint64_t selection) = 0;
  virtual void RemoveSubscriber(const std::string& name, const InLink* link, uint64_t selection) = 0;

 protected:
  LinkOwner() = default;
  ~LinkOwner() = default;
  LinkOwner(const LinkOwner&) = delete;
  LinkOwner& operator=(const LinkOwner&) = delete;
};

/// Publishes a kernel error on an owner's context (or standard error without one).
void PublishKernelError(const std::shared_ptr<LinkOwner>& owner, const std::string& text);

}  // namespace HX::kernel
