// The stand-in job queue's function library (kind library_v1: one pair of entry points for every function).
#include "StandInQueue.h"

#include "HX/Result.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Channel.h"
#include "ZEM/Export.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Node.h"

namespace jobs_test {
namespace {

// The local static is built on first use, even if several threads arrive at once. The exported
// entry point and every QueueFunction go through here, so they share one state.
StandInQueue& Queue() {
  static StandInQueue queue;
  return queue;
}

class QueueFunction : public ZEM::FunctionInterface {
 public:
  QueueFunction(ZEM::Node& node, std::string function) : node_(node), function_(std::move(function)) {}

  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    // Recording the call and choosing its script happen under one lock, and the script comes back
    // as a copy, so the answer is sent without holding it.
    const StandInQueue::Scripted script = Queue().Receive({function_, inputs, channel.GetInfos(), &node_});
    switch (script.reply) {
      case Reply::Success:
        return channel.AnswerSuccess(script.answer ? *script.answer : node_.CreateParameters());
      case Reply::Error:
        return channel.AnswerError(script.answer ? *script.answer : node_.CreateParameters());
      case Reply::Vanish:
        // The channel is stored before the node stops, so that the call is still open when its
        // node goes.
        Queue().Hold(channel);
        return node_.Stop();
    }
    // Reached only when reply holds none of the three enumerators.
    return E_FAIL;
  }

 private:
  ZEM::Node& node_;
  std::string function_;
};

}  // namespace
}  // namespace jobs_test

ZEM_ENTRY jobs_test::StandInQueue* standInQueue() { return &jobs_test::Queue(); }

ZEM_ENTRY ZEM::FunctionInterface* createFunctionInstance(ZEM::Node& node, const VELUnicodeString& function,
                                                         unsigned int /*version*/) {
  // The instance belongs to the caller until it comes back through deleteFunctionInstance, so this
  // library both allocates and frees it.
  return new jobs_test::QueueFunction(node, function.ToUTF8());
}

ZEM_ENTRY void deleteFunctionInstance(ZEM::FunctionInterface* instance) { delete instance; }
