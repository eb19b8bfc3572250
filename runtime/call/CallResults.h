// The receivers of the answers of one function call and of one record-control message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "HX/NodeId.h"
#include "HX/Results.h"
#include "HX/StringView.h"
#include "ZEM/Callbacks.h"
#include "platform/kernel/WakeFlag.h"

namespace ZEM {

class KeptSet;
class NodeLink;
class Parameters;
class Types;

/// The error that a caller gets when the link to the server closed before the final answer: {"errorCode": 500,
/// "error": "The connection with the server node has been closed before any success or error answer"} of object
/// type "ZEMSystemError".
Parameters LostConnectionError(const Types& types);

/// What the caller and the results of one call share: whether the caller gave up on a refused send, and the flag
/// that `CallAndWait` waits on. A callback runs only once `BeginCallback` said yes.
class CallState {
 public:
  /// `done` is raised once the call ended; it is the waiter's own (null when nobody waits) and may go as soon as it
  /// is raised or the caller withdrew.
  explicit CallState(HX::kernel::WakeFlag* done) : done_(done) {}
  /// False once the caller withdrew: no callback may run any more.
  bool BeginCallback();
  /// The send was refused: true when no callback has begun (none will, and the flag is not touched any more), false
  /// when one ran or runs.
  bool Withdraw();
  /// Raises the flag once the final callback returned, or when the results object went without one.
  void Release();

 private:
  // One atomic step decides between the results' first callback and the caller's withdrawal, whichever thread
  // comes first: Open turns into Began or into Withdrawn, never both, and neither turns back.
  enum class Phase : uint8_t { Open, Began, Withdrawn };
  std::atomic<Phase> phase_{Phase::Open};
  // Read and cleared by `Release` only, on the results' side. It is never read once the caller withdrew: a withdrawal
  // wins over every callback, so only the results' end releases after it, and that end comes after the caller let
  // the results go.
  HX::kernel::WakeFlag* done_;
};

/// Waits for `done`: spins briefly before it sleeps, as an answer usually comes within a few microseconds.
void WaitForCall(HX::kernel::WakeFlag& done);

/// Reads the set of an answer message into a parameter set, with its key ("Params", "progress" or "error"). The
/// layout of the messages is known above this room: the caller gives the results the reader they use.
using AnswerReader = long (*)(const HX::Binary& message, Parameters& answer, HX::StringView& key);

/// The answers of one remote function call, on the calling node's compute thread. Ends the call in exactly one
/// final callback: the success or error handler, or, when the link closed first, the error handler with
/// {"errorCode": 500, "error": "The connection with the server node has been closed before any success or error
/// answer"} of object type "ZEMSystemError".
class CallResults final : public HX::Results {
 public:
  /// Keeps a copy of `target`: the selection lives as long as the call, whatever the caller does with its id. The
  /// answers are read by `read` into `answers`, the calling node's own set, which serves only on its compute thread,
  /// as the answers do. `done` is raised once the call ended (see `CallState`).
  CallResults(HX::Node& node, const HX::NodeId& target, const Types& types, KeptSet& answers, AnswerReader read,
              AnswerCallback success, AnswerCallback error, AnswerCallback progress, HX::kernel::WakeFlag* done);
  ~CallResults() override;

  // Made on the calling thread and let go on the compute thread: the block goes back to the calling thread for its
  // next call, rather than into its heap under the heap's lock.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size) noexcept;

  /// `CallState::Withdraw`: called by the caller only while the results surely live (its sender still holds them).
  bool Withdraw() { return state_.Withdraw(); }

  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override;
  long Join() override;

 private:
  long Run(const AnswerCallback& callback, const Parameters& answer, bool final);

  HX::NodeId target_;
  const Types& types_;
  KeptSet& answers_;  // read into on the compute thread only; the node, which owns it, outlives its answers
  const AnswerReader read_;
  AnswerCallback success_, error_, progress_;
  CallState state_;  // within the results, so that a call makes one allocation fewer
  bool final_ = false;
};

/// The answer of one record-control message: a parameter set or a text.
class RecordControlResults final : public HX::Results {
 public:
  using Callback = std::function<void(Parameters& answer, const char* text)>;
  RecordControlResults(HX::Node& node, const Types& types, Callback callback);
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override;
  long OnText(const HX::StringView& text, HX::Channel& channel) override;

 private:
  const Types& types_;
  Callback callback_;
};

}  // namespace ZEM
