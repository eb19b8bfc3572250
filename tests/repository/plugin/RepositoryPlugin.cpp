// A test plug-in: the function "add" (both library kinds), the command "count" (both command conventions) and the
// pool hooks of pools "Calc" (version 2) and of any version-1 pool. Counters tell the tests what ran.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "HX/ChannelId.h"
#include "HX/ChannelInfos.h"
#include "HX/Credentials.h"
#include "HX/JSON.h"
#include "HX/Result.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Channel.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/Commands.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace {

std::atomic<int> nodesCreated{0};
std::atomic<int> nodesDeleted{0};
std::atomic<int> poolDataDeleted{0};
std::atomic<int> liveFunctions{0};
std::atomic<int> liveCommands{0};

// Events of the commands, counted under a lock so that tests can wait for them with a deadline.
std::mutex eventsMutex;
std::condition_variable eventsChanged;
int disconnects = 0;
int automaticEnds = 0;
int held = 0;
std::optional<ZEM::Channel> heldChannel;

void Count(int& counter) {
  std::lock_guard lock(eventsMutex);
  ++counter;
  eventsChanged.notify_all();
}

class Adder final : public ZEM::FunctionInterface {
 public:
  explicit Adder(int32_t factor = 1) : factor_(factor) { ++liveFunctions; }
  ~Adder() override { --liveFunctions; }

  long Execute(const ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    int32_t a = 0;
    int32_t b = 0;
    inputs.ReadInt32("a", a);
    inputs.ReadInt32("b", b);
    ZEM::Parameters progress = inputs.CreateEmptyParameters();
    progress.WriteInt32("percent", 50);
    channel.AnswerProgress(progress);
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("sum", factor_ * (a + b));
    return channel.AnswerSuccess(answer);
  }

 private:
  int32_t factor_;
};

// The factory of the plug-in's own implementation kind calc_v1, whose one setting is a factor.
class AdderFactory final : public ZEM::FunctionFactory {
 public:
  explicit AdderFactory(int32_t factor) : factor_(factor) {}
  ZEM::FunctionInterface* CreateFunctionInstance(ZEM::Node&, bool, ZEM::ErrorCollector&) override {
    return new Adder(factor_);
  }
  long DeleteFunctionInstance(ZEM::FunctionInterface* instance, bool) override {
    delete instance;
    return S_OK;
  }
  long ToParameters(ZEM::Parameters& out) override { return out.WriteInt32("factor", factor_); }
  long ToJSON(JSON::JOStream& out) override {
    out.Add("factor", factor_);
    return S_OK;
  }

 private:
  int32_t factor_;
};

// Answers each step with the number of do steps seen so far.
class Counter final : public ZEM::CommandInterface {
 public:
  explicit Counter(void* poolData) : poolData_(poolData) { ++liveCommands; }
  ~Counter() override { --liveCommands; }

  long OnBegin(ZEM::Parameters& inputs, ZEM::Channel& channel) override { return Answer(inputs, channel, "begin"); }
  long OnCommand(ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    ++steps_;
    return Answer(inputs, channel, "do");
  }
  long OnEnd(ZEM::Parameters& inputs, ZEM::Channel& channel) override {
    if (disconnected_) Count(automaticEnds);
    return Answer(inputs, channel, "end");
  }
  long OnDisconnect() override {
    disconnected_ = true;
    Count(disconnects);
    return S_OK;
  }

 private:
  long Answer(ZEM::Parameters& inputs, ZEM::Channel& channel, const char* step) {
    ZEM::Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteString("step", std::string(step));
    answer.WriteInt32("count", steps_);
    answer.WriteBool("poolData", poolData_ != nullptr);
    return channel.AnswerSuccess(answer);
  }

  void* poolData_;
  int32_t steps_ = 0;
  bool disconnected_ = false;
};

