#include "ZEM/Request.h"

#include "HX/Result.h"
#include "ZEM/Parameters.h"
#include "runtime/request/CommandRequestImpl.h"

namespace ZEM {

namespace {

using Step = CommandRequestImpl::Step;

// Stages the three steps in order and sends them in one message; the request is spent afterwards.
template <typename SendFn>
long SendAll(CommandRequestImpl* request, const Parameters& begin, const Parameters& command, const Parameters& end,
             SendFn send) {
  if (!request) return E_FAIL;
  if (FAILED(request->Stage(Step::kBegin, begin)) || FAILED(request->Stage(Step::kSend, command)) ||
      FAILED(request->Stage(Step::kEnd, end))) {
    return E_FAIL;
  }
  const long rc = send(*request);
  request->Release();
  return rc;
}

template <typename SendFn>
long StageAndSend(CommandRequestImpl* request, Step step, const Parameters& parameters, SendFn send) {
  if (!request || FAILED(request->Stage(step, parameters))) return E_FAIL;
  const long rc = send(*request);
  if (step == Step::kEnd) request->Release();
  return rc;
}

}  // namespace

long Request::Send(const Parameters& begin, const Parameters& command, const Parameters& end) {
  return SendAll(impl_.get(), begin, command, end, [](CommandRequestImpl& r) { return r.Send(true); });
}

long Request::SendAndWait(const Parameters& begin, const Parameters& command, const Parameters& end) {
  return SendAll(impl_.get(), begin, command, end, [](CommandRequestImpl& r) { return r.SendAndWait(true); });
}

long Request::SendOnDisconnection(const Parameters& begin, const Parameters& command, const Parameters& end) {
  return SendAll(impl_.get(), begin, command, end, [](CommandRequestImpl& r) { return r.SendOnDisconnection(); });
}

long Request::Interrupt() { return impl_ ? impl_->Interrupt() : E_FAIL; }

long Request::OnErrorCallback(const std::function<long(const Parameters&)>& onError) {
  return impl_ ? impl_->SetErrorCallback(onError) : E_FAIL;
}

long Request::OnTerminateCallback(const std::function<long()>& onTerminate) {
  return impl_ ? impl_->SetTerminateCallback(onTerminate) : E_FAIL;
}

long IterativeRequest::Begin(const Parameters& begin) {
  return StageAndSend(impl_.get(), Step::kBegin, begin, [](CommandRequestImpl& r) { return r.Send(false); });
}

long IterativeRequest::BeginAndWait(const Parameters& begin) {
  return StageAndSend(impl_.get(), Step::kBegin, begin, [](CommandRequestImpl& r) { return r.SendAndWait(false); });
}

long IterativeRequest::Send(const Parameters& command) {
  return StageAndSend(impl_.get(), Step::kSend, command, [](CommandRequestImpl& r) { return r.Send(true); });
}

long IterativeRequest::SendAndWait(const Parameters& command) {
  return StageAndSend(impl_.get(), Step::kSend, command, [](CommandRequestImpl& r) { return r.SendAndWait(true); });
}

long IterativeRequest::End(const Parameters& end) {
  return StageAndSend(impl_.get(), Step::kEnd, end, [](CommandRequestImpl& r) { return r.Send(false); });
}

long IterativeRequest::EndAndWait(const Parameters& end) {
  return StageAndSend(impl_.get(), Step::kEnd, end, [](CommandRequestImpl& r) { return r.SendAndWait(false); });
}

long IterativeRequest::Interrupt() { return impl_ ? impl_->Interrupt() : E_FAIL; }

long IterativeRequest::OnErrorCallback(const std::function<long(const Parameters&)>& onError) {
  return impl_ ? impl_->SetErrorCallback(onError) : E_FAIL;
}

long IterativeRequest::OnTerminateCallback(const std::function<long()>& onTerminate) {
  return impl_ ? impl_->SetTerminateCallback(onTerminate) : E_FAIL;
}

void IterativeRequest::SetReplayMode() {
  if (impl_) impl_->SetReplayMode();
}

}  // namespace ZEM
