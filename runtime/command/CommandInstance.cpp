/*
 * Drives one command through a begin, any number of do steps and an end, with flag bits deciding
 * which step is still accepted. `Begin`, `Do` and `End` claim their flag under the mutex, then
 * check the inputs, open a channel for the step and call the implementation with the mutex free.
 * Releasing a step channel runs a completion that records the release and tests whether the
 * command is done; the release that makes it so stores the kernel channel and notifies the host. A
 * begin with invalid inputs opens no step channel and runs that test itself.
 */
#include "runtime/command/CommandInstance.h"

#include <mutex>

#include "HX/Result.h"
#include "ZEM/Channel.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "ZEM/Trace.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "repository/CommandHost.h"

namespace ZEM {
namespace {

// One bit per fact about the call, kept together in `State::flags`. Bits are only ever added,
// except `kBeginAllowed`, which the first `Begin` clears. "Called" is set when a step is entered,
// "Completed" normally when its channel is released, so the two can be far apart in time.
enum Flag : uint32_t {
  kBeginAllowed = 0x1,
  kBeginCalled = 0x2,
  kBeginFailed = 0x4,
  kBeginRepeated = 0x8,
  kBeginCompleted = 0x10,
  kDoCalled = 0x20,
  kDoInputsInvalid = 0x40,
  kEndCalled = 0x100,
  kEndInputsInvalid = 0x200,
  kEndCompleted = 0x400,
  kDebugMode = 0x1000,
};

// Open: begun, and neither failed, repeated, refused nor ended.
constexpr uint32_t kOpenMask =
    kBeginCalled | kBeginFailed | kBeginRepeated | kDoInputsInvalid | kEndCalled | kEndInputsInvalid;
// Finished: begun and ended, both steps' channels released (and every accepted do step's, counted apart).
constexpr uint32_t kFinishedMask = kBeginCalled | kBeginCompleted | kEndCalled | kEndCompleted;

// The step spans carry the command's name and version and no details.
std::unique_ptr<Trace> Child(const Trace& parent, const char* kind, const CallId& call) {
  return parent.Child(kind, call.GetName(), call.GetVersion());
}
std::unique_ptr<Trace> Next(Trace& span, const char* kind, const CallId& call, long result) {
  return span.Next(kind, call.GetName(), call.GetVersion(), result);
}

}  // namespace

// What the instance and the completions of its step channels share. Completions may run on any thread, after the
// instance is gone; everything here is read and written under `mutex`.
struct CommandInstance::State {
  std::mutex mutex;
  uint32_t flags = kBeginAllowed;
  // Counts the do steps whose inputs were accepted; `doCompleted` counts the released channels of
  // those steps. Both are 0 for a command without a do step, so such a command can finish too.
  uint32_t doStarted = 0;
  uint32_t doCompleted = 0;
  bool alive = true;
  bool finished = false;
  HX::Channel channel;  // where the node reports the end; set when the command finishes
  CommandHost* host;
  CallId call;
  std::string pool;

  State(CommandHost& h, const CallId& c, std::string p) : host(&h), call(c), pool(std::move(p)) {}

  // The caller holds `mutex`. Example: after a begin whose channel is released and one do step the
  // flags are 0x32, which the mask 0x34E reduces to 0x2, so the command is open. A do step with
  // invalid inputs makes them 0x172, which reduces to 0x142, so it is closed.
  bool IsOpen() const { return (flags & kOpenMask) == kBeginCalled; }

