// The implementations of pool WfServe, which the workflow tests call.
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

class Add : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    int32_t a = 0, b = 0;
    inputs.ReadInt32("a", a);
    inputs.ReadInt32("b", b);
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("sum", a + b);
    return channel.AnswerSuccess(answer);
  }
};

class Fail : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    Parameters error = inputs.CreateEmptyParameters();
    error.WriteString("reason", "refused");
    return channel.AnswerError(error);
  }
};

// Calls kept until the test answers them.
std::mutex heldMutex;
std::vector<Channel> held;  // guarded by heldMutex

class Hold : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters&, Channel& channel) override {
    std::lock_guard lock(heldMutex);
    held.push_back(channel);
    return S_OK;
  }
};

class Double : public ZEM::CommandInterface {
 public:
  long OnBegin(Parameters& inputs, Channel& channel) override {
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnCommand(Parameters& inputs, Channel& channel) override {
    int32_t n = 0;
    inputs.ReadInt32("n", n);
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("twice", 2 * n);
    return channel.AnswerSuccess(answer);
  }
  long OnEnd(Parameters& inputs, Channel& channel) override {
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnDisconnect() override { return S_OK; }
};

// Keeps its do step's channel with the held calls: the command ends once the test answers it. Given "balk", it
// answers an error at its begin, which it may not (it declares none), and runs on.
class Park : public ZEM::CommandInterface {
 public:
  long OnBegin(Parameters& inputs, Channel& channel) override {
    return inputs.Exists("balk") ? channel.AnswerError(inputs.CreateEmptyParameters()) : S_OK;
  }
  long OnCommand(Parameters&, Channel& channel) override {
    std::lock_guard lock(heldMutex);
    held.push_back(channel);
    return S_OK;
  }
  long OnEnd(Parameters&, Channel&) override { return S_OK; }
  long OnDisconnect() override { return S_OK; }
};

}  // namespace

ZEM_ENTRY ZEM::FunctionInterface* CFI_WfServe_add1(ZEM::Node&) { return new Add; }
ZEM_ENTRY void DFI_WfServe_add1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_WfServe_fail1(ZEM::Node&) { return new Fail; }
ZEM_ENTRY void DFI_WfServe_fail1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_WfServe_hold1(ZEM::Node&) { return new Hold; }
ZEM_ENTRY void DFI_WfServe_hold1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::CommandInterface* CCI_WfServe_double1(ZEM::Node&) { return new Double; }
ZEM_ENTRY ZEM::CommandInterface* CCI_WfServe_park1(ZEM::Node&) { return new Park; }
ZEM_ENTRY void DCI_WfServe_park1(ZEM::CommandInterface* command) { delete command; }
ZEM_ENTRY void DCI_WfServe_double1(ZEM::CommandInterface* command) { delete command; }

/// How many calls are held, and how many of them their caller has interrupted.
ZEM_ENTRY void wfHeld(size_t& count, size_t& interrupted) {
  std::lock_guard lock(heldMutex);
  count = held.size();
  interrupted = 0;
  for (auto& channel : held) interrupted += channel.IsInterrupted() ? 1 : 0;
}

/// Answers every held call with what it was given as `answer`, and lets them go.
ZEM_ENTRY void wfAnswerHeld(const Parameters& answer) {
  std::vector<Channel> calls;
  {
    std::lock_guard lock(heldMutex);
    calls.swap(held);
  }
  for (auto& channel : calls) channel.AnswerSuccess(answer);
}
