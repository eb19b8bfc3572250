#include "ZEM/RequestsMultiplexer.h"

#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace ZEM {

RequestsMultiplexer::RequestsMultiplexer(Node& node)
    : node_(node), token_(std::make_shared<RequestsMultiplexer*>(this)) {}

RequestsMultiplexer::~RequestsMultiplexer() {
  // Handlers of requests still running hold the token weakly: from here on they reach nobody.
  token_.reset();
}

long RequestsMultiplexer::OnError(const VELUnicodeString&, const Parameters&, bool) { return 0; }
long RequestsMultiplexer::OnTerminate(const VELUnicodeString&, int) { return 0; }

bool RequestsMultiplexer::AddFlow(const VELUnicodeString& flow, VELUnicodeString& error) {
  if (flows_.count(flow)) {
    error = "flow " + flow + " has been already started";
    return false;
  }
  return true;
}

long RequestsMultiplexer::OnTerminateRequest(const VELUnicodeString& flow) {
  const uint32_t remaining = activeFlows_.fetch_sub(1) - 1;
  return OnTerminate(flow, static_cast<int>(remaining));
}

template <typename R>
R RequestsMultiplexer::Create(const VELUnicodeString& flow, const HX::NodeId& target, const VELUnicodeString& command,
                              int version, VELUnicodeString& error, bool flag) {
  if (!AddFlow(flow, error)) return R();
  std::weak_ptr<RequestsMultiplexer*> token = token_;
  auto onAnswer = [token, flow](const Parameters& answer) -> long {
    auto self = token.lock();
    return self ? (*self)->OnAnswer(flow, answer) : E_FAIL;
  };
  R request = [&] {
    if constexpr (std::is_same_v<R, Request>) {
      return node_.CreateRequest(target, command, version, onAnswer, false);
    } else {
      return node_.CreateIterativeRequest(target, command, version, onAnswer, false);
    }
  }();
  // Only a request that the node registered counts as a flow.
  if (FAILED(request.OnErrorCallback([token, flow, flag](const Parameters& e) -> long {
        auto self = token.lock();
        return self ? (*self)->OnError(flow, e, flag) : E_FAIL;
      })) ||
      FAILED(request.OnTerminateCallback([token, flow]() -> long {
        auto self = token.lock();
        return self ? (*self)->OnTerminateRequest(flow) : E_FAIL;
      }))) {
    return request;
  }
  flows_.emplace(flow, flag);
  activeFlows_.fetch_add(1);
  return request;
}

Request RequestsMultiplexer::CreateRequest(const VELUnicodeString& flow, const HX::NodeId& target,
                                           const VELUnicodeString& command, int version, VELUnicodeString& error,
                                           bool flag) {
  return Create<Request>(flow, target, command, version, error, flag);
}

IterativeRequest RequestsMultiplexer::CreateIterativeRequest(const VELUnicodeString& flow, const HX::NodeId& target,
                                                             const VELUnicodeString& command, int version,
                                                             VELUnicodeString& error) {
  return Create<IterativeRequest>(flow, target, command, version, error, false);
}

}  // namespace ZEM
