// The implementations of pool RtServe, as a plug-in author writes them.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Callbacks.h"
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

// Answers n progress sets, then the count.
class Progress : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    int32_t n = 0;
    inputs.ReadInt32("n", n);
    for (int32_t k = 1; k <= n; ++k) {
      Parameters step = inputs.CreateEmptyParameters();
      step.WriteInt32("k", k);
      channel.AnswerProgress(step);
    }
    return channel.AnswerSuccess(inputs);
  }
};

class Silent : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters&, Channel&) override { return S_OK; }
};

class Twice : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    channel.AnswerSuccess(inputs);
    return channel.AnswerSuccess(inputs);  // Refused: a function answers once.
  }
};

class Throws : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters&, Channel&) override { throw std::runtime_error("boom"); }
};

// Keeps its channel and answers from another thread; the instance lives until then.
class Later : public ZEM::FunctionInterface {
 public:
  ~Later() override {
    if (worker_.joinable()) worker_.join();
  }
  long Execute(const Parameters& inputs, Channel& channel) override {
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("n", 42);
    worker_ = std::thread([channel, answer]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      channel.AnswerSuccess(answer);
    });
    return S_OK;
  }

 private:
  std::thread worker_;
};

// Keeps its channel in a slot that the test answers or drops through the entry points below.
std::mutex heldMutex;
std::optional<Channel> held;  // guarded by heldMutex

class Hold : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters&, Channel& channel) override {
    std::lock_guard lock(heldMutex);
    held = channel;
    return S_OK;
  }
};

// A command whose begin keeps its channel in the same slot and does not answer.
class Keep : public ZEM::CommandInterface {
 public:
  long OnBegin(Parameters&, Channel& channel) override {
    std::lock_guard lock(heldMutex);
    held = channel;
    return S_OK;
  }
  long OnCommand(Parameters& inputs, Channel& channel) override {
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnEnd(Parameters& inputs, Channel& channel) override {
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnDisconnect() override { return S_OK; }
};

// Emits a declared event under a qualifier, then answers in JSON.
class Announce : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    Parameters level = inputs.CreateEmptyParameters();
    level.WriteInt32("level", 9);
    if (FAILED(channel.Emit("RtLevel", "shelf1", level))) return E_FAIL;
    JSON::JIStream answer;
    answer.Parse(R"({"n": 5})");
    return channel.AnswerSuccess(answer);
  }
};

// Emits an event that its definition does not declare: the call fails.
class BadEvent : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    return channel.Emit("RtNope", inputs.CreateEmptyParameters());
  }
};

// Calls echo on its own node from its compute thread with an id that it drops at once, and answers when the echo
// answers.
class Relay : public ZEM::FunctionInterface {
 public:
  explicit Relay(ZEM::Node& node) : node_(node) {}
  long Execute(const Parameters& inputs, Channel& channel) override {
    HX::NodeId self;
    if (FAILED(node_.SelectMyself(self))) return E_FAIL;
    Parameters echoed = inputs.CreateEmptyParameters();
    echoed.WriteInt32("i", 1);
    echoed.WriteDouble("d", 1);
    echoed.WriteString("s", "relayed");
    ZEM::OnSuccess done = [channel](const Parameters& answer) mutable {
      Parameters n = answer.CreateEmptyParameters();
      n.WriteInt32("n", 11);
      return channel.AnswerSuccess(n);
    };
    ZEM::OnError failed = [channel](const Parameters& error) mutable { return channel.AnswerError(error); };
    return node_.Call(self, "echo", 1, echoed, ZEM::Callbacks(done, failed));
  }

 private:
  ZEM::Node& node_;
};

class BadAnswer : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteString("n", "not a number");
    return channel.AnswerSuccess(answer);
  }
};

// Answers an untyped set, which the check of its out signature gives the declared type.
class Typed : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, Channel& channel) override {
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteInt32("x", 3);
    return channel.AnswerSuccess(answer);
  }
};