  // Holding `mutex`: finishes the command once, when its last channel is released.
  void FinishIfDone(HX::Channel& kernel) {
    // The begin channel may be released after the end channel, and do channels in any order, so
    // every completion repeats this test. `finished` keeps a later release from notifying the host
    // a second time.
    if (!alive || finished || (flags & kFinishedMask) != kFinishedMask || doStarted != doCompleted) return;
    finished = true;
    if (host->ShouldRecord(kernel)) {
      host->RecordCommandEnd(pool, call.GetName(), call.GetVersion(), kernel.GetId());
    }
    // Stored before the notice, so that whoever reacts to it finds the channel through
    // `GetChannel`. The host is called with `mutex` held and the mutex is not recursive: these
    // host methods must not call `GetChannel` or destroy the instance on the same thread.
    channel = kernel;
    host->NotifyCommandFinished(call.GetKey());
  }
};

std::unique_ptr<CommandInstance> CommandInstance::Create(ErrorCollector& errors, Commands& root, Node& node,
                                                         CommandHost& host, DeclarativeCommandDefinition& definition,
                                                         const CallId& call, bool debug) {
  const std::unique_ptr<ProfileSample> sample = host.StartSample(call, CommandSampleKind::Creation);
  auto trace = std::make_unique<Trace>("command", call.GetName(), call.GetVersion(), definition.GetPoolName(),
                                       host.GetServingPoolName(), "", "", "");
  const std::unique_ptr<Trace> creation = Child(*trace, "command_creation", call);
  CommandFactory* factory = definition.GetImplementation();
  // A definition without a factory and a factory that returns null end in the same error below. No
  // instance exists at that point, so the destructor has nothing to give back.
  CommandInterface* command = factory ? factory->Create(errors, root, node, debug) : nullptr;
  if (!command) {
    errors.AddError("Unable to instantiate command <" + call.GetFullName() + "> from pool " + definition.GetPoolName());
    creation->End(E_FAIL);
    trace->End(E_FAIL);
    return nullptr;
  }
  creation->End(S_OK);
  // The constructor is private, so `std::make_unique` cannot reach it. From here on the instance
  // is responsible for returning `command` to its factory.
  return std::unique_ptr<CommandInstance>(
      new CommandInstance(root, node, host, definition, call, command, std::move(trace), debug));
}

CommandInstance::CommandInstance(Commands& root, Node& node, CommandHost& host,
                                 DeclarativeCommandDefinition& definition, const CallId& call,
                                 CommandInterface* command, std::unique_ptr<Trace> trace, bool debug)
    : root_(root),
      node_(node),
      host_(host),
      definition_(definition),
      call_(call),
      command_(command),
      trace_(std::move(trace)),
      state_(std::make_shared<State>(host, call, definition.GetPoolName())) {
  // Needs no lock, since no completion shares the state yet. The bit is kept so that
  // `ReleaseCommand` hands the factory the same debug value that `Create` gave it.
  if (debug) state_->flags |= kDebugMode;
}

CommandInstance::~CommandInstance() {
  // Must come before the lock: if deleting the implementation releases a step channel that it
  // still holds, the completion takes this same mutex. While `alive` is still true, such a release
  // also still counts towards finishing the command.
  ReleaseCommand();
  std::lock_guard lock(state_->mutex);
  state_->alive = false;  // a channel released from now on reaches nothing
}

const std::string& CommandInstance::GetPoolName() const { return definition_.GetPoolName(); }

HX::Channel CommandInstance::GetChannel() const {
  // A completion on another thread may be assigning the channel, so the copy is made under the
  // lock.
  std::lock_guard lock(state_->mutex);
  return state_->channel;
}

std::string CommandInstance::GetDisplayName() const {
  return "<" + call_.GetName() + "(" + std::to_string(call_.GetVersion()) + ")>";
}

// A check may refuse without a word; the caller still gets an answer that says where.
std::string CommandInstance::StageHeading(int stage) const {
  return FormatCommandStageError(call_.GetName(), static_cast<uint32_t>(call_.GetVersion()), false, stage);
}

// The caller holds the state's mutex. The order of the tests matters: a failed begin also sets
// `kEndCalled`, and would be reported as an already ended command if that bit were tested first.
// After a do step with invalid inputs the reason is the end that `Do` ran itself.
std::string CommandInstance::GetRefusalReason() const {
  const uint32_t flags = state_->flags;
  if (flags & kBeginFailed) return "OnBegin() failed";
  if (!(flags & kBeginCalled)) return "OnBegin() was not called";
  if (flags & kEndCalled) return "OnEnd() was already called";
  return {};
}

Parameters CommandInstance::EmptyParameters() const { return Parameters(root_); }

// The caller must have set the step's flag, and for a do step raised `doStarted`, before calling
// this, because the position is computed from them. `effect` is a plain function pointer, so the
// lambdas passed in capture nothing and work on the state alone.
Channel CommandInstance::OpenStep(HX::Channel& channel, uint32_t step, void (*effect)(State&)) {
  uint32_t position;
  {
    std::lock_guard lock(state_->mutex);
    const uint32_t flags = state_->flags;
    // The position counts the steps up to and including this one. Begin gets 1, the first accepted
    // do step 1 + 1 = 2, and an end after two do steps 1 + 2 + 1 = 4. A do step with invalid
    // inputs is not counted, so the end that replaces it takes its position.
    position = ((flags & kBeginCalled) ? 1 : 0) + ((flags & kDoCalled) ? state_->doStarted : 0) +
               ((flags & kEndCalled) ? 1 : 0);
  }
  // A weak reference, so that a channel held for long does not keep the state in memory after the
  // instance is gone.
  std::weak_ptr<State> weak = state_;
  return host_.OpenCommandChannel(channel, call_, static_cast<CommandStep>(step), position, definition_,
                                  [weak, effect](HX::Channel& kernel) {
                                    const std::shared_ptr<State> state = weak.lock();
                                    if (!state) return;
                                    std::lock_guard lock(state->mutex);
                                    // Tested under the lock, because the destructor may clear
                                    // `alive` after `weak.lock()` has succeeded. The effect and
                                    // the finish test share one locked section, so that of two
                                    // channels released at the same time the later one sees both
                                    // effects.
                                    if (!state->alive) return;
                                    effect(*state);
                                    state->FinishIfDone(kernel);
                                  });
}

long CommandInstance::Begin(Parameters& inputs, HX::Channel& channel) {
  {
    std::unique_lock lock(state_->mutex);
    if (!(state_->flags & kBeginAllowed)) {
      // This bit closes the command: later `Do` and `End` calls are refused, although the first
      // begin was valid. `Disconnect` does not look at it and still runs `OnEnd`.
      state_->flags |= kBeginRepeated;
      lock.unlock();
      trace_->Error("too_many_calls", "CommandBegin called twice or more");
      host_.LogError(GetDisplayName() + "::OnBegin() has already been called" + call_.GuidToString());
      return E_FAIL;
    }
    state_->flags = (state_->flags & ~kBeginAllowed) | kBeginCalled;
  }
  std::unique_ptr<Trace> span = Child(*trace_, "command_begin_overhead", call_);
  ErrorCollector errors;
  if (FAILED(definition_.CheckInputs(errors, 0, inputs))) {
    span->Error("invalid_inputs", "CommandBegin invalid inputs");
    if (!errors.HasErrors()) errors.AddErrorsIn(StageHeading(0), ErrorCollector());
    host_.AnswerCommandSystemError(definition_.GetPoolName(), errors.Join(), channel, call_);
    {
      std::lock_guard lock(state_->mutex);
      // Sets all the bits of the finished mask at once, since neither a begin nor an end channel
      // will be opened. With no do step started, the call below finishes the command at once, on
      // the caller's own channel.
      state_->flags |= kBeginFailed | kBeginCompleted | kEndCalled | kEndCompleted;
      state_->FinishIfDone(channel);
    }
    span->End(E_FAIL);
    return E_FAIL;
  }
  Channel stepChannel = OpenStep(channel, 0, [](State& state) { state.flags |= kBeginCompleted; });
  long rc;
  {
    const std::unique_ptr<ProfileSample> sample = host_.StartSample(call_, CommandSampleKind::Begin);
    // The previous span is destroyed by the assignment, after `Next` has used it. The overhead
    // span covers the input check and the opening of the channel, the new one the implementation's
    // own work.
    span = Next(*span, "command_begin", call_, S_OK);
    // A failing result is traced, logged and returned, but sets no flag: `kBeginFailed` stands for
    // invalid inputs only, so the command stays open for `Do` and `End`.
    rc = command_->OnBegin(inputs, stepChannel);
  }
  span->End(rc);
  Log::CommandBegin(node_, call_.GetName(), call_.GetVersion(), static_cast<int64_t>(call_.GetGuid()), rc);
  return rc;
}

long CommandInstance::Do(Parameters& inputs, HX::Channel& channel) {
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->IsOpen()) {
      const std::string reason = GetRefusalReason();
      lock.unlock();
      trace_->Error("cannot_be_called", "CommandDo cannot call 'Do' step. Previous steps failed.");
      host_.LogError(GetDisplayName() + "::OnCommand() not called because " + reason + ", guid " +
                     call_.GuidToString());
      return E_FAIL;
    }
    state_->flags |= kDoCalled;
  }
  std::unique_ptr<Trace> span = Child(*trace_, "command_do_overhead", call_);
  ErrorCollector errors;
  if (SUCCEEDED(definition_.CheckInputs(errors, 1, inputs))) {
    {
      std::lock_guard lock(state_->mutex);
      // Raised before the channel is opened, so that a quick release cannot be counted ahead of
      // its start and the position includes this step. It is raised only for valid inputs;
      // otherwise the command would wait for a do channel that is never opened.
      ++state_->doStarted;
    }
    Channel stepChannel = OpenStep(channel, 1, [](State& state) { ++state.doCompleted; });
    span = Next(*span, "command_do", call_, S_OK);
    long rc;
    {
      const std::unique_ptr<ProfileSample> sample = host_.StartSample(call_, CommandSampleKind::Do);
      rc = command_->OnCommand(inputs, stepChannel);
    }
    Log::CommandDo(node_, call_.GetName(), call_.GetVersion(), static_cast<int64_t>(call_.GetGuid()), rc);
    host_.AddUsage(call_.GetFullName());
    span->End(rc);
    return rc;
  }
  span->Error("invalid_inputs", "CommandDo invalid inputs");
  span = Next(*span, "command_end", call_, E_FAIL);
  {
    std::lock_guard lock(state_->mutex);
    // `Do` runs the end itself from here, so a later `Do` or `End` must be refused. The command
    // still finishes only when this end channel, the begin channel and those of earlier do steps
    // are released.
    state_->flags |= kDoInputsInvalid | kEndCalled;
  }
  Channel endChannel = OpenStep(channel, 2, [](State& state) { state.flags |= kEndCompleted; });
  if (!errors.HasErrors()) errors.AddErrorsIn(StageHeading(1), ErrorCollector());
  // The input errors go to the channel before the implementation gets it. The result of `OnEnd`
  // reaches only the span; the caller gets `E_FAIL` whatever the implementation returns.
  host_.FailCommandChannel(endChannel, errors.Join());
  Parameters empty = EmptyParameters();
  long rc;
  {
    const std::unique_ptr<ProfileSample> sample = host_.StartSample(call_, CommandSampleKind::End);
    rc = command_->OnEnd(empty, endChannel);
  }
  span->End(rc);
  host_.LogError(GetDisplayName() +
                 "::OnEnd() automatically called with empty parameters because of previous error(s), guid " +
                 call_.GuidToString());
  return E_FAIL;
}