// Keeps the channel of its end step, to answer and release it later from another thread.
class Holder final : public ZEM::CommandInterface {
 public:
  long OnBegin(ZEM::Parameters&, ZEM::Channel&) override { return S_OK; }
  long OnCommand(ZEM::Parameters&, ZEM::Channel&) override { return S_OK; }
  long OnEnd(ZEM::Parameters&, ZEM::Channel& channel) override {
    {
      std::lock_guard lock(eventsMutex);
      heldChannel = channel;
    }
    Count(held);
    return S_OK;
  }
  long OnDisconnect() override { return S_OK; }
};

}  // namespace

// library_v2 and library_v1 functions.
ZEM_ENTRY ZEM::FunctionInterface* CFI_Calc_add1(ZEM::Node&) { return new Adder; }
ZEM_ENTRY void DFI_Calc_add1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* CFI_Calc_broken1(ZEM::Node&) { return nullptr; }
ZEM_ENTRY void DFI_Calc_broken1(ZEM::FunctionInterface* instance) { delete instance; }
ZEM_ENTRY ZEM::FunctionInterface* createFunctionInstance(ZEM::Node&, const VELUnicodeString& function, unsigned int) {
  return function == VELUnicodeString("add") ? new Adder : nullptr;
}
ZEM_ENTRY void deleteFunctionInstance(ZEM::FunctionInterface* instance) { delete instance; }

// The plug-in's own implementation kind.
ZEM_ENTRY ZEM::FunctionFactory* CFFI_calc1(const VELUnicodeString&, const VELUnicodeString&, unsigned int,
                                           const ZEM::Parameters& settings, VELUnicodeString& error) {
  int32_t factor = 0;
  if (FAILED(settings.ReadInt32("factor", factor)) || factor == 0) {
    error = "calc needs a factor";
    return nullptr;
  }
  return new AdderFactory(factor);
}
ZEM_ENTRY void DFFI_calc1(ZEM::FunctionFactory* factory) { delete factory; }

// Commands of both conventions.
ZEM_ENTRY ZEM::CommandInterface* CCI_Calc_count1(ZEM::Node& node) {
  return new Counter(node.GetPoolData(VELUnicodeString("Calc")));
}
ZEM_ENTRY void DCI_Calc_count1(ZEM::CommandInterface* command) { delete command; }
ZEM_ENTRY ZEM::CommandInterface* createCommandWithData(ZEM::Node&, const VELUnicodeString&, unsigned int,
                                                       void* poolData) {
  return new Counter(poolData);
}
ZEM_ENTRY void deleteCommand(ZEM::CommandInterface* command) { delete command; }

ZEM_ENTRY ZEM::CommandInterface* CCI_Calc_hold1(ZEM::Node&) { return new Holder; }
ZEM_ENTRY void DCI_Calc_hold1(ZEM::CommandInterface* command) { delete command; }

