#include "runtime/request/CommandRequestCallbacks.h"

#include "HX/Result.h"
#include "ZEM/Parameters.h"
#include "runtime/call/MessageKeys.h"

namespace ZEM {

CommandRequestCallbacks::CommandRequestCallbacks(const CommandRequestCallbacks& other)
    : success_(other.success_), response_(other.response_) {
  std::lock_guard lock(other.mutex_);
  error_ = other.error_;
  terminate_ = other.terminate_;
}

void CommandRequestCallbacks::SetErrorCallback(Callback error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void CommandRequestCallbacks::SetTerminateCallback(std::function<long()> terminate) {
  std::lock_guard lock(mutex_);
  terminate_ = std::move(terminate);
}

long CommandRequestCallbacks::OnAnswer(const Parameters& message) const {
  if (message.Exists(MessageKeys::Error)) {
    Parameters error = message.CreateEmptyParameters();
    message.ReadParameters(MessageKeys::Error, error);  // An unreadable value leaves the set empty.
    return OnError(error);
  }
  Parameters answer = message.CreateEmptyParameters();
  if (FAILED(message.ReadParameters(MessageKeys::Success, answer))) {
    return response_.GetDomainCount() == 0 ? E_FAIL : response_.CallDomains(message);
  }
  if (success_) return success_(answer);
  return response_.GetDomainCount() == 0 ? E_FAIL : response_.CallDomains(answer);
}

long CommandRequestCallbacks::OnError(const Parameters& error) const {
  Callback handler;
  {
    std::lock_guard lock(mutex_);
    handler = error_;
  }
  return handler ? handler(error) : E_FAIL;
}

long CommandRequestCallbacks::OnTerminate() const {
  std::function<long()> terminate;
  {
    std::lock_guard lock(mutex_);
    terminate = terminate_;
  }
  return terminate ? terminate() : S_OK;
}

}  // namespace ZEM
