#include "runtime/channel/AnswerWriter.h"

#include <utility>

#include "HX/Result.h"
#include "ZEM/CallId.h"
#include "ZEM/Parameters.h"
#include "parameters/ParametersImpl.h"
#include "platform/kernel/Pieces.h"
#include "record/CallProfiler.h"
#include "record/RecordHooks.h"
#include "runtime/call/MessageKeys.h"

namespace ZEM {

namespace Keys = MessageKeys;

AnswerWriter::AnswerWriter(NodeRecordState& record, CallProfiler* profiler, Types& types,
                           std::function<long(const std::string&)> logFailure)
    : record_(record), profiler_(profiler), types_(types), logFailure_(std::move(logFailure)) {}

// ---- Accepted answers.

long AnswerWriter::SendFunctionAnswer(const HX::Channel& channel, const CallId& call, const std::string& pool,
                                      AnswerKey key, const Parameters& answer) {
  const bool recorded = record_.ShouldRecord(channel);
  // Unless the answer is recorded or profiled, its large values travel shared with the answer set, not copied. A
  // success or an error is the call's last answer (the channel refuses any after it): the exchange ends with it.
  if (!recorded && !profiler_) {
    const auto answerPieces = key == AnswerKey::Progress ? &HX::kernel::AnswerPieces : &HX::kernel::AnswerLastPieces;
    return answerPieces(channel, MessageWriter::AnswerPieces(call, key, answer));
  }
  HX::Binary message = MessageWriter::Answer(call, key, answer);
  if (recorded) {
    const auto hook = key == AnswerKey::Success    ? &NodeRecordState::RecordFunctionSuccess
                      : key == AnswerKey::Progress ? &NodeRecordState::RecordFunctionProgress
                                                   : &NodeRecordState::RecordFunctionError;
    (record_.*hook)(pool, call.GetName(), call.GetVersion(), message, channel.GetId());
  }
  // After the record hook: in replay mode it may replace the answer, and the profiler must see the one sent.
  if (profiler_) {
    const ProfilerKind kind = key == AnswerKey::Success    ? kProfileSuccessAnswer
                              : key == AnswerKey::Progress ? kProfileProgressAnswer
                                                           : kProfileErrorAnswer;
    profiler_->AddFunctionAnswer(call.GetName(), kind, call.GetGuid(), message, 1);
  }
  return channel.AnswerBinary(message);
}

long AnswerWriter::SendCommandAnswer(const HX::Channel& channel, const CallId& call, const std::string& pool,
                                     uint32_t stage, uint32_t sequence, AnswerKey key, const Parameters& answer) {
  HX::Binary message = MessageWriter::Answer(call, key, answer);
  if (record_.ShouldRecord(channel)) {
    if (key == AnswerKey::Error) {
      record_.RecordCommandError(pool, call.GetName(), call.GetVersion(), message, channel.GetId());
    } else {
      record_.RecordCommandAnswer(pool, call.GetName(), call.GetVersion(), message, channel.GetId());
    }
  }
  if (profiler_ && key == AnswerKey::Success) {
    profiler_->AddCommandAnswer(call.GetName(), stage, call.GetGuid(), message, sequence);
  }
  return channel.AnswerBinary(message);
}

// ---- System errors.

Parameters AnswerWriter::MakeSystemError(const std::string& text) const {
  Parameters error(types_);
  error.WriteString(Keys::SystemErrorText, text);
  // Set unchecked: the runtime's own error type needs no declaration to be sent.
  ParametersImpl::Of(error).SetObjectType(Keys::SystemErrorType);
  return error;
}

long AnswerWriter::AnswerSystemError(const std::string& text, const CallId& call, const SystemErrorSink& sink) {
  if (text.empty()) return E_FAIL;
  logFailure_(text);
  Parameters error = MakeSystemError(text);
  HX::Binary answer = MessageWriter::Answer(call, AnswerKey::Error, error);
  sink(answer, error);
  return E_FAIL;
}

SystemErrorSink AnswerWriter::FunctionSink(const std::string& pool, const HX::Channel& channel, const CallId& call) {
  return [this, pool, channel, call](HX::Binary& answer, const Parameters&) {
    if (record_.ShouldRecord(channel)) {
      record_.RecordFunctionError(pool, call.GetName(), call.GetVersion(), answer, channel.GetId());
    }
    return channel.AnswerBinary(answer);
  };
}

SystemErrorSink AnswerWriter::CommandSink(const std::string& pool, const HX::Channel& channel, const CallId& call) {
  return [this, pool, channel, call](HX::Binary& answer, const Parameters&) {
    if (record_.ShouldRecord(channel)) {
      record_.RecordCommandError(pool, call.GetName(), call.GetVersion(), answer, channel.GetId());
    }
    return channel.AnswerBinary(answer);
  };
}

long AnswerWriter::AnswerFunctionSystemError(const std::string& pool, const std::string& text,
                                             const HX::Channel& channel, const CallId& call) {
  return AnswerSystemError(text, call, FunctionSink(pool, channel, call));
}

long AnswerWriter::AnswerCommandSystemError(const std::string& pool, const std::string& text,
                                            const HX::Channel& channel, const CallId& call) {
  return AnswerSystemError(text, call, CommandSink(pool, channel, call));
}

}  // namespace ZEM
