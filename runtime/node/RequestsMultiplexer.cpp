#include "ZEM/RequestsMultiplexer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace ZEM {

namespace {
// The gates whose handler this thread is running, innermost last: a handler may end its own multiplexer.
thread_local std::vector<const void*> tInside;
}  // namespace

// Between the handlers of the requests and the multiplexer: a handler runs only while the multiplexer is attached,
// and detaching waits for the handlers already running.
struct RequestsMultiplexer::Gate {
  explicit Gate(RequestsMultiplexer& multiplexer) : owner(&multiplexer) {}

  // The handler's result with the multiplexer, or E_FAIL once it was detached.
  template <typename Handler>
  long Run(Handler&& handler) {
    RequestsMultiplexer* self = nullptr;
    {
      std::lock_guard lock(mutex);
      if (!owner) return E_FAIL;
      self = owner;
      ++running;
    }
    struct Leave {
      Gate& gate;
      ~Leave() {
        tInside.pop_back();
        std::lock_guard lock(gate.mutex);
        --gate.running;
        gate.idle.notify_all();
      }
    };
    tInside.push_back(this);
    Leave leave{*this};
    return handler(*self);
  }

  void Detach() {
    const auto inside = std::count(tInside.begin(), tInside.end(), this);
    std::unique_lock lock(mutex);
    owner = nullptr;
    idle.wait(lock, [&] { return running <= inside; });
  }

  std::mutex mutex;  // guards owner and running; never held while a handler runs
  std::condition_variable idle;
  RequestsMultiplexer* owner;  // guarded by mutex; null once detached
  long running = 0;            // handlers inside `owner`, guarded by mutex
};

RequestsMultiplexer::RequestsMultiplexer(Node& node) : node_(node), gate_(std::make_shared<Gate>(*this)) {}

RequestsMultiplexer::~RequestsMultiplexer() { DetachFlows(); }

void RequestsMultiplexer::DetachFlows() { gate_->Detach(); }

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
  std::shared_ptr<Gate> gate = gate_;
  auto onAnswer = [gate, flow](const Parameters& answer) -> long {
    return gate->Run([&](RequestsMultiplexer& self) { return self.OnAnswer(flow, answer); });
  };
  R request = [&] {
    if constexpr (std::is_same_v<R, Request>) {
      return node_.CreateRequest(target, command, version, onAnswer, false);
    } else {
      return node_.CreateIterativeRequest(target, command, version, onAnswer, false);
    }
  }();
  // Only a request that the node registered counts as a flow.
  if (FAILED(request.OnErrorCallback([gate, flow, flag](const Parameters& e) -> long {
        return gate->Run([&](RequestsMultiplexer& self) { return self.OnError(flow, e, flag); });
      })) ||
      FAILED(request.OnTerminateCallback([gate, flow]() -> long {
        return gate->Run([&](RequestsMultiplexer& self) { return self.OnTerminateRequest(flow); });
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
