// Calls a function that the node's own pool offers, in process, with the caller's channel.
#pragma once

#include <string>

#include "ZEM/Callbacks.h"
#include "ZEM/Channel.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace ZEM::ExecutionGraph {

long CallLocalFunction(Node& node, const std::string& function, uint32_t version, const Parameters& arguments,
                       const OnSuccess& onSuccess, const OnError& onError, const OnProgress& onProgress,
                       Channel& caller, bool debug);

}  // namespace ZEM::ExecutionGraph
