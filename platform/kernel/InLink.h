// The serving end of a link: the caller's selections as this node sees them, their exchanges and subscriptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HX/Channel.h"
#include "HX/NodeId.h"
#include "platform/kernel/BriefMutex.h"
#include "platform/kernel/KeyHash.h"
#include "platform/kernel/LinkHold.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

class LinkOwner;
class ExchangeEnd;
class InterruptionState;
class NodeIdState;

/// The serving end of a link: the caller's selections as this node sees them, their exchanges and subscriptions.
class InLink : public FrameSink, public std::enable_shared_from_this<InLink> {
 public:
  InLink(std::weak_ptr<LinkOwner> owner, NodeAddress caller, bool self, const LinkLimits& limits = {});

  ChannelId Id() const { return id_; }
  bool IsClosed() const;
  void SetStream(std::shared_ptr<Stream> stream);

  // Any thread.
  /// `rest`: more of the payload, sent after it in pieces.
  long Answer(uint64_t exchange, const Binary& payload, bool text, const std::vector<Binary>& rest = {});
  void EndExchange(uint64_t exchange);
  /// `Answer` and `EndExchange` at once: both frames leave together.
  long AnswerAndEnd(uint64_t exchange, const Binary& payload, const std::vector<Binary>& rest);
  long Reject(StringView text);
  void SendEvent(uint64_t selection, const std::string& name, const Binary& payload);
  NodeId CallerId();
  void Shutdown();

  /// The interruption of an exchange that the link serves, kept by the exchange and guarded by the link's lock: the
  /// link sets it while the exchange is under way, and its flag is made only once it is asked for.
  struct Interruptible {
    bool interrupted = false;                  // it came, or the exchange arrived interrupted
    std::shared_ptr<InterruptionState> state;  // made by the first `Interruption`, set if it came before
    std::atomic<bool> made{false};             // `state` is made, and never changes again: read without the lock
  };
  /// The flag of an exchange served on this link. Any thread; once made, it is read without the lock, so that a
  /// handler that keeps asking keeps no thread from the link.
  std::shared_ptr<InterruptionState> Interruption(Interruptible& exchange);

  void OnFrame(Frame&& frame) override;
  void OnClosed(const std::string& reason) override;
  std::shared_ptr<LinkPoller> Poller() override;
  uint64_t Unhandled() override;
  void ReadAgainBelow(uint64_t mark) override;
  bool Awaits() override { return hold_.Awaits(); }
  /// The node's compute thread waits inside a callback: a stream that stopped reading for this link reads again,
  /// since what the thread waits for may come behind what it has not handled.
  void LiftHold();
  /// A handler asks whether one of the link's exchanges was interrupted: the link holds no more, neither for the
  /// node (short of many times its bound, see `Unhandled`) nor for a caller that leaves its answers unread, until the
  /// task under way ends, since the interruption comes behind what the caller sent.
  void InterruptionAwaited();