long CommandInstance::End(Parameters& inputs, HX::Channel& channel) {
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->IsOpen()) {
      const uint32_t flags = state_->flags;
      lock.unlock();
      // A late end is refused without a trace or log entry. A failed begin is excluded because it
      // sets `kEndCompleted` as well, though no end ever ran, and that case is to be logged.
      if ((flags & kEndCompleted) && !(flags & kBeginFailed)) return E_FAIL;  // the end has come and gone
      trace_->Error("cannot_be_called",
                    "CommandEnd cannot call 'End' step. No 'Begin' called or 'End' already called.");
      host_.LogError(GetDisplayName() + "::OnEnd() not called because previous errors, guid " + call_.GuidToString());
      return E_FAIL;
    }
    state_->flags |= kEndCalled;
  }
  std::unique_ptr<Trace> span = Child(*trace_, "command_end_overhead", call_);
  ErrorCollector errors;
  if (SUCCEEDED(definition_.CheckInputs(errors, 2, inputs))) {
    Channel endChannel = OpenStep(channel, 2, [](State& state) { state.flags |= kEndCompleted; });
    span = Next(*span, "command_end", call_, S_OK);
    long rc;
    {
      const std::unique_ptr<ProfileSample> sample = host_.StartSample(call_, CommandSampleKind::End);
      rc = command_->OnEnd(inputs, endChannel);
    }
    span->End(rc);
    Log::CommandEnd(node_, call_.GetName(), call_.GetVersion(), static_cast<int64_t>(call_.GetGuid()), rc);
    return rc;
  }
  span->Error("invalid_inputs", "CommandEnd invalid inputs");
  span = Next(*span, "command_end", call_, E_FAIL);
  {
    // The end counts as completed at once; the release of its channel then finds the command finished already.
    std::lock_guard lock(state_->mutex);
    state_->flags |= kEndInputsInvalid | kEndCompleted;
  }
  // The effect sets a bit that is already set, but the release is still needed for its finish
  // test: if the begin and do channels were released earlier, no other completion is left to
  // finish the command. If one of them is released in between, it finishes the command and
  // `finished` stops this one.
  Channel endChannel = OpenStep(channel, 2, [](State& state) { state.flags |= kEndCompleted; });
  if (!errors.HasErrors()) errors.AddErrorsIn(StageHeading(2), ErrorCollector());
  host_.FailCommandChannel(endChannel, errors.Join());
  Parameters empty = EmptyParameters();
  const long rc = command_->OnEnd(empty, endChannel);
  span->End(rc);
  host_.LogError(GetDisplayName() +
                 "::OnEnd() - error in received parameters, OnEnd() will be called with empty parameters), guid " +
                 call_.GuidToString());
  return E_FAIL;
}