// Begin sets a total, each do adds to it, end answers it.
class Count : public ZEM::CommandInterface {
 public:
  long OnBegin(Parameters& inputs, Channel& channel) override {
    inputs.ReadInt32("start", total_);
    return channel.AnswerSuccess(inputs.CreateEmptyParameters());
  }
  long OnCommand(Parameters& inputs, Channel& channel) override {
    int32_t add = 0;
    inputs.ReadInt32("add", add);
    total_ += add;
    return AnswerTotal(inputs, channel);
  }
  long OnEnd(Parameters& inputs, Channel& channel) override { return AnswerTotal(inputs, channel); }
  long OnDisconnect() override { return S_OK; }

 private:
  long AnswerTotal(const Parameters& like, Channel& channel) {
    Parameters answer = like.CreateEmptyParameters();
    answer.WriteInt32("total", total_);
    return channel.AnswerSuccess(answer);
  }
  int32_t total_ = 0;
};

std::atomic<int> liveFunctions{0};  // instances made by the functions below and not given back

}  // namespace

#define RT_FUNCTION(name, type)                                             \
  ZEM_ENTRY ZEM::FunctionInterface* CFI_RtServe_##name##1(ZEM::Node&) {     \
    ++liveFunctions;                                                        \
    return new type;                                                        \
  }                                                                         \
  ZEM_ENTRY void DFI_RtServe_##name##1(ZEM::FunctionInterface * instance) { \
    --liveFunctions;                                                        \
    delete instance;                                                        \
  }

RT_FUNCTION(echo, Echo)
RT_FUNCTION(progress, Progress)
RT_FUNCTION(silent, Silent)
RT_FUNCTION(twice, Twice)
RT_FUNCTION(throws, Throws)
RT_FUNCTION(later, Later)
RT_FUNCTION(badanswer, BadAnswer)
RT_FUNCTION(typed, Typed)
RT_FUNCTION(hold, Hold)
RT_FUNCTION(announce, Announce)

ZEM_ENTRY ZEM::FunctionInterface* CFI_RtServe_relay1(ZEM::Node& node) { return new Relay(node); }
ZEM_ENTRY void DFI_RtServe_relay1(ZEM::FunctionInterface* instance) { delete instance; }
RT_FUNCTION(badevent, BadEvent)

/// Answers the held call with {"n": n}; E_FAIL when no call is held.
ZEM_ENTRY long rtAnswerHeld(const Parameters& like, int32_t n) {
  std::lock_guard lock(heldMutex);
  if (!held) return E_FAIL;
  Parameters answer = like.CreateEmptyParameters();
  answer.WriteInt32("n", n);
  return held->AnswerSuccess(answer);
}

/// Runs `use` with the held channel; E_FAIL when no call is held.
ZEM_ENTRY long rtUseHeld(const std::function<long(Channel&)>& use) {
  std::lock_guard lock(heldMutex);
  if (!held) return E_FAIL;
  return use(*held);
}

/// The function instances made and not given back.
ZEM_ENTRY int rtLiveFunctions() { return liveFunctions; }

/// True while a call is held.
ZEM_ENTRY bool rtIsHeld() {
  std::lock_guard lock(heldMutex);
  return held.has_value();
}

/// Drops the held channel.
ZEM_ENTRY void rtReleaseHeld() {
  std::lock_guard lock(heldMutex);
  held.reset();
}

ZEM_ENTRY ZEM::CommandInterface* CCI_RtServe_keep1(ZEM::Node&) { return new Keep; }
ZEM_ENTRY void DCI_RtServe_keep1(ZEM::CommandInterface* command) { delete command; }
ZEM_ENTRY ZEM::CommandInterface* CCI_RtServe_count1(ZEM::Node&) { return new Count; }
ZEM_ENTRY void DCI_RtServe_count1(ZEM::CommandInterface* command) { delete command; }

/// A command whose factory throws.
ZEM_ENTRY ZEM::CommandInterface* CCI_RtServe_unmade1(ZEM::Node&) { throw std::runtime_error("no room"); }
ZEM_ENTRY void DCI_RtServe_unmade1(ZEM::CommandInterface* command) { delete command; }
