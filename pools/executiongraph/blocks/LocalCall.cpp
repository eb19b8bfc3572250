#include "pools/executiongraph/blocks/LocalCall.h"

namespace ZEM::ExecutionGraph {

long CallLocalFunction(Node& node, const std::string& function, uint32_t version, const Parameters& arguments,
                       const OnSuccess& onSuccess, const OnError& onError, const OnProgress& onProgress,
                       Channel& caller, bool debug) {
  return E_FAIL;  // Until the node runtime offers in-process calls.
}

}  // namespace ZEM::ExecutionGraph
