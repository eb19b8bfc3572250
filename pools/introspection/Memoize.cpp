// Memoized calls: one execution per identical call, answers kept for the life of the pool data.
#include "pools/introspection/Memoize.h"

#include <optional>

#include "HX/Binary.h"
#include "HX/Result.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Request.h"
#include "pools/introspection/Bodies.h"
#include "runtime/node/LocalCalls.h"
#include "runtime/request/CommandRefusal.h"

namespace ZEM {
namespace {

void AppendPart(std::string& key, std::string_view part) {
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

/// The identity of a call: its kind, the serving pool, the callee, its version and the bytes of its parameter sets.
std::string MakeKey(char kind, Node& node, const std::string& name, int32_t version,
                    std::initializer_list<const Parameters*> sets) {
  std::string key(1, kind);
  AppendPart(key, Introspection::NodePoolName(node));
  AppendPart(key, name);
  AppendPart(key, std::to_string(version));
  for (const Parameters* set : sets) AppendPart(key, set->ToBinary().AsStringView().View());
  return key;
}

/// Every answer but the last as success (a command) or progress (a function), the last as the outcome says; then
/// `error`, when the call failed after those answers.
long Replay(Channel& channel, const std::vector<Parameters>& answers, MemoizeOutcome outcome, const Parameters* error) {
  long result = 0;
  for (size_t i = 0; i < answers.size(); ++i) {
    const bool last = i + 1 == answers.size();
    if (outcome != MemoizeOutcome::CommandDone && !last) {
      result |= channel.AnswerProgress(answers[i]);
    } else if (outcome == MemoizeOutcome::FunctionError) {
      result |= channel.AnswerError(answers[i]);
    } else {
      result |= channel.AnswerSuccess(answers[i]);
    }
  }
  if (error) result |= channel.AnswerError(*error);
  return result;
}

/// The state of one call that the cache started, shared by its callbacks; filed once.
struct MemoizedCall {
  IntrospectionPoolData* cache;
  std::string key;
  std::vector<Parameters> answers;
  std::optional<Parameters> error;
  bool filed = false;

  void File(MemoizeOutcome outcome, const Parameters* failure, bool store) {
    if (filed) return;
    filed = true;
    cache->FileResult(key, answers, outcome, failure, store);
  }
};

/// The error that a call which could not be started gives its waiters.
Parameters InvalidArguments(Node& node) {
  Parameters error = node.CreateParameters();
  error.WriteInt32("errorCode", 1);
  error.WriteString("error", "invalid arguments");
  error.DeclareAsObject("ZEMError");
  return error;
}

/// The runtime's answer to a call whose connection closed: not the function's own answer, so never kept.
bool ConnectionClosed(const Parameters& error) {
  int32_t code = 0;
  return SUCCEEDED(error.ReadInt32("errorCode", code)) && code == 500;
}

}  // namespace

template <class Start>
long IntrospectionPoolData::AnswerFromCache(Channel& channel, Node& node, const std::string& key, Start start) {
  std::vector<Parameters> answers;
  MemoizeOutcome outcome = MemoizeOutcome::CommandDone;
  bool fromMemory = false;
  {
    // Search and insert in one step: two equal calls never both start.
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(key);
    Entry& entry = it->second;
    if (entry.finished) {
      answers = entry.answers;
      outcome = entry.outcome;
      fromMemory = true;
    } else {
      entry.waiters.push_back(channel);
      if (!inserted) return 0;
    }
  }
  if (fromMemory) return Replay(channel, answers, outcome, nullptr);
  // Started outside the lock: its answers may come at once, on this thread.
  if (!start()) {
    const Parameters error = InvalidArguments(node);
    FileResult(key, {}, MemoizeOutcome::CommandDone, &error, false);
  }
  return 0;
}

void IntrospectionPoolData::FileResult(const std::string& key, const std::vector<Parameters>& answers,
                                       MemoizeOutcome outcome, const Parameters* error, bool store) {
  std::vector<Channel> waiters;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.finished) return;
    waiters = std::move(it->second.waiters);
    if (store) {
      it->second.finished = true;
      it->second.outcome = outcome;
      it->second.answers = answers;
      it->second.waiters.clear();
    } else {
      entries_.erase(it);
    }
  }
  for (Channel& waiter : waiters) Replay(waiter, answers, outcome, error);
}

