// The implementations behind ZEM::Channel: one per command step, one per function call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HX/Channel.h"
#include "ZEM/CallId.h"
#include "ZEM/Callbacks.h"
#include "runtime/call/AnswerHandlers.h"
#include "runtime/call/NodeLink.h"
#include "runtime/channel/ChannelHost.h"
#include "runtime/channel/NodeMessages.h"

namespace JSON {
class JIStream;
}

namespace ZEM {

class DeclarativeCommandDefinition;
class ErrorCollector;
class DeclarativeFunctionDefinition;
class FunctionFactoryHolder;
class FunctionInterface;
class Message;
class Parameters;

/// What every channel knows of its call. The base refuses what a kind does not answer, through `Fail`.
/// Answer operations of one channel come from one thread at a time; they hold the node only while they run, and never
/// while an in-process caller's handler runs (it may stop the node and wait for it to end).
class ChannelImpl {
 public:
  ChannelImpl(HostLink<ChannelHost> link, const HX::Channel& channel, const CallId& call);
  virtual ~ChannelImpl();
  ChannelImpl(const ChannelImpl&) = delete;
  ChannelImpl& operator=(const ChannelImpl&) = delete;

  virtual long Fail(const std::string& text) = 0;
  virtual long Answer(const Message& message);
  virtual long AnswerSuccess(const JSON::JIStream& answer);
  virtual long AnswerSuccess(const Parameters& answer) = 0;
  virtual long AnswerError(const JSON::JIStream& error);
  virtual long AnswerError(const Parameters& error) = 0;
  long AnswerZEMError(int code, const std::string& text);
  virtual long AnswerProgress(const JSON::JIStream& progress);
  virtual long AnswerProgress(const Parameters& progress);
  virtual long Emit(const std::string& event, const JSON::JIStream& data);
  virtual long Emit(const std::string& event, const Parameters& data);
  virtual bool HasProgressCallback() const { return false; }

  void SetErrorAnswered() { errorAnswered_ = true; }
  const HX::Channel& GetKernelChannel() const { return channel_; }
  const CallId& GetCallId() const { return call_; }

 protected:
  HostLink<ChannelHost> link_;
  HX::Channel channel_;
  CallId call_;
  bool errorAnswered_ = false;
};

/// One command step. Success any number of times, one error; each refusal is sent as a failure answer.
class CommandChannelImpl final : public ChannelImpl {
 public:
  using Completion = std::function<void(HX::Channel&)>;
  CommandChannelImpl(HostLink<ChannelHost> link, const HX::Channel& channel, const CallId& call, uint32_t stage,
                     uint32_t sequence, const DeclarativeCommandDefinition& definition, Completion completion);
  /// Runs the completion with the kernel channel, while the node runs.
  ~CommandChannelImpl() override;

  long Fail(const std::string& text) override;
  long Answer(const Message& message) override;
  long AnswerSuccess(const Parameters& answer) override;
  long AnswerError(const Parameters& error) override;

 private:
  long SendParams(const Parameters& answer, bool check);

  const DeclarativeCommandDefinition& definition_;
  uint32_t stage_;
  uint32_t sequence_;
  Completion completion_;
};

/// One function call, remote or in process. One success or one error, progress before them; a call whose last
/// handle goes without an answer is answered "... has been called but no answer has been returned". A remote call's
/// answers go to its kernel channel; an in-process call's to the caller's handlers, failures included.
class FunctionChannelImpl final : public ChannelImpl {
 public:
  FunctionChannelImpl(HostLink<ChannelHost> link, const HX::Channel& channel, const CallId& call,
                      const std::shared_ptr<FunctionFactoryHolder>& holder, FunctionInterface* instance,
                      bool noProgress, const AnswerHandlers* local);
  ~FunctionChannelImpl() override;

  long Fail(const std::string& text) override;
  long AnswerSuccess(const JSON::JIStream& answer) override;
  long AnswerSuccess(const Parameters& answer) override;
  long AnswerError(const JSON::JIStream& error) override;
  long AnswerError(const Parameters& error) override;
  long AnswerProgress(const JSON::JIStream& progress) override;
  long AnswerProgress(const Parameters& progress) override;
  long Emit(const std::string& event, const JSON::JIStream& data) override;
  long Emit(const std::string& event, const Parameters& data) override;
  bool HasProgressCallback() const override { return !noProgress_; }
  /// Called by the node on its compute thread just before it lets the channel's last handle go: it then gives the
  /// instance back itself, and the channel's end tells it nothing.
  void LeaveInstanceToNode() { instanceLeftToNode_ = true; }

 private:
  /// The node and the function while both live; empty once the node has stopped. Off the node's compute thread the
  /// node is held by a use of its link.
  struct Bound {
    HostLink<ChannelHost>::Use use;
    ChannelHost* node = nullptr;
    std::shared_ptr<FunctionFactoryHolder> holder;
    explicit operator bool() const { return node && holder; }
  };
  Bound Bind() const;
  long AnswerChecked(AnswerKey key, const Parameters& answer);
  /// Why `answer` may not be delivered under `key`, or nothing, then a final answer marks the call answered. It only
  /// decides: the refusal is failed by the caller once the node is left. A check that may change the set (link it,
  /// fill it from defaults, retype it) runs on a copy, left in `checked`, which is then what is delivered.
  std::optional<std::string> Refusal(const Bound& bound, AnswerKey key, const Parameters& answer,
                                     std::optional<Parameters>& checked);
  /// Sends an accepted answer to the remote caller.
  long Send(const Bound& bound, AnswerKey key, const Parameters& answer);
  /// Hands an accepted answer to the in-process caller's handler, without the node held.
  long Deliver(AnswerKey key, const Parameters& answer);
  long FromJSON(AnswerKey key, const JSON::JIStream& json);
  long FailEmit(ErrorCollector& errors, const char* text);

  // The running call's entry owns the holder (and through it the definition) until the call ends; the node gives
  // it up only after it stopped answering, so the holder lives whenever the channel can still answer.
  std::weak_ptr<FunctionFactoryHolder> holder_;
  FunctionInterface* instance_;
  // The node's compute thread, where every call runs and so where its channel is made. Told by a number that no
  // later thread takes, as a thread's id may be: a thread made once the compute thread has ended, while the node is
  // still attached, must take a use of the link like any other.
  uint64_t computeThread_;
  bool successAnswered_ = false;
  bool instanceLeftToNode_ = false;
  bool noProgress_;
  std::unique_ptr<AnswerHandlers> local_;  // an in-process caller's handlers; null for a remote call
};

}  // namespace ZEM
