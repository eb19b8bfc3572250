// The implementations of pool PxServe: echoes, a function that never ends and a command that counts how its runs
// end.
#include <atomic>
#include <mutex>
#include <vector>

#include "HX/Result.h"
#include "ZEM/Channel.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace {

using ZEM::Channel;
using ZEM::Parameters;

class Echo : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override { return channel.AnswerSuccess(inputs); }
};

std::mutex keptMutex;
std::vector<Channel> kept;  // guarded by keptMutex

class Keep : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    Parameters step = inputs.CreateEmptyParameters();
    step.WriteInt32("k", 1);
    channel.AnswerProgress(step);
    std::lock_guard lock(keptMutex);
    kept.push_back(channel);
    return S_OK;
  }
};

std::atomic<int> begun{0};
std::atomic<int> disconnected{0};

class Session : public ZEM::CommandInterface {
 public:
  long OnBegin(Parameters& inputs, Channel& channel) override {
    ++begun;
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnCommand(Parameters& inputs, Channel& channel) override {
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnEnd(Parameters& inputs, Channel& channel) override {
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnDisconnect() override {
    ++disconnected;
    return S_OK;
  }
};

}  // namespace

ZEM_ENTRY ZEM::FunctionInterface* CFI_PxServe_echo1(ZEM::Node&) { return new Echo; }
ZEM_ENTRY void DFI_PxServe_echo1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_PxServe_bulk1(ZEM::Node&) { return new Echo; }
ZEM_ENTRY void DFI_PxServe_bulk1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_PxServe_mirror1(ZEM::Node&) { return new Echo; }
ZEM_ENTRY void DFI_PxServe_mirror1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_PxServe_keep1(ZEM::Node&) { return new Keep; }
ZEM_ENTRY void DFI_PxServe_keep1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::CommandInterface* CCI_PxServe_session1(ZEM::Node&) { return new Session; }
ZEM_ENTRY void DCI_PxServe_session1(ZEM::CommandInterface* command) { delete command; }

/// How many runs of the command began, and how many got their disconnection step.
ZEM_ENTRY int pxSessionsBegun() { return begun; }
ZEM_ENTRY int pxSessionsDisconnected() { return disconnected; }
/// Starts both counts again: the library stays loaded from one test to the next.
ZEM_ENTRY void pxSessionsReset() {
  begun = 0;
  disconnected = 0;
}
