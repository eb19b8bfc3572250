// The bakery's plug-in: the function bake (version 1) and the command order (version 1) of pool Bakery. The system
// finds them by name: CFI_/DFI_ + pool + "_" + function + version for functions of kind library_v2, CCI_/DCI_ for
// commands of implementation version 2.
#include <string>

#include "ZEM/Channel.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/Export.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Parameters.h"

namespace {

// Bakes the loaves one by one, reporting each, then tells the subscribers that the oven is ready.
class Baker final : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    int32_t loaves = 0;
    inputs.ReadInt32("loaves", loaves);
    for (int32_t baked = 1; baked <= loaves; ++baked) {
      ZEM::Parameters progress = inputs.CreateEmptyParameters();
      progress.WriteInt32("baked", baked);
      channel.AnswerProgress(progress);
    }
    ZEM::Parameters ready = inputs.CreateEmptyParameters();
    ready.WriteInt32("loaves", loaves);
    channel.Emit("OvenReady", ready);

    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("loaves", loaves);
    answer.WriteInt32("minutes", 20 * loaves);
    return channel.AnswerSuccess(answer);
  }
};

// One order: opened for a customer, filled item by item, closed with its total.
class Order final : public ZEM::CommandInterface {
 public:
  long OnBegin(ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    inputs.ReadString("customer", customer_);
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteString("customer", customer_.c_str());
    return channel.AnswerSuccess(answer);
  }

  long OnCommand(ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    int32_t count = 0;
    inputs.ReadInt32("count", count);
    items_ += count;
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("items", items_);
    return channel.AnswerSuccess(answer);
  }

  long OnEnd(ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("total", items_);
    return channel.AnswerSuccess(answer);
  }

  long OnDisconnect() override { return 0; }

 private:
  std::string customer_;
  int32_t items_ = 0;
};

}  // namespace

ZEM_ENTRY ZEM::FunctionInterface* CFI_Bakery_bake1(ZEM::Node&) { return new Baker; }
ZEM_ENTRY void DFI_Bakery_bake1(ZEM::FunctionInterface* instance) { delete instance; }

ZEM_ENTRY ZEM::CommandInterface* CCI_Bakery_order1(ZEM::Node&) { return new Order; }
ZEM_ENTRY void DCI_Bakery_order1(ZEM::CommandInterface* command) { delete command; }
