// ZEM::Request and ZEM::IterativeRequest: running a command of another node.
#pragma once

#include <functional>
#include <memory>

#include "ZEM/Export.h"

namespace ZEM {

class CommandRequestImpl;
class Parameters;

/// A command runs in three steps: begin, any number of sends, end. Answers arrive through the success handler given
/// at creation (and the error handler set here) on the creating node's compute thread; the terminate handler runs
/// once when the server reports that the command has finished (not for an unknown or uncreatable command).
/// Copies share one request. A null request (made on a node that is not running, or refused) answers E_FAIL.
/// One thread drives a request at a time; `Interrupt` may come from any thread.
class ZEM_API Request {
 public:
  Request() = default;
  explicit Request(std::shared_ptr<CommandRequestImpl> impl) : impl_(std::move(impl)) {}

  /// Sends the three steps in one message; the request is then spent. E_FAIL when it was spent before.
  long Send(const Parameters& begin, const Parameters& command, const Parameters& end);
  /// The same, returning once the server has ended the exchange; the result is the send's.
  long SendAndWait(const Parameters& begin, const Parameters& command, const Parameters& end);
  /// Registers the three steps to be sent by the kernel when this node goes away.
  long SendOnDisconnection(const Parameters& begin, const Parameters& command, const Parameters& end);
  /// Interrupts every interruptible send made so far.
  long Interrupt();
  long OnErrorCallback(const std::function<long(const Parameters&)>& onError);
  long OnTerminateCallback(const std::function<long()>& onTerminate);

  bool IsNull() const { return !impl_; }
  const std::shared_ptr<CommandRequestImpl>& GetImpl() const { return impl_; }

 private:
  std::shared_ptr<CommandRequestImpl> impl_;
};

/// The steps of a command one message at a time: `Begin`, any number of `Send`, then `End`, which spends it.
class ZEM_API IterativeRequest {
 public:
  IterativeRequest() = default;
  explicit IterativeRequest(std::shared_ptr<CommandRequestImpl> impl) : impl_(std::move(impl)) {}

  long Begin(const Parameters& begin);
  long BeginAndWait(const Parameters& begin);
  long Send(const Parameters& command);
  /// Waits until the server has ended the exchange. On the node's compute thread it logs a warning and still waits.
  long SendAndWait(const Parameters& command);
  long End(const Parameters& end);
  long EndAndWait(const Parameters& end);
  long Interrupt();
  long OnErrorCallback(const std::function<long(const Parameters&)>& onError);
  long OnTerminateCallback(const std::function<long()>& onTerminate);
  /// Every later message of the request carries "replay" 1.
  void SetReplayMode();

  bool IsNull() const { return !impl_; }
  const std::shared_ptr<CommandRequestImpl>& GetImpl() const { return impl_; }

 private:
  std::shared_ptr<CommandRequestImpl> impl_;
};

}  // namespace ZEM
