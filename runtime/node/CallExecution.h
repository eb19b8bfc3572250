// ZEM::CallExecution: one function call that a node runs.
#pragma once

#include <memory>

#include "HX/Channel.h"
#include "ZEM/CallId.h"
#include "ZEM/Parameters.h"
#include "runtime/call/AnswerHandlers.h"
#include "runtime/channel/AnswerWriter.h"

namespace ZEM {

class ErrorCollector;
class FunctionFactoryHolder;
class ProfilerMessageScope;

/// One function call to run, remote or in process: what the node was given for it and where its failures go.
struct CallExecution {
  const CallId& call;
  const std::shared_ptr<FunctionFactoryHolder>& holder;
  /// The set that the call runs on, the node's own: the input check may fill, link and retype it.
  Parameters& inputs;
  bool debug = false;
  /// The caller listens to no progress.
  bool noProgress = false;
  /// The call's kernel channel; for an in-process call, the channel of the call that made it (or none).
  const HX::Channel& channel;
  /// An in-process caller's handlers; null for a remote call.
  const AnswerHandlers* local = nullptr;
  /// Filled by the creation and the input check; what it holds at the end is answered through `sink`, or without
  /// one on `channel` to the remote caller (the sink is built only when there is an error to answer).
  ErrorCollector& errors;
  const SystemErrorSink* sink = nullptr;
  /// The received message's profile; null for an in-process call.
  ProfilerMessageScope* scope = nullptr;
};

}  // namespace ZEM
