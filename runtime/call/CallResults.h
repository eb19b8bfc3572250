// The receivers of the answers of one function call and of one record-control message.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "HX/NodeId.h"
#include "HX/Results.h"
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

/// What the caller and the results of one call share: whether the caller gave up on a refused send, and the wait of
/// `CallAndWait`. A callback runs only once `BeginCallback` said yes.
class CallState {
 public:
  /// False once the caller withdrew: no callback may run any more.
  bool BeginCallback();
  /// The send was refused: true when no callback has begun (none will), false when one ran or runs.
  bool Withdraw();
  /// Released once the final callback returned, or when the results object went without one.
  void Release();
  /// Spins briefly before it sleeps: an answer usually comes within a few microseconds.
  void Wait();

 private:
  std::mutex mutex_;           // guards the three flags below; held only to read or set them, never around a callback
  bool withdrawn_ = false;     // guarded by mutex_
  bool began_ = false;         // guarded by mutex_
  bool released_ = false;      // guarded by mutex_
  HX::kernel::WakeFlag done_;  // raised once released: what the waiter spins on, then sleeps on
};

/// The answers of one remote function call, on the calling node's compute thread. Ends the call in exactly one
/// final callback: the success or error handler, or, when the link closed first, the error handler with
/// {"errorCode": 500, "error": "The connection with the server node has been closed before any success or error
/// answer"} of object type "ZEMSystemError".
class CallResults final : public HX::Results {
 public:
  /// Keeps a copy of `target`: the selection lives as long as the call, whatever the caller does with its id. The
  /// answers are read into `answers`, the calling node's own set, which serves only on its compute thread, as the
  /// answers do.
  CallResults(HX::Node& node, const HX::NodeId& target, const Types& types, KeptSet& answers, AnswerCallback success,
              AnswerCallback error, AnswerCallback progress, std::shared_ptr<CallState> state);
  ~CallResults() override;

  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override;
  long Join() override;

 private:
  long Run(const AnswerCallback& callback, const Parameters& answer, bool final);

  HX::NodeId target_;
  const Types& types_;
  KeptSet& answers_;  // read into on the compute thread only; the node, which owns it, outlives its answers
  AnswerCallback success_, error_, progress_;
  std::shared_ptr<CallState> state_;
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
