// Pool Slow: its function "hold" keeps every call until the test answers it.
#include <mutex>
#include <vector>

#include "HX/Result.h"
#include "ZEM/Channel.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace {

std::mutex heldMutex;
std::vector<ZEM::Channel> held;  // guarded by heldMutex

class Hold : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters&, ZEM::Channel& channel) override {
    std::lock_guard lock(heldMutex);
    held.push_back(channel);
    return S_OK;
  }
};

}  // namespace

ZEM_ENTRY ZEM::FunctionInterface* CFI_Slow_hold1(ZEM::Node&) { return new Hold; }
ZEM_ENTRY void DFI_Slow_hold1(ZEM::FunctionInterface* instance) { delete instance; }

/// How many calls of "hold" have been made so far and not answered.
ZEM_ENTRY size_t slowHeld() {
  std::lock_guard lock(heldMutex);
  return held.size();
}

/// Answers every held call with `progress`, then `answer`, and lets them go.
ZEM_ENTRY void slowAnswerHeld(const ZEM::Parameters& progress, const ZEM::Parameters& answer) {
  std::vector<ZEM::Channel> calls;
  {
    std::lock_guard lock(heldMutex);
    calls.swap(held);
  }
  for (auto& channel : calls) {
    channel.AnswerProgress(progress);
    channel.AnswerSuccess(answer);
  }
}
