// ZEM::AnswerWriter: how a node's answers leave it, accepted answers and the runtime's own system errors alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "ZEM/Export.h"
#include "runtime/channel/NodeMessages.h"

namespace ZEM {

class CallId;
class CallProfiler;
class NodeRecordState;
class Parameters;
class Types;

/// Where a system error of the runtime goes: a remote caller's kernel channel, or an in-process caller's error
/// handler. Gets the answer message and the error set.
using SystemErrorSink = std::function<long(HX::Binary& answer, const Parameters& error)>;

/// Writes each answer of one node, hands it to the record hook and the profiler, and sends it. Made with its node, on
/// its compute thread; the record state, the profiler and the types outlive it.
class ZEM_INTERNAL AnswerWriter {
 public:
  /// `logFailure` logs a failure where the node logs its own; it returns E_FAIL.
  AnswerWriter(NodeRecordState& record, CallProfiler* profiler, Types& types,
               std::function<long(const std::string&)> logFailure);

  /// Sends an accepted answer on a kernel channel: writes it, hands it to the record hook, profiles it.
  long SendFunctionAnswer(const HX::Channel& channel, const CallId& call, const std::string& pool, AnswerKey key,
                          const Parameters& answer);
  long SendCommandAnswer(const HX::Channel& channel, const CallId& call, const std::string& pool, uint32_t stage,
                         uint32_t sequence, AnswerKey key, const Parameters& answer);

  /// {"error": text} of object type "ZEMSystemError".
  Parameters MakeSystemError(const std::string& text) const;
  /// Logs `text` and answers it to `sink` as a system error; returns E_FAIL.
  long AnswerSystemError(const std::string& text, const CallId& call, const SystemErrorSink& sink);
  long AnswerFunctionSystemError(const std::string& pool, const std::string& text, const HX::Channel& channel,
                                 const CallId& call);
  long AnswerCommandSystemError(const std::string& pool, const std::string& text, const HX::Channel& channel,
                                const CallId& call);
  /// A remote caller's kernel channel as a sink, recorded as an error of a function or a command.
  SystemErrorSink FunctionSink(const std::string& pool, const HX::Channel& channel, const CallId& call);
  SystemErrorSink CommandSink(const std::string& pool, const HX::Channel& channel, const CallId& call);

 private:
  NodeRecordState& record_;
  CallProfiler* profiler_;  // null while profiling is off
  Types& types_;
  std::function<long(const std::string&)> logFailure_;
};

}  // namespace ZEM
