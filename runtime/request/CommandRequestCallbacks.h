// The client-side handlers of one command request or one event subscription.
#pragma once

#include <functional>
#include <mutex>

#include "ZEM/Response.h"

namespace ZEM {

class Parameters;

/// Built from a success handler or from a response of domain handlers. The error and terminate handlers may be set
/// later from another thread: they are read under a lock and called outside it.
class CommandRequestCallbacks {
 public:
  using Callback = std::function<long(const Parameters&)>;

  explicit CommandRequestCallbacks(Callback success) : success_(std::move(success)) {}
  explicit CommandRequestCallbacks(const Response& response) : response_(response) {}
  CommandRequestCallbacks(const CommandRequestCallbacks& other);

  void SetErrorCallback(Callback error);
  void SetTerminateCallback(std::function<long()> terminate);

  /// One received answer message (or event message): "error" goes to the error handler, else "Params" to the
  /// success handler or the response's domains.
  long OnAnswer(const Parameters& message) const;
  /// The command-finished notice: the terminate handler's result, S_OK without one.
  long OnTerminate() const;
  /// An error that the runtime raises itself (the server was lost): the error handler's result, E_FAIL without one.
  long OnError(const Parameters& error) const;

 private:
  Callback success_;
  Response response_;
  mutable std::mutex mutex_;         // guards the handlers set later (error_, terminate_), which are called outside it
  Callback error_;                   // guarded by mutex_
  std::function<long()> terminate_;  // guarded by mutex_
};

}  // namespace ZEM
