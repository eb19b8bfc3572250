// The progress and error objects of graph runs, and the functions that send them through a hook or a channel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ZEM/Parameters.h"
#include "pools/executiongraph/definition/ControlPort.h"
#include "pools/executiongraph/definition/GraphImplementation.h"

namespace ZEM {
class Channel;
}

namespace ZEM::ExecutionGraph {

/// Takes one answer of an engine; E_NOTIMPL declines it, and the engine then answers on its channel.
using AnswerHook = std::function<long(const Parameters&)>;

/// A hook that declines every answer.
const AnswerHook& DecliningHook();

enum class ProgressMode : uint32_t { FlowIn = 0, FlowOut = 1, NotPlugged = 2 };

bool AcceptsProgress(const ProgressSwitches& switches, ProgressMode mode);
std::string ProgressWording(ProgressMode mode);

/// Writes "port" as a "ZEMExecGraphPort" {"block", "name"}.
long WritePort(Parameters& target, const ControlPort& port);
/// A "ZEMExecGraphProgress" on the registry of `data`.
Parameters BuildProgress(const ControlPort& port, const std::string& description, const Parameters& data,
                         bool timestamp);
/// A "ZEMExecGraphError" on the registry of `data`; "data" only when `withData`.
Parameters BuildError(const ControlPort& port, int32_t code, const std::string& description, const Parameters& data,
                      bool withData);

/// Gives `answer` to `hook`; when it declines (or is empty), sends it through `send`. 0 when the hook took it.
long OfferToHook(const AnswerHook& hook, const Parameters& answer, const std::function<long(const Parameters&)>& send);

long SendProgressOnChannel(Channel& channel, const ControlPort& port, const std::string& description,
                           const Parameters& data, bool timestamp, const AnswerHook& hook);
long ForwardProgress(Channel& channel, const Parameters& progress, const AnswerHook& hook);
long SendErrorOnChannel(Channel& channel, const ControlPort& port, int32_t code, const std::string& description,
                        const Parameters& data, bool withData, const AnswerHook& hook);

}  // namespace ZEM::ExecutionGraph
