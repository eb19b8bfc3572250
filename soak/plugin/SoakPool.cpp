// The plug-in of pool SoakServer: small functions whose answers the soak's callers can check exactly, and one
// command. The graph addThree and the workflow pair are declared in their files and need no code here.
#include <string>

#include "ZEM/Channel.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/Export.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Parameters.h"

namespace {

// The status of the read is dropped. The value starts at 0, so a read that writes nothing yields 0
// and not an indeterminate number.
int32_t ReadInt32(const ZEM::Parameters& set, const char* key) {
  int32_t value = 0;
  set.ReadInt32(key, value);
  return value;
}

int64_t ReadInt64(const ZEM::Parameters& set, const char* key) {
  int64_t value = 0;
  set.ReadInt64(key, value);
  return value;
}

// Stateless: a = 3 and b = 4 answer sum = 7, which the caller can work out for itself.
class Add final : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("sum", ReadInt32(inputs, "a") + ReadInt32(inputs, "b"));
    return channel.AnswerSuccess(answer);
  }
};

// Answers under the same key that it reads, so a caller can compare what it sent with what came
// back.
class Echo final : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    std::string text;
    inputs.ReadString("text", text);
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteString("text", text);
    return channel.AnswerSuccess(answer);
  }
};

// The event goes out before the answer on the same link, so the caller must hear it first.
class Ping final : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    VELUnicodeString qualifier;
    inputs.ReadString("qualifier", qualifier);
    ZEM::Parameters event = inputs.CreateEmptyParameters();
    // The same set serves as event and as answer, so both carry the token and a caller can match
    // the event to its call.
    event.WriteInt64("token", ReadInt64(inputs, "token"));
    const long emitted = channel.Emit(VELUnicodeString("SoakPing"), qualifier, event);
    // A negative result means that the event was not emitted. The call must then end in an error,
    // because a success tells the caller to expect the event.
    if (emitted < 0) return channel.AnswerZEMError(500, VELUnicodeString("the event could not be emitted"));
    return channel.AnswerSuccess(event);
  }
};

// Ends every call with error 409. Token 42 gives "refused <42>", so the caller can tell that the
// error belongs to its own call.
class Fail final : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    const std::string text = "refused <" + std::to_string(ReadInt64(inputs, "token")) + ">";
    return channel.AnswerZEMError(409, VELUnicodeString(text.c_str()));
  }
};

// With n = 3 the caller gets the steps 1, 2 and 3 in that order and then the answer n = 3. With n
// at 0 or below the loop does not run and only the answer goes out.
class Count final : public ZEM::FunctionInterface {
 public:
  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    const int32_t n = ReadInt32(inputs, "n");
    for (int32_t step = 1; step <= n; ++step) {
      ZEM::Parameters progress = inputs.CreateEmptyParameters();
      progress.WriteInt32("step", step);
      channel.AnswerProgress(progress);
    }
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("n", n);
    return channel.AnswerSuccess(answer);
  }
};

// Keeps its running total in the instance, so the sums hold only while the same instance receives
// all stages of one command. With start 10, then add 5 and add -2, the answers are 10, 15 and 13,
// and OnEnd repeats 13 without changing it.
class Tally final : public ZEM::CommandInterface {
 public:
  long OnBegin(ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    // Assigns and does not add, so a new begin discards any earlier total.
    total_ = ReadInt32(inputs, "start");
    return AnswerTotal(inputs, channel);
  }
  long OnCommand(ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    total_ += ReadInt32(inputs, "add");
    return AnswerTotal(inputs, channel);
  }
  long OnEnd(ZEM::Parameters& inputs, ZEM::Channel& channel) override { return AnswerTotal(inputs, channel); }
  long OnDisconnect() override { return 0; }

 private:
  long AnswerTotal(const ZEM::Parameters& inputs, ZEM::Channel& channel) const {
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("total", total_);
    return channel.AnswerSuccess(answer);
  }

  int32_t total_ = 0;
};

}  // namespace

// What a CFI function creates, its DFI partner deletes, so both ends of the object's life use this
// library's allocator. The delete goes through the base pointer and therefore needs a virtual
// destructor in the interface. A new function needs both entries.
ZEM_ENTRY ZEM::FunctionInterface* CFI_SoakServer_add1(ZEM::Node&) { return new Add; }
ZEM_ENTRY void DFI_SoakServer_add1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_SoakServer_echo1(ZEM::Node&) { return new Echo; }
ZEM_ENTRY void DFI_SoakServer_echo1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_SoakServer_ping1(ZEM::Node&) { return new Ping; }
ZEM_ENTRY void DFI_SoakServer_ping1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_SoakServer_fail1(ZEM::Node&) { return new Fail; }
ZEM_ENTRY void DFI_SoakServer_fail1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_SoakServer_count1(ZEM::Node&) { return new Count; }
ZEM_ENTRY void DFI_SoakServer_count1(ZEM::FunctionInterface* instance) { delete instance; }
// Commands have a pair of their own because Tally derives from CommandInterface and not from
// FunctionInterface.
ZEM_ENTRY ZEM::CommandInterface* CCI_SoakServer_tally1(ZEM::Node&) { return new Tally; }
ZEM_ENTRY void DCI_SoakServer_tally1(ZEM::CommandInterface* command) { delete command; }