long IntrospectionPoolData::MemoizeCommand(Channel& channel, Node& node, const std::string& command, int32_t version,
                                           const Parameters& begin, const Parameters& doStep, const Parameters& end) {
  const std::string key = MakeKey('C', node, command, version, {&begin, &doStep, &end});
  return AnswerFromCache(channel, node, key, [&]() -> bool {
    if (command.empty()) return false;
    HX::NodeId self;
    if (FAILED(node.SelectMyself(self))) return false;
    auto call = std::make_shared<MemoizedCall>(MemoizedCall{this, key, {}, std::nullopt, false});
    Request request = node.CreateRequest(
        self, VELUnicodeString(command), version,
        [call](const Parameters& answer) {
          call->answers.push_back(answer);
          return 0L;
        },
        false);
    if (request.IsNull()) return false;
    request.OnErrorCallback([call, name = command + "_v" + std::to_string(version)](const Parameters& error) {
      if (!call->error) call->error = error;
      // A command that never started, or whose server was lost, sends no termination notice.
      if (IsCommandRefusal(error, name) || IsLostServer(error))
        call->File(MemoizeOutcome::CommandDone, &*call->error, false);
      return 0L;
    });
    request.OnTerminateCallback([call]() {
      if (call->error) {
        call->File(MemoizeOutcome::CommandDone, &*call->error, false);
      } else {
        call->File(MemoizeOutcome::CommandDone, nullptr, true);
      }
      return 0L;
    });
    return SUCCEEDED(request.Send(begin, doStep, end));
  });
}

long IntrospectionPoolData::MemoizeFunction(Channel& channel, Node& node, const std::string& function, int32_t version,
                                            const Parameters& inputs) {
  const std::string key = MakeKey('F', node, function, version, {&inputs});
  return AnswerFromCache(channel, node, key, [&]() -> bool {
    if (function.empty()) return false;
    auto call = std::make_shared<MemoizedCall>(MemoizedCall{this, key, {}, std::nullopt, false});
    AnswerHandlers handlers{[call](const Parameters& answer) {
                              call->answers.push_back(answer);
                              call->File(MemoizeOutcome::FunctionSuccess, nullptr, true);
                              return 0L;
                            },
                            [call](const Parameters& error) {
                              call->answers.push_back(error);
                              call->File(MemoizeOutcome::FunctionError, nullptr, !ConnectionClosed(error));
                              return 0L;
                            },
                            [call](const Parameters& progress) {
                              call->answers.push_back(progress);
                              return 0L;
                            }};
    // The callee runs in process on the serving node, which is where a call to the node itself would go.
    return SUCCEEDED(LocalCalls::Of(node).CallLocalFunction(function, version, inputs, handlers, channel, false));
  });
}

namespace {

class MemoizeCommandObject final : public IntrospectionCommand {
 public:
  MemoizeCommandObject(Node& node, IntrospectionPoolData& cache) : IntrospectionCommand(node), cache_(cache) {}

  long OnBegin(Parameters& inputs, Channel&) override {
    return inputs.ReadInt32("version", version_) | inputs.ReadString("command", command_);
  }

  long OnCommand(Parameters& inputs, Channel& channel) override {
    Parameters begin = node_.CreateParameters();
    Parameters command = node_.CreateParameters();
    Parameters end = node_.CreateParameters();
    inputs.ReadParameters("inputDataBegin", begin);
    inputs.ReadParameters("inputDataCommand", command);
    inputs.ReadParameters("inputDataEnd", end);
    return cache_.MemoizeCommand(channel, node_, command_, version_, begin, command, end);
  }

 private:
  IntrospectionPoolData& cache_;
  std::string command_;
  int32_t version_ = 0;
};

class MemoizeFunctionObject final : public IntrospectionFunction {
 public:
  MemoizeFunctionObject(Node& node, IntrospectionPoolData& cache) : IntrospectionFunction(node), cache_(cache) {}

  long Execute(const Parameters& inputs, Channel& channel) override {
    std::string function;
    int32_t version = 0;
    inputs.ReadString("function", function);
    inputs.ReadInt32("version", version);
    Parameters callInputs = node_.CreateParameters();
    inputs.ReadParameters("inputs", callInputs);
    return cache_.MemoizeFunction(channel, node_, function, version, callInputs);
  }

 private:
  IntrospectionPoolData& cache_;
};

IntrospectionPoolData* FindCache(Node& node) { return node.GetPoolData<IntrospectionPoolData>("ZEMIntrospection"); }

}  // namespace

namespace Introspection {

CommandInterface* MakeMemoizeCommand(Node& node) {
  IntrospectionPoolData* cache = FindCache(node);
  return cache ? new (std::nothrow) MemoizeCommandObject(node, *cache) : nullptr;
}

FunctionInterface* MakeMemoizeFunction(Node& node) {
  IntrospectionPoolData* cache = FindCache(node);
  return cache ? new (std::nothrow) MemoizeFunctionObject(node, *cache) : nullptr;
}

}  // namespace Introspection
}  // namespace ZEM