// Hooks of three pools that record the order in which they run: Gate imports Alpha and Beta.
std::string hookOrder;
std::mutex hookMutex;
std::condition_variable hookRan;
long Record(const char* what, long rc) {
  std::lock_guard lock(hookMutex);
  hookOrder += what;
  hookOrder += ";";
  hookRan.notify_all();
  return rc;
}
ZEM_ENTRY long ONC_Alpha(ZEM::Node&, const ZEM::Arguments&) { return Record("created Alpha", E_FAIL); }
ZEM_ENTRY long OND_Alpha(ZEM::Node&, const ZEM::Arguments&) { return Record("deleted Alpha", S_OK); }
ZEM_ENTRY long ONC_Beta(ZEM::Node&, const ZEM::Arguments&) { return Record("created Beta", S_OK); }
ZEM_ENTRY long OND_Beta(ZEM::Node&, const ZEM::Arguments&) { return Record("deleted Beta", S_OK); }
ZEM_ENTRY long ONC_Gate(ZEM::Node&, const ZEM::Arguments&) { return Record("created Gate", S_OK); }
ZEM_ENTRY long OND_Gate(ZEM::Node&, const ZEM::Arguments&) { return Record("deleted Gate", S_OK); }
// Version-1 hooks, for whichever pool names this library with version 1.
ZEM_ENTRY long onNodeCreated(ZEM::Node&, const VELUnicodeString& pool, void*) {
  return Record(("v1 created " + pool.ToUTF8()).c_str(), S_OK);
}
ZEM_ENTRY long onNodeDeleted(ZEM::Node&, const VELUnicodeString& pool, void*) {
  return Record(("v1 deleted " + pool.ToUTF8()).c_str(), S_OK);
}
ZEM_ENTRY long isAccessGranted(ZEM::Node&, const VELUnicodeString& pool, void*, HX::Credentials&,
                               VELUnicodeString& message) {
  message = "not for you";
  return Record(("v1 access " + pool.ToUTF8()).c_str(), E_ABORT);
}
ZEM_ENTRY long OCO_Gate(ZEM::Node&, const HX::ChannelId&, const HX::ChannelInfos&) {
  return Record("connect Gate", S_OK);
}
ZEM_ENTRY long OCO_Alpha(ZEM::Node&, const HX::ChannelId&, const HX::ChannelInfos&) {
  return Record("connect Alpha", E_FAIL);
}
ZEM_ENTRY long OCO_Beta(ZEM::Node&, const HX::ChannelId&, const HX::ChannelInfos&) {
  return Record("connect Beta", E_ABORT);
}
// Waits until a hook recorded `what`, then copies the order so far; false when the deadline passed first.
ZEM_ENTRY bool RepositoryPluginHookOrder(const char* what, char* buffer, int size) {
  std::unique_lock lock(hookMutex);
  const bool ran =
      hookRan.wait_for(lock, std::chrono::seconds(10), [&] { return hookOrder.find(what) != std::string::npos; });
  std::snprintf(buffer, static_cast<size_t>(size), "%s", hookOrder.c_str());
  return ran;
}

// Releases the held end channel on the calling thread; false when none is held.
ZEM_ENTRY bool RepositoryPluginReleaseHeldChannel() {
  std::optional<ZEM::Channel> channel;
  {
    std::lock_guard lock(eventsMutex);
    channel.swap(heldChannel);
  }
  return channel.has_value();
}

// Forgets the events and hook order recorded so far: the library stays loaded from one test to the next.
ZEM_ENTRY void RepositoryPluginForgetEvents() {
  {
    std::lock_guard lock(eventsMutex);
    disconnects = 0;
    automaticEnds = 0;
    held = 0;
  }
  std::lock_guard lock(hookMutex);
  hookOrder.clear();
}

// Waits until the named counter reaches `value`; false when the deadline passed first.
ZEM_ENTRY bool RepositoryPluginWaitFor(const char* name, int value, int milliseconds) {
  int& counter = std::strcmp(name, "disconnects") == 0 ? disconnects
                 : std::strcmp(name, "held") == 0      ? held
                                                       : automaticEnds;
  std::unique_lock lock(eventsMutex);
  return eventsChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return counter >= value; });
}

// Pool hooks: version 2 for pool Calc, version 1 for whichever pool names this library.
ZEM_ENTRY void* CPD_Calc(const ZEM::Arguments&) { return new int(42); }
ZEM_ENTRY void DPD_Calc(void* data) {
  ++poolDataDeleted;
  delete static_cast<int*>(data);
}
ZEM_ENTRY long ONC_Calc(ZEM::Node&, const ZEM::Arguments&) { return ++nodesCreated, S_OK; }
ZEM_ENTRY long OND_Calc(ZEM::Node&, const ZEM::Arguments&) { return ++nodesDeleted, S_OK; }
ZEM_ENTRY void* createPoolData(const ZEM::Arguments&) { return nullptr; }  // says it failed
ZEM_ENTRY void deletePoolData(void* data) {
  ++poolDataDeleted;
  delete static_cast<int*>(data);
}

// What the tests read back.
ZEM_ENTRY int RepositoryPluginCounter(const char* name) {
  if (std::strcmp(name, "nodesCreated") == 0) return nodesCreated;
  if (std::strcmp(name, "nodesDeleted") == 0) return nodesDeleted;
  if (std::strcmp(name, "poolDataDeleted") == 0) return poolDataDeleted;
  if (std::strcmp(name, "liveFunctions") == 0) return liveFunctions;
  if (std::strcmp(name, "liveCommands") == 0) return liveCommands;
  return -1;
}