long CommandInstance::Disconnect(HX::Channel& channel) {
  bool endNow;
  {
    std::lock_guard lock(state_->mutex);
    const uint32_t flags = state_->flags;
    // Nothing is left to interrupt, so the implementation is not told. An end that was called but
    // whose channel is still held does not return here: `OnDisconnect` runs, without a second
    // `OnEnd`.
    if ((flags & kBeginFailed) || (flags & kEndCompleted)) return S_OK;
    endNow = (flags & kBeginCalled) && !(flags & kEndCalled);
  }
  const std::unique_ptr<ProfileSample> sample = host_.StartSample(call_, CommandSampleKind::Disconnect);
  std::unique_ptr<Trace> span = Child(*trace_, "command_disconnect", call_);
  const long rc = command_->OnDisconnect();
  span = Next(*span, "command_end", call_, rc);
  if (endNow) {
    {
      std::lock_guard lock(state_->mutex);
      // Set before `OpenStep`, which counts the end in the position, and needed for the finished
      // mask. The empty inputs are not checked against the definition, so `OnEnd` must cope with
      // missing values.
      state_->flags |= kEndCalled;
    }
    Channel endChannel = OpenStep(channel, 2, [](State& state) { state.flags |= kEndCompleted; });
    Parameters empty = EmptyParameters();
    long endRc;
    {
      const std::unique_ptr<ProfileSample> endSample = host_.StartSample(call_, CommandSampleKind::End);
      endRc = command_->OnEnd(empty, endChannel);
    }
    span->End(endRc);
  }
  Log::CommandDisconnect(node_, call_.GetName(), call_.GetVersion(), static_cast<int64_t>(call_.GetGuid()), rc);
  // The result is that of `OnDisconnect`; a failing `OnEnd` shows only in its span.
  return rc;
}

long CommandInstance::ReleaseCommand() {
  const std::unique_ptr<ProfileSample> sample = host_.StartSample(call_, CommandSampleKind::Destruction);
  // The destructor calls this again after an explicit release, so a null pointer is a normal case.
  // The step methods do not test `command_`, so none of them may run once the object has been
  // given back.
  if (!command_) return S_OK;
  const std::unique_ptr<Trace> span = Child(*trace_, "command_destruction", call_);
  const bool debug = state_->flags & kDebugMode;  // set at creation only
  const long rc = definition_.GetImplementation()->Delete(command_, debug);
  command_ = nullptr;
  span->End(rc);
  return rc;
}

}  // namespace ZEM