 private:
  /// The node's answer to a set of infos: its connect callback's.
  enum class Verdict : uint8_t { NotAsked, Refused, Accepted };
  struct CallerSelection {
    ChannelInfos infos;
    uint64_t infosBytes = 0;  // of their text
    Verdict verdict = Verdict::NotAsked;
    std::optional<size_t> asked;  // the hash under which its verdict is kept, once it holds one
    std::set<std::string> subscriptions;
    bool closing = false;  // its closing arrived: what is sent on it after is not delivered
  };
  struct Asked {
    std::string infos;  // their text
    Verdict verdict;
    size_t open = 0;                      // selections open under these infos
    std::list<size_t>::iterator forgets;  // its place in closedVerdicts_ while none is open
  };
  /// Queues `work(*this, core)` for the compute thread of `core`, the link's owner, in the link's turn; `cost` is what
  /// it keeps until it begins. `self`: this link, when the caller holds it already.
  template <class Work>
  void Post(Work&& work, bool subscription = false, uint64_t cost = 0, std::shared_ptr<InLink> self = nullptr);
  /// A task that kept `cost` bytes ran (or was dropped).
  void Handled(uint64_t cost);
  /// Under mutex_: the interruption of an exchange that arrived, and its forgetting once the exchange ends.
  void KeepInterruption(uint64_t exchange, Interruptible* interruption);
  /// Under mutex_: the open selection of that number, or null. The one found last is found again without a look-up:
  /// a caller sends its calls on one selection, or a few.
  CallerSelection* FindSelectionLocked(uint64_t selection);
  void ForgetInterruption(uint64_t exchange);
  void HandleOpen(uint64_t selection);
  /// `selection`: the entry of the open selection the exchange came on, or null when it came on none.
  void HandleSend(LinkOwner& core, const std::shared_ptr<ExchangeEnd>& exchange, const CallerSelection* selection,
                  const Binary& payload);
  void HandleSelectionClosed(uint64_t selection);
  void HandleSubscribe(uint64_t selection, uint64_t request, const std::string& name);
  void HandleUnsubscribe(uint64_t selection, const std::string& name);
  void HandleClosed();
  /// On the reading thread: keeps a farewell binary, or refuses it past the link's limits.
  void KeepFarewell(Binary&& bytes);
  /// The caller went past the link's limits: the link closes, telling it why. Once; the lock is not held.
  void CloseOverLimits(std::string reason);
  // Called with mutex_ held: keep the verdict for infos of text `infos` under `hash` (when none is kept yet), count
  // a selection open under it or one that closed, and forget the oldest of closed selections past the budget.
  void KeepVerdictLocked(size_t hash, std::string&& infos, Verdict verdict);
  void HoldVerdictLocked(size_t hash);
  void ReleaseVerdictLocked(size_t hash);
  void TrimVerdictsLocked();
  bool SendFrame(Frame&& frame);
  Frame AnswerFrame(uint64_t exchange, const Binary& payload, bool text, const std::vector<Binary>& rest) const;

  std::weak_ptr<LinkOwner> owner_;
  const NodeAddress caller_;
  const bool self_;
  const ChannelId id_;
  const LinkLimits limits_;
  std::shared_ptr<Stream> stream_;  // set before any frame arrives
  // What the frames handed to the link keep until the compute thread handles them, and what lifts its hold.
  LinkHold hold_{LinkHold::End::Serving};

  // Taken for a few instructions at a time by the reading thread for each frame and by the compute thread for each
  // answer.
  mutable BriefMutex mutex_;
  PeerKeyedMap<CallerSelection> selections_;  // guarded by mutex_: the open ones
  // Guarded by mutex_: the entry that `FindSelectionLocked` found last, while it is in `selections_` (a map's entries
  // stay where they are as others come and go).
  PeerKeyedMap<CallerSelection>::value_type* lastFound_ = nullptr;
  uint64_t openInfosBytes_ = 0;  // guarded by mutex_: of the open selections' infos
  // Guarded by mutex_: one per set of infos that the link carried, by a hash of their text, so that each is asked
  // about once while a selection under them is open and as long as the budget keeps it after; distinct infos never
  // share a hash.
  PeerKeyedMap<Asked> verdicts_;
  std::list<size_t> closedVerdicts_;  // guarded by mutex_: those of no open selection, the first forgotten first
  uint64_t verdictBytes_ = 0;         // guarded by mutex_: what verdicts_ keeps
  // Guarded by mutex_: those of the exchanges under way. Each goes before its exchange does, once it ends.
  PeerKeyedTable<Interruptible*> interruptions_;
  std::vector<Binary> farewells_;  // guarded by mutex_: in the order registered
  // Guarded by mutex_: the same by a hash of their bytes, to find equal ones; distinct binaries never share a hash.
  PeerKeyedMap<Binary> farewellIndex_;
  uint64_t farewellBytes_ = 0;             // guarded by mutex_
  bool overLimits_ = false;                // guarded by mutex_: the caller went past the limits; the link closes
  bool accepted_ = false;                  // guarded by mutex_: a connect was accepted
  bool closed_ = false;                    // guarded by mutex_
  std::shared_ptr<NodeIdState> callerId_;  // guarded by mutex_
};

}  // namespace HX::kernel
