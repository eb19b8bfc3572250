// ZEM::Channel: the handle through which a command or function answers its caller.
#pragma once

#include <memory>
#include <string>

#include "HX/Status.h"
#include "ZEM/Export.h"

class VELUnicodeString;

namespace HX {
class CASSession;
class ChannelId;
class ChannelInfos;
class Credentials;
class Interruption;
}  // namespace HX

namespace JSON {
class JIStream;
}

namespace ZEM {

class ChannelImpl;
class Message;
class Parameters;

/// Every call that a node serves comes with a channel. The channel enforces the answering rules of its kind, checks
/// each answer against the callable's declared signature and sends it to the caller:
/// - a function answers one success or one error, and progress only before them; a function whose last channel is
///   released without an answer makes the caller receive "... has been called but no answer has been returned";
/// - a command step answers success any number of times and one error.
/// A broken rule or a rejected answer returns E_FAIL, and the caller receives the reason as a "ZEMSystemError" (for a
/// function, only while it has no final answer yet; later reasons are only logged).
///
/// Copies share one channel, which lives until the last copy goes: keep a copy to answer later, from any thread. One
/// thread answers at a time. Once the serving node has stopped, answers give E_FAIL and releasing does nothing.
/// A default-constructed handle is null: every answer gives E_FAIL.
class ZEM_API Channel {
 public:
  Channel();
  explicit Channel(std::shared_ptr<ChannelImpl> impl);
  Channel(const Channel& other);
  Channel(Channel&& other) noexcept;
  Channel& operator=(const Channel& other);
  Channel& operator=(Channel&& other) noexcept;
  ~Channel();

  /// Two null handles are equal; otherwise the kernel channels are compared. A null handle orders first.
  bool operator==(const Channel& other) const;
  bool operator!=(const Channel& other) const { return !(*this == other); }
  bool operator<(const Channel& other) const;

  long AnswerSuccess(const Parameters& answer);
  long AnswerSuccess(const JSON::JIStream& answer);
  /// The same as `AnswerSuccess`.
  long Answer(const Parameters& answer);
  /// A command answers a message of domains, unchecked; a function cannot.
  long Answer(const Message& message);
  long AnswerError(const Parameters& error);
  long AnswerError(const JSON::JIStream& error);
  /// Answers an error of object type "ZEMError" holding "errorCode" and "error"; it passes the error check like any
  /// other error answer.
  long AnswerZEMError(int code, const VELUnicodeString& text);
  /// Without a progress handler at the caller this sends nothing and gives S_OK, in every state.
  long AnswerProgress(const Parameters& progress);
  long AnswerProgress(const JSON::JIStream& progress);
  /// Emits an event that the function declares; `qualifier` makes the emitted name "event/qualifier". Allowed after
  /// the final answer. An undeclared event or data that does not match fails the call.
  long Emit(const VELUnicodeString& event, const Parameters& data);
  long Emit(const VELUnicodeString& event, const JSON::JIStream& data);
  long Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const Parameters& data);
  long Emit(const VELUnicodeString& event, const VELUnicodeString& qualifier, const JSON::JIStream& data);

  /// True when the caller registered a progress handler.
  bool HasProgressCallback() const;

  /// Who called, as the kernel tells it.
  HX::ChannelId GetId() const;
  HX::ChannelInfos GetInfos() const;
  long GetCredentials(HX::Credentials& credentials) const;
  /// 0 pending, 1 connected, 2 gone; 2 on a null handle.
  HX::Status GetStatus() const;
  /// True once the caller interrupted the call; turns true even while the compute thread is busy.
  bool IsInterrupted();
  /// An interruption that follows this call's: pass it to sends made on the call's behalf.
  HX::Interruption GetChainedInterrupt() const;
  /// Closes the caller's link.
  long Reject(const VELUnicodeString& text);
  long Reject();
  std::unique_ptr<HX::CASSession> RequestCASSessionBySecret() const;

  /// The implementation, for the system's own use.
  const std::shared_ptr<ChannelImpl>& GetImpl() const { return impl_; }

 private:
  std::shared_ptr<ChannelImpl> impl_;
};

}  // namespace ZEM
