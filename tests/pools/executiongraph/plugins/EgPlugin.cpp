// The functions of pool EgServe that the graph tests call as blocks.
#include <optional>

#include "ZEM/Channel.h"
#include "ZEM/Export.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Parameters.h"

namespace {

// Lets a plain function serve as a callable: the instance keeps a pointer to it and Execute
// returns its code unchanged. The bodies keep no state between calls; Hold below needs state and
// is therefore a class of its own.
class Function : public ZEM::FunctionInterface {
 public:
  using Body = long (*)(const ZEM::Parameters&, ZEM::Channel&);
  explicit Function(Body body) : body_(body) {}
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override { return body_(inputs, channel); }

 private:
  Body body_;
};

// Doubles value, so 21 is answered with 42. A missing value leaves the initial 0, which is
// answered as 0 and not as an error.
long Twice(const ZEM::Parameters& inputs, ZEM::Channel& channel) {
  int32_t value = 0;
  inputs.ReadInt32("value", value);
  ZEM::Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteInt32("value", value * 2);
  return channel.AnswerSuccess(answer);
}

long Fail(const ZEM::Parameters& inputs, ZEM::Channel& channel) {
  ZEM::Parameters error = inputs.CreateEmptyParameters();
  error.WriteString("reason", "refused");
  return channel.AnswerError(error);
}

// Sends step 1, step 2 and then the final answer, so a caller can check both the number and the
// order of the progress answers.
long Steps(const ZEM::Parameters& inputs, ZEM::Channel& channel) {
  for (int32_t step = 1; step <= 2; ++step) {
    ZEM::Parameters progress = inputs.CreateEmptyParameters();
    progress.WriteInt32("step", step);
    channel.AnswerProgress(progress);
  }
  ZEM::Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteBool("done", true);
  return channel.AnswerSuccess(answer);
}

// Returns without answering: the channel goes without an answer.
long Silent(const ZEM::Parameters&, ZEM::Channel&) { return S_OK; }

// Answers one progress and keeps its channel: the call stays open until its node stops.
class Hold : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    // The parameter is a reference to the caller's channel, so the instance keeps a copy, which
    // lasts beyond Execute.
    held_ = channel;
    return channel.AnswerProgress(inputs.CreateEmptyParameters());
  }

 private:
  std::optional<ZEM::Channel> held_;
};

}  // namespace

// Defines the pair of exported entry points of one function. Their names join the pool, the
// function and its version: EG_FUNCTION(twice, Twice) gives CFI_EgServe_twice1 and
// DFI_EgServe_twice1. The instance is created and deleted in this same library.
#define EG_FUNCTION(Name, Body)                                                                      \
  ZEM_ENTRY ZEM::FunctionInterface* CFI_EgServe_##Name##1(ZEM::Node&) { return new Function(Body); } \
  ZEM_ENTRY void DFI_EgServe_##Name##1(ZEM::FunctionInterface * instance) { delete instance; }

EG_FUNCTION(twice, Twice)
EG_FUNCTION(fail, Fail)
EG_FUNCTION(steps, Steps)
EG_FUNCTION(silent, Silent)

ZEM_ENTRY ZEM::FunctionInterface* CFI_EgServe_hold1(ZEM::Node&) { return new Hold(); }
ZEM_ENTRY void DFI_EgServe_hold1(ZEM::FunctionInterface* instance) { delete instance; }
