#include "runtime/call/CallResults.h"

#include <utility>

#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "parameters/KeptSet.h"
#include "parameters/ParametersImpl.h"
#include "platform/kernel/KeptBlock.h"
#include "platform/kernel/SpinPolicy.h"
#include "runtime/call/Guard.h"
#include "runtime/call/MessageKeys.h"

namespace ZEM {

namespace Keys = MessageKeys;

bool CallState::BeginCallback() {
  Phase seen = Phase::Open;
  return phase_.compare_exchange_strong(seen, Phase::Began, std::memory_order_acq_rel) || seen == Phase::Began;
}

bool CallState::Withdraw() {
  Phase seen = Phase::Open;
  return phase_.compare_exchange_strong(seen, Phase::Withdrawn, std::memory_order_acq_rel) || seen == Phase::Withdrawn;
}

void CallState::Release() {
  if (phase_.load(std::memory_order_acquire) == Phase::Withdrawn) return;
  // The waiter may let the flag go as soon as it sees it raised: nothing of it is touched after.
  if (HX::kernel::WakeFlag* done = std::exchange(done_, nullptr)) done->Raise();
}

void WaitForCall(HX::kernel::WakeFlag& done) {
  // One budget for each waiting thread: how soon its answers come is the thread's own pattern, not the call's. The
  // flag is raised by the node's compute thread once it ran the callbacks.
  thread_local HX::kernel::SpinPolicy spin(HX::kernel::SpinPolicy::Waits::ForOwnThread);
  if (spin.Spin([&done] { return done.IsRaised(); })) return;
  done.Wait();
  spin.Woke();
}

CallResults::CallResults(HX::Node& node, const HX::NodeId& target, const Types& types, KeptSet& answers,
                         AnswerReader read, AnswerCallback success, AnswerCallback error, AnswerCallback progress,
                         HX::kernel::WakeFlag* done)
    : HX::Results(node),
      target_(target),
      types_(types),
      answers_(answers),
      read_(read),
      success_(std::move(success)),
      error_(std::move(error)),
      progress_(std::move(progress)),
      state_(done) {}

// The class is final: every size asked for here is its own.
void* CallResults::operator new(size_t) { return HX::kernel::KeptBlockAllocator<CallResults>().allocate(1); }

void CallResults::operator delete(void* block, size_t) noexcept {
  HX::kernel::KeptBlockAllocator<CallResults>().deallocate(static_cast<CallResults*>(block), 1);
}

long CallResults::Run(const AnswerCallback& callback, const Parameters& answer, bool final) {
  if (final) final_ = true;
  if (!callback) return E_FAIL;
  if (!state_.BeginCallback()) return E_FAIL;
  long rc = Guarded(&GetNode(), "Answer callback", [&] { return callback(answer); });
  if (final) state_.Release();
  return rc;
}

long CallResults::OnBinary(const HX::Binary& binary, HX::Channel&) {
  if (final_) return E_FAIL;  // Nothing reaches the caller after its final answer.
  KeptSet::Use read(answers_);
  Parameters& answer = *read;
  HX::StringView key;
  if (FAILED(read_(binary, answer, key))) return E_FAIL;
  if (key == Keys::Success) return Run(success_, answer, true);
  if (key == Keys::Progress) return Run(progress_, answer, false);
  if (key != Keys::Error) return E_FAIL;
  if (error_) return Run(error_, answer, true);
  std::string text;
  if (FAILED(answer.ReadString(Keys::SystemErrorText, text))) {
    final_ = true;
    return E_FAIL;
  }
  // No error handler: the error is logged and the call stays open for a later answer.
  Parameters message(types_);
  message.FromBinary(binary);
  std::string command;
  int32_t version = 0;
  message.ReadString(Keys::Command, command);
  message.ReadInt32(Keys::Version, version);
  Log::Error(GetNode(), command + " version " + std::to_string(version) + " returned an error: " + text);
  return S_OK;
}

long CallResults::Join() { return final_ ? S_OK : E_FAIL; }

Parameters LostConnectionError(const Types& types) {
  Parameters lost(types);
  lost.WriteInt32(Keys::SystemErrorCode, 500);
  lost.WriteString(Keys::SystemErrorText,
                   "The connection with the server node has been closed before any success or error answer");
  ParametersImpl::Of(lost).SetObjectType(Keys::SystemErrorType);
  return lost;
}

CallResults::~CallResults() {
  if (!final_ && error_) {
    const Parameters lost = LostConnectionError(types_);
    if (state_.BeginCallback()) Guarded(&GetNode(), "Error callback", [&] { return error_(lost); });
  }
  state_.Release();
}

RecordControlResults::RecordControlResults(HX::Node& node, const Types& types, Callback callback)
    : HX::Results(node), types_(types), callback_(std::move(callback)) {}

long RecordControlResults::OnBinary(const HX::Binary& binary, HX::Channel&) {
  Parameters answer(types_);
  answer.FromBinary(binary);
  if (callback_) callback_(answer, nullptr);
  return S_OK;
}

long RecordControlResults::OnText(const HX::StringView& text, HX::Channel&) {
  Parameters answer(types_);
  const std::string copy = text.ToString();
  if (callback_) callback_(answer, copy.c_str());
  return S_OK;
}

}  // namespace ZEM
