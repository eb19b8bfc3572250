#include "pools/executiongraph/blocks/LocalCall.h"

#include "runtime/node/LocalCalls.h"

namespace ZEM::ExecutionGraph {

long CallLocalFunction(Node& node, const std::string& function, uint32_t version, const Parameters& arguments,
                       const OnSuccess& onSuccess, const OnError& onError, const OnProgress& onProgress,
                       Channel& caller, bool debug) {
  const AnswerHandlers handlers{onSuccess.GetCallback(), onError.GetCallback(), onProgress.GetCallback()};
  return LocalCalls::Of(node).CallLocalFunction(function, static_cast<int>(version), arguments, handlers, caller,
                                                debug);
}

}  // namespace ZEM::ExecutionGraph
