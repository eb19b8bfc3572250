// The exported channel handle.
#include "ZEM/Channel.h"

#include "HX/Result.h"
#include "runtime/channel/ChannelImpl.h"

namespace ZEM {

Channel::Channel() = default;
Channel::Channel(std::shared_ptr<ChannelImpl> impl) : impl_(std::move(impl)) {}
Channel::Channel(const Channel& other) = default;
Channel::Channel(Channel&& other) noexcept = default;
Channel& Channel::operator=(const Channel& other) = default;
Channel& Channel::operator=(Channel&& other) noexcept = default;
Channel::~Channel() = default;

bool Channel::operator==(const Channel& other) const {
  if (!impl_ || !other.impl_) return !impl_ && !other.impl_;
  return impl_->GetKernelChannel() == other.impl_->GetKernelChannel();
}

bool Channel::operator<(const Channel& other) const {
  if (!impl_ || !other.impl_) return !impl_ && other.impl_;
  return impl_->GetKernelChannel() < other.impl_->GetKernelChannel();
}

long Channel::AnswerSuccess(const Parameters& answer) { return impl_ ? impl_->AnswerSuccess(answer) : E_FAIL; }
long Channel::AnswerSuccess(const JSON::JIStream& answer) { return impl_ ? impl_->AnswerSuccess(answer) : E_FAIL; }
long Channel::Answer(const Parameters& answer) { return AnswerSuccess(answer); }
long Channel::Answer(const Message& message) { return impl_ ? impl_->Answer(message) : E_FAIL; }
long Channel::AnswerError(const Parameters& error) { return impl_ ? impl_->AnswerError(error) : E_FAIL; }
long Channel::AnswerError(const JSON::JIStream& error) { return impl_ ? impl_->AnswerError(error) : E_FAIL; }
long Channel::AnswerZEMError(int code, const VELUnicodeString& text) {
  return impl_ ? impl_->AnswerZEMError(code, text.ToUTF8()) : E_FAIL;
}
long Channel::AnswerProgress(const Parameters& progress) { return impl_ ? impl_->AnswerProgress(progress) : E_FAIL; }
long Channel::AnswerProgress(const JSON::JIStream& progress) {
  return impl_ ? impl_->AnswerProgress(progress) : E_FAIL;
}
long Channel::Emit(const VELUnicodeString& event, const Parameters& data) {
  return impl_ ? impl_->Emit(event.ToUTF8(), data) : E_FAIL;
}
long Channel::Emit(const VELUnicodeString& event, const JSON::JIStream& data) {
  return impl_ ? impl_->Emit(event.ToUTF8(), data) : E_FAIL;
}
long Channel::Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const Parameters& data) {
  return impl_ ? impl_->Emit(event.ToUTF8() + "/" + qualifier.ToUTF8(), data) : E_FAIL;
}
long Channel::Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const JSON::JIStream& data) {
  return impl_ ? impl_->Emit(event.ToUTF8() + "/" + qualifier.ToUTF8(), data) : E_FAIL;
}

bool Channel::HasProgressCallback() const { return impl_ && impl_->HasProgressCallback(); }

HX::ChannelId Channel::GetId() const { return impl_ ? impl_->GetKernelChannel().GetId() : HX::ChannelId(); }
HX::ChannelInfos Channel::GetInfos() const { return impl_ ? impl_->GetKernelChannel().GetInfos() : HX::ChannelInfos(); }
long Channel::GetCredentials(HX::Credentials& credentials) const {
  return impl_ ? impl_->GetKernelChannel().GetCredentials(credentials) : E_FAIL;
}
HX::Status Channel::GetStatus() const { return impl_ ? impl_->GetKernelChannel().GetStatus() : HX::disconnected; }
bool Channel::IsInterrupted() { return impl_ && impl_->GetKernelChannel().IsInterrupted(); }
HX::Interruption Channel::GetChainedInterrupt() const {
  return impl_ ? impl_->GetKernelChannel().GetChainedInterrupt() : HX::Interruption();
}
long Channel::Reject(const VELUnicodeString& text) { return impl_ ? impl_->GetKernelChannel().Reject(text) : E_FAIL; }
long Channel::Reject() { return impl_ ? impl_->GetKernelChannel().Reject() : E_FAIL; }
std::unique_ptr<HX::CASSession> Channel::RequestCASSessionBySecret() const {
  return impl_ ? impl_->GetKernelChannel().RequestCASSessionBySecret() : nullptr;
}

}  // namespace ZEM
