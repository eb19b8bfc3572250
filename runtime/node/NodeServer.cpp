#include "runtime/node/NodeServer.h"

#include <array>
#include <iterator>
#include <optional>
#include <string_view>

#include "HX/PrivateServices.h"
#include "ZEM/Channel.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "ZEM/Trace.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/TypesImpl.h"
#include "definitions/log/EventLog.h"
#include "parameters/BinaryForm.h"
#include "parameters/ParametersImpl.h"
#include "parameters/PropertyMap.h"
#include "parameters/ValueBlob.h"
#include "parameters/ValueType.h"
#include "platform/kernel/KeptBlock.h"
#include "record/CallProfiler.h"
#include "record/RecordHooks.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/FunctionFactoryHolder.h"
#include "runtime/call/Guard.h"
#include "runtime/call/MessageKeys.h"
#include "runtime/channel/ChannelImpl.h"
#include "runtime/command/CommandInstance.h"
#include "runtime/node/NodeCallableTables.h"
#include "runtime/node/NodeEvents.h"
#include "runtime/node/NodeSender.h"
#include "runtime/request/CommandRequestCallbacks.h"

namespace ZEM {

NodeServer::NodeServer(Host& host, Pieces pieces)
    : host_(host),
      handle_(pieces.handle),
      link_(std::move(pieces.link)),
      tables_(pieces.tables),
      record_(pieces.record),
      answers_(pieces.answers),
      events_(pieces.events),
      sender_(pieces.sender),
      messages_(host.GetTypes().GetImpl()),
      inputs_(host.GetTypes().GetImpl()) {}

NodeServer::~NodeServer() = default;

namespace {

namespace Keys = MessageKeys;

constexpr const char* kStepNames[] = {"OnBegin()", "OnCommand()", "OnEnd()"};

std::string FunctionText(const CallableId& id) { return "Function " + id.GetFullName(); }

/// Where the bytes of one entry's value lie, in the message or in its set; no data when the entry is absent.
struct FieldBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;

  BlobCursor Cursor() const { return BlobCursor(data, size); }
};

/// A scalar field of the message, as `Parameters` reads it: E_FAIL when absent or of another type.
template <class T>
long ReadField(FieldBytes field, T& value) {
  return field.data ? ValueBlob::ReadScalar(field.Cursor(), value) : E_FAIL;
}

}  // namespace

/// The entries of a received message that serving reads, found in one walk in place of a lookup each. A received
/// message links no definition: its own entries are all that its reads could find. A name given twice reads as the
/// set reads it, the last one. The fields are read where their bytes lie; only the call's arguments, which a set
/// keeps, are held as a blob.
struct NodeServer::MessageFields {
  FieldBytes protocol;
  FieldBytes kind;
  FieldBytes replay;
  FieldBytes name;
  FieldBytes version;
  FieldBytes guid;
  FieldBytes debug;
  FieldBytes noProgress;
  FieldBytes argumentBytes;
  const HX::Binary* arguments = nullptr;  // the blob of `argumentBytes`, set by the owner of its bytes

  using Field = FieldBytes MessageFields::*;

  MessageFields() = default;
  /// The fields of the message as its set now holds it.
  explicit MessageFields(const Parameters& message) {
    for (const PropertyEntry& entry : ParametersImpl::Of(message).Properties()) {
      if (Pick(entry.first, {entry.second.GetData(), entry.second.GetSize()}) == &MessageFields::argumentBytes) {
        arguments = &entry.second;
      }
    }
  }

  /// Takes `bytes` for the field that `entry` names; that field, or none.
  Field Pick(std::string_view entry, FieldBytes bytes) {
    static constexpr struct {
      std::string_view key;
      Field field;
    } kFields[] = {
        {Keys::Protocol, &MessageFields::protocol},
        {Keys::Kind, &MessageFields::kind},
        {Keys::Replay, &MessageFields::replay},
        {Keys::Name, &MessageFields::name},
        {Keys::Version, &MessageFields::version},
        {Keys::Guid, &MessageFields::guid},
        {Keys::Debug, &MessageFields::debug},
        {Keys::NoProgress, &MessageFields::noProgress},
        {Keys::CallArguments, &MessageFields::argumentBytes},
    };
    // No two keys begin alike: an entry's first byte names the only key it could be.
    static_assert(
        [] {
          for (size_t i = 0; i < std::size(kFields); ++i) {
            if (kFields[i].key.empty()) return false;
            for (size_t j = 0; j < i; ++j) {
              if (kFields[j].key[0] == kFields[i].key[0]) return false;
            }
          }
          return true;
        }(),
        "two keys of a message begin with the same byte");
    static constexpr auto kByFirstByte = [] {
      std::array<int16_t, 256> index{};
      index.fill(-1);
      for (size_t i = 0; i < std::size(kFields); ++i) index[static_cast<unsigned char>(kFields[i].key[0])] = i;
      return index;
    }();
    if (entry.empty()) return nullptr;
    const int at = kByFirstByte[static_cast<unsigned char>(entry[0])];
    if (at < 0 || entry != kFields[at].key) return nullptr;
    this->*kFields[at].field = bytes;
    return kFields[at].field;
  }

  /// The call's identity, read as `CallId::ReadFromParameters` reads it under the key "name".
  CallId Call(HX::ChannelId channel) const {
    std::string_view text;
    int32_t callVersion = 0;
    uint64_t callGuid = 0;
    if (!name.data || FAILED(ValueBlob::ReadString(name.Cursor(), text))) text = {};
    ReadField(version, callVersion);
    ReadField(guid, callGuid);
    return CallId(std::string(text), callVersion, callGuid, channel);
  }
};

/// A received message, read whole once: its fields come from the entries read, and the message's set is filled from
/// them only when something needs the message as a set (a function call served as it came needs none). An entry is
/// kept as where it lies in the message: only the blobs that outlive the read (the call's arguments, a set's
/// entries) are made.
class NodeServer::ReceivedMessage {
 public:
  ReceivedMessage(const HX::Binary& binary, Parameters& set) : binary_(binary), set_(set) {}
  ReceivedMessage(const ReceivedMessage&) = delete;
  ReceivedMessage& operator=(const ReceivedMessage&) = delete;

  /// Reads the whole message, as `Parameters::FromBinary` reads it; false when it does not read whole or holds
  /// nothing.
  bool Read() {
    // The set lets the message before go, as reading this one into it would: its bytes are held no longer.
    if (ParametersImpl& set = ParametersImpl::Of(set_); !set.IsEmpty()) set.Reset();
    if (FindWrittenCallEntries(binary_.GetData(), binary_.GetSize(), written_)) {
      isWritten_ = true;
      TakeWritten();
      return true;
    }
    BlobCursor cursor(binary_);
    if (!BinaryForm::ReadHeader(cursor, type_)) return false;
    while (!cursor.AtEnd()) {
      if (count_ == kHeld) {
        // More entries than held here: the set reads the message itself.
        filled_ = true;
        if (FAILED(set_.FromBinary(binary_))) return false;
        fields_ = MessageFields(set_);
        return true;
      }
      Entry& entry = entries_[count_];
      HX::StringView name;
      if (!BinaryForm::MeasureEntry(cursor, name, entry.offset, entry.size)) return false;
      entry.name = name.View().data();
      entry.nameSize = name.View().size();
      ++count_;
    }
    for (size_t i = 0; i < count_; ++i) {
      const Entry& entry = entries_[i];
      if (fields_.Pick(entry.Name(), {binary_.GetData() + entry.offset, entry.size}) == &MessageFields::argumentBytes) {
        arguments_ = binary_.Slice(entry.offset, entry.size);
        fields_.arguments = &arguments_;
      }
    }
    return count_ != 0;
  }

  const MessageFields& Fields() const { return fields_; }

  /// The message as a set, filled on first use.
  Parameters& Set() {
    if (!filled_) {
      ParametersImpl& set = ParametersImpl::Of(set_);
      if (isWritten_) {
        set.ResetAs(kUntypedMessage);
        for (const auto& [key, blob] : kWrittenKeys) {
          const Blob& entry = written_.*blob;
          if (entry.size != 0) set.Store(key, binary_.Slice(entry.offset, entry.size));
        }
      } else {
        set.ResetAs(type_.View());
        for (size_t i = 0; i < count_; ++i)
          set.Store(entries_[i].Name(), binary_.Slice(entries_[i].offset, entries_[i].size));
      }
      filled_ = true;
    }
    return set_;
  }

  /// The message's set as a reader of the call's arguments: it links no definition, as a set freshly filled.
  const ParametersImpl& Reader() {
    ParametersImpl& set = ParametersImpl::Of(set_);
    if (!filled_ && !set.IsLinkedTo(nullptr)) set.SetDeclaredDefinition(nullptr);
    return set;
  }

 private:
  static constexpr size_t kHeld = 16;  // more than any message of a call, a command step or an answer holds
  /// Where one entry lies in the message. Plain numbers, which the room for `kHeld` of them leaves unset until read:
  /// most messages take the written layout and never use it.
  struct Entry {
    const char* name;
    size_t nameSize;
    size_t offset;
    size_t size;

    std::string_view Name() const { return {name, nameSize}; }
  };

  using Blob = WrittenCallEntries::Blob;
  /// The keys of a call laid out as its writer lays one out, in the order of its bytes.
  static constexpr std::pair<std::string_view, Blob WrittenCallEntries::*> kWrittenKeys[] = {
      {Keys::Kind, &WrittenCallEntries::kind},         {Keys::Name, &WrittenCallEntries::name},
      {Keys::Protocol, &WrittenCallEntries::protocol}, {Keys::Version, &WrittenCallEntries::version},
      {Keys::Guid, &WrittenCallEntries::guid},         {Keys::NoProgress, &WrittenCallEntries::noProgress},
      {Keys::Debug, &WrittenCallEntries::debug},       {Keys::CallArguments, &WrittenCallEntries::arguments},
  };

  /// The fields of a call laid out as its writer lays one out; its entries are listed only if the set is filled.
  void TakeWritten() {
    const auto bytes = [this](const Blob& blob) {
      return blob.size ? FieldBytes{binary_.GetData() + blob.offset, blob.size} : FieldBytes{};
    };
    fields_.kind = bytes(written_.kind);
    fields_.name = bytes(written_.name);
    fields_.protocol = bytes(written_.protocol);
    fields_.version = bytes(written_.version);
    fields_.guid = bytes(written_.guid);
    fields_.noProgress = bytes(written_.noProgress);
    fields_.debug = bytes(written_.debug);
    fields_.argumentBytes = bytes(written_.arguments);
    if (written_.arguments.size != 0) {
      arguments_ = binary_.Slice(written_.arguments.offset, written_.arguments.size);
      fields_.arguments = &arguments_;
    }
  }

  static constexpr std::string_view kUntypedMessage = "Parameters";  // the type that a call's writer gives it

  const HX::Binary& binary_;
  Parameters& set_;
  HX::StringView type_;
  Entry entries_[kHeld];
  size_t count_ = 0;
  WrittenCallEntries written_;  // where the entries lie, when the message is laid out as a call's writer lays one out
  bool isWritten_ = false;
  HX::Binary arguments_;
  bool filled_ = false;
  MessageFields fields_;
};

long NodeServer::OnBinary(const HX::Binary& binary, HX::Channel& channel) {
  if (!GetHXNode()) return E_FAIL;
  ProfilerMessageScope scope(GetProfiler(), binary, &channel);
  KeptSet::Use message(messages_);
  KeptSet::Use inputs(inputs_);
  ReceivedMessage received(binary, *message);
  // A message that does not decode whole is not served: its parts could run a call on defaults.
  if (!received.Read()) return E_FAIL;
  uint8_t protocol = 0;
  if (SUCCEEDED(ReadField(received.Fields().protocol, protocol)) && protocol == kProtocol) {
    return OnMessage(received, *inputs, channel, scope);
  }
  return LogFailure("Unsupported version of received message.\nSupported version 2\nReceived version " +
                    std::to_string(protocol));
}

long NodeServer::OnMessage(ReceivedMessage& received, Parameters& inputs, HX::Channel& channel,
                           ProfilerMessageScope& scope) {
  const MessageFields& fields = received.Fields();
  uint8_t kind = 0;
  if (FAILED(ReadField(fields.kind, kind))) return E_FAIL;
  uint8_t replay = 0;
  ReadField(fields.replay, replay);
  if (replay) record_.SetReplayMode(true);
  switch (static_cast<MessageKind>(kind)) {
    case MessageKind::CommandStep:
      return OnCommandMessage(received.Set(), channel, scope);
    case MessageKind::Answer:
      return sender_.OnRequestAnswer(received.Set(), scope);
    case MessageKind::ClientDisconnected:
      return OnDisconnection(channel, scope);
    case MessageKind::Event: {
      Parameters& message = received.Set();
      std::string name;
      if (FAILED(message.ReadString(Keys::EventName, name))) return E_FAIL;
      return events_.OnEvent(channel.ToNodeId(), name, message);
    }
    case MessageKind::WakeUp:
      return ProcessFinishedCalls(scope);
    case MessageKind::CommandFinished:
      return sender_.OnCommandFinished(received.Set(), scope);
    case MessageKind::FunctionCall:
      return OnFunctionCall(received, inputs, channel, scope);
    case MessageKind::RecordControl:
      return OnRecordControl(received.Set(), channel);
  }
  return E_FAIL;
}

// ---- Function calls.

long NodeServer::OnFunctionCall(ReceivedMessage& received, Parameters& inputs, HX::Channel& channel,
                                ProfilerMessageScope& scope) {
  const CallId call = received.Fields().Call(channel.GetId());
  auto holder = tables_.FindFunction(call);
  const std::string& pool = holder ? holder->GetDefinition().GetPoolName() : GetPoolName();
  std::optional<MessageFields> recorded;
  if (record_.ShouldRecord(channel)) {
    Parameters& message = received.Set();
    record_.RecordFunctionCall(pool, call.GetName(), call.GetVersion(), message, channel.GetId());
    // A replay translates the recorded message in place: the rest of the call reads it as it now stands.
    recorded.emplace(message);
  }
  const MessageFields& fields = recorded ? *recorded : received.Fields();
  bool debug = false;
  ReadField(fields.debug, debug);
  // Errors go back on the caller's channel; the sink for them is built only when one is answered.
  auto answerError = [&](const std::string& text) {
    return answers_.AnswerFunctionSystemError(pool, text, channel, call);
  };
  if (!holder) return answerError("Unknown function <" + call.GetFullName() + "> from pool " + GetPoolName());
  ErrorCollector errors;
  if (fields.arguments) {
    if (ValueType::HasTypeName(*fields.arguments, "json")) {
      JSON::JIStream json;
      std::unique_ptr<Parameters> converted;
      if (SUCCEEDED(ParametersImpl::Of(received.Set()).ReadJSON(Keys::CallArguments, json))) {
        converted = holder->GetDefinition().InputsFromJSON(errors, GetTypes(), json);
      }
      // No set is a failure even when the conversion left no text.
      if (!converted && !errors.HasErrors()) {
        errors.AddErrorsIn(FunctionText(call) + " has received an erroneous json:", ErrorCollector());
      }
      if (errors.HasErrors()) return answerError(errors.Join());
      inputs = std::move(*converted);
    } else if (FAILED(received.Reader().ReadParametersFrom(*fields.arguments, Keys::CallArguments, inputs))) {
      errors.AddErrorsIn(FunctionText(call) + " has received an erroneous parameters:", ErrorCollector());
      return answerError(errors.Join());
    }
  }
  uint8_t flag = 0;
  ReadField(fields.noProgress, flag);
  return ExecuteCall({.call = call,
                      .holder = holder,
                      .inputs = inputs,
                      .debug = debug,
                      .noProgress = flag != 0,
                      .channel = channel,
                      .errors = errors,
                      .scope = &scope});
}

long NodeServer::CreateFunctionInstance(const CallId& call, const std::shared_ptr<FunctionFactoryHolder>& holder,
                                        bool debug, ErrorCollector& errors, FunctionInterface*& instance) {
  ProfilerScope profile(GetProfiler(), call, kProfileFunctionCreation);
  const std::string& pool = holder->GetDefinition().GetPoolName();
  // A second call under a running call's key would share its entry: it is refused, the first one keeps running.
  if (FindExecuting(call.GetKey()) || (!runningFunctions_.empty() && runningFunctions_.count(call.GetKey()))) {
    errors.AddError("Unable to instantiate function <" + call.ToString() + "> from pool " + pool);
    return E_FAIL;
  }
  const long rc = Guarded(GetHXNode(), "A function factory", [&] {
    instance = holder->CreateFunctionInstance(errors, handle_, call, debug);
    return instance ? S_OK : E_FAIL;
  });
  if (FAILED(rc)) {
    if (!errors.HasErrors())
      errors.AddError("Unable to instantiate function <" + call.ToString() + "> from pool " + pool);
    return E_FAIL;
  }
  return S_OK;
}

NodeServer::ExecutingFunction* NodeServer::FindExecuting(const CallKey& key) const {
  for (ExecutingFunction* executing = executing_; executing; executing = executing->outer) {
    if (!executing->deleted && executing->call.GetKey() == key) return executing;
  }
  return nullptr;
}

void NodeServer::KeepFunctionInstance(ExecutingFunction& executing) {
  if (executing.deleted) return;
  const CallId& call = executing.call;
  if (!link_->IsAttached()) {
    // The node stopped while the call ran: its instance goes now, as the stop gives back those of the map.
    DeleteExecuting(executing);
    return;
  }
  RunningFunction running{executing.holder, executing.instance, call, executing.debug};
  if (spareFunction_) {
    spareFunction_.key() = call.GetKey();
    spareFunction_.mapped() = std::move(running);
    runningFunctions_.insert(std::move(spareFunction_));
  } else {
    runningFunctions_.emplace(call.GetKey(), std::move(running));
  }
}

void NodeServer::DeleteExecuting(ExecutingFunction& executing) {
  executing.deleted = true;
  ProfilerScope profile(GetProfiler(), executing.call, kProfileFunctionDeletion);
  Guarded(GetHXNode(), "A function deletion",
          [&] { return executing.holder->DeleteFunctionInstance(executing.instance, executing.debug); });
}

void NodeServer::DeleteFunctionInstance(const CallKey& key) {
  if (ExecutingFunction* executing = FindExecuting(key)) {
    DeleteExecuting(*executing);
    return;
  }
  if (runningFunctions_.empty()) return;
  auto it = runningFunctions_.find(key);
  if (it == runningFunctions_.end()) return;
  auto entry = runningFunctions_.extract(it);
  RunningFunction running = std::move(entry.mapped());
  if (!spareFunction_) spareFunction_ = std::move(entry);
  ProfilerScope profile(GetProfiler(), running.call, kProfileFunctionDeletion);
  Guarded(GetHXNode(), "A function deletion",
          [&] { return running.holder->DeleteFunctionInstance(running.instance, running.debug); });
}

long NodeServer::ExecuteCall(CallExecution run) {
  const CallId& call = run.call;
  const DeclarativeFunctionDefinition& definition = run.holder->GetDefinition();
  // A span that nothing listens to does nothing but take its ids: it is opened only for the event log.
  std::optional<Trace> trace;
  if (const eventlog::Entries& log = eventlog::Get(); log.traceStart || log.traceEnd || log.traceEndWarning) {
    trace.emplace("function_call", call.GetName(), call.GetVersion(), definition.GetPoolName(), GetPoolName());
  }
  FunctionInterface* instance = nullptr;
  const long created = CreateFunctionInstance(call, run.holder, run.debug, run.errors, instance);
  long result = created;
  if (SUCCEEDED(created)) {
    ExecutingFunction executing{call, run.holder, instance, run.debug, executing_};
    executing_ = &executing;
    // Whatever leaves the execution, the call's frame goes, and an instance that still lives is kept.
    struct Leave {
      NodeServer& server;
      ExecutingFunction& executing;
      ~Leave() {
        server.executing_ = executing.outer;
        server.KeepFunctionInstance(executing);
      }
    } leave{*this, executing};
    if (run.scope) run.scope->SetCall(call, true);
    auto impl =
        std::allocate_shared<FunctionChannelImpl>(HX::kernel::KeptBlockAllocator<FunctionChannelImpl>(), Link(),
                                                  run.channel, call, run.holder, instance, run.noProgress, run.local);
    Parameters& checked = run.inputs;
    if (FAILED(definition.CheckInputs(run.errors, checked))) {
      if (!run.errors.HasErrors()) {
        run.errors.AddErrorsIn(FunctionText(call) + " has received an erroneous parameters:", ErrorCollector());
      }
      impl->SetErrorAnswered();  // The errors are answered below; the channel must not add its own.
      currentInstance_ = instance;
      impl.reset();
      currentInstance_ = nullptr;
      result = E_FAIL;
    } else {
      FunctionChannelImpl& channel = *impl;
      Channel handle(std::move(impl));
      {
        ProfilerScope profile(GetProfiler(), call, kProfileFunctionExecution);
        try {
          result = instance->Execute(checked, handle);
        } catch (...) {
          // A throwing implementation answers its own call with the reason, unless it has answered already.
          result = E_FAIL;
          handle.GetImpl()->Fail("Function " + call.ToString() + " has thrown an exception: " + CurrentExceptionText());
        }
      }
      // No weak reference to a channel exists: a count of one is this handle alone, which no thread can copy now.
      // (The function may have emptied or replaced the handle that it was given.)
      if (handle.GetImpl().get() == &channel && handle.GetImpl().use_count() == 1) {
        // A synchronous function's last handle ends its channel here, on this thread: the instance goes back at
        // once, with no notice through the node's link.
        channel.LeaveInstanceToNode();
        handle = Channel();
        DeleteExecuting(executing);
      } else {
        currentInstance_ = instance;
        // A copy held elsewhere may go first: the channel's end tells the node, which deletes the instance here if
        // that end comes with this handle.
        handle = Channel();
        currentInstance_ = nullptr;
      }
      if (HX::Node* kernel = GetHXNode(); kernel && HX::PrivateServices::IsUsageEnabled(*kernel)) {
        HX::PrivateServices::AddUsage(*kernel, call.GetFullName());
      }
    }
    Log::FunctionCall(GetHXNode(), call.GetName(), call.GetVersion(), static_cast<int64_t>(call.GetGuid()), result);
  }
  if (run.errors.HasErrors()) {
    if (run.sink) {
      answers_.AnswerSystemError(run.errors.Join(), call, *run.sink);
    } else {
      answers_.AnswerFunctionSystemError(definition.GetPoolName(), run.errors.Join(), run.channel, call);
    }
  }
  if (trace) trace->End(result);
  return created;
}

// ---- Commands.

CommandInstance* NodeServer::CreateCommandInstance(ErrorCollector& errors, const CallId& call, bool debug) {
  DeclarativeCommandDefinition* command = tables_.FindCommand(call);
  if (!command) {
    errors.AddError("Unknown command <" + call.GetFullName() + "> from pool " + GetPoolName());
    return nullptr;
  }
  std::unique_ptr<CommandInstance> instance;
  Guarded(GetHXNode(), "A command factory", [&] {
    instance = CommandInstance::Create(errors, host_.GetRoot(), handle_, *this, *command, call, debug);
    return S_OK;
  });
  if (!instance) {
    // A factory that threw said nothing: the requester still hears of the refusal.
    if (!errors.HasErrors()) {
      errors.AddError("Unable to instantiate command <" + call.GetFullName() + "> from pool " + command->GetPoolName());
    }
    return nullptr;
  }
  auto [it, inserted] = runningCommands_.emplace(call.GetKey(), std::move(instance));
  return it->second.get();
}

long NodeServer::OnCommandMessage(Parameters& message, HX::Channel& channel, ProfilerMessageScope& scope) {
  const CallId call = CallId::ReadFromParameters(message, Keys::Command, channel.GetId());
  bool present[3] = {};
  std::optional<Parameters> steps[3];
  for (int step = 0; step < 3; ++step) {
    std::string type;
    if (!message.Exists(Keys::Steps[step], type)) continue;
    present[step] = true;
    steps[step].emplace(GetTypes());
    // A step sent as the flag uint8 runs with an empty set; a nested set that does not read is refused.
    if (type == "uint8") continue;
    if (FAILED(message.ReadParameters(Keys::Steps[step], *steps[step]))) {
      ErrorCollector errors;
      errors.AddErrorsIn(
          "Command " + call.GetFullName() + " has received an erroneous parameters on stage " + kStepNames[step] + ":",
          ErrorCollector());
      return answers_.AnswerSystemError(errors.Join(), call, answers_.CommandSink(GetPoolName(), channel, call));
    }
  }
  CommandInstance* instance = nullptr;
  auto running = runningCommands_.find(call.GetKey());
  if (running != runningCommands_.end()) {
    instance = running->second.get();  // A repeated begin goes to the running instance, which refuses it.
  } else if (present[0]) {
    bool debug = false;
    message.ReadBool(Keys::Debug, debug);
    ErrorCollector errors;
    instance = CreateCommandInstance(errors, call, debug);
    if (errors.HasErrors()) {
      const std::string pool = instance ? instance->GetPoolName() : GetPoolName();
      answers_.AnswerSystemError(errors.Join(), call, answers_.CommandSink(pool, channel, call));
    }
  }
  if (record_.ShouldRecord(channel)) {
    record_.RecordCommandMessage(instance ? instance->GetPoolName() : GetPoolName(), call.GetName(), call.GetVersion(),
                                 message, channel.GetId());
  }
  if (!instance) return E_FAIL;
  scope.SetCall(call, present[0] && present[1] && present[2]);
  using Step = long (CommandInstance::*)(Parameters&, HX::Channel&);
  constexpr Step kSteps[] = {&CommandInstance::Begin, &CommandInstance::Do, &CommandInstance::End};
  for (int step = 0; step < 3; ++step) {
    if (!present[step]) continue;
    Guarded(GetHXNode(), "A command step", [&] { return (instance->*kSteps[step])(*steps[step], channel); });
  }
  return S_OK;
}

long NodeServer::ProcessFinishedCalls(ProfilerMessageScope& scope) {
  scope.SetFlags(kProfilerWakeUp);
  while (auto key = completions_.TryPop()) {
    auto it = runningCommands_.find(*key);
    if (it == runningCommands_.end()) {
      DeleteFunctionInstance(*key);
      continue;
    }
    std::unique_ptr<CommandInstance> instance = std::move(it->second);
    runningCommands_.erase(it);
    Guarded(GetHXNode(), "Command release", [&] { return instance->ReleaseCommand(); });
    HX::Channel finished = instance->GetChannel();
    if (finished.GetStatus() == HX::connected) finished.AnswerBinary(MessageWriter::CommandFinished(key->GetGuid()));
    instance.reset();
  }
  return S_OK;
}

long NodeServer::OnDisconnection(HX::Channel& channel, ProfilerMessageScope& scope) {
  scope.SetFlags(kProfilerClientGone);
  const HX::ChannelId gone = channel.GetId();
  std::vector<std::unique_ptr<CommandInstance>> ended;
  for (auto it = runningCommands_.begin(); it != runningCommands_.end();) {
    if (it->first.GetChannelId() == gone) {
      ended.push_back(std::move(it->second));
      it = runningCommands_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& instance : ended) {
    Guarded(GetHXNode(), "Command disconnection", [&] { return instance->Disconnect(channel); });
    instance.reset();
  }
  return S_OK;
}

// ---- Record control.

long NodeServer::OnRecordControl(const Parameters& message, HX::Channel& channel) {
  std::string name;
  uint32_t version = 0;
  message.ReadString(Keys::Name, name);
  message.ReadUint32(Keys::Version, version);
  if (version != 1) return S_OK;
  Parameters params(GetTypes());
  const bool hasParams = SUCCEEDED(message.ReadParameters(Keys::RecordParameters, params));
  const HX::ChannelId requester = channel.GetId();
  if (name == Keys::RecordStart) {
    std::string recorderName = "ExecGraph";
    std::vector<std::string> pools;
    if (hasParams) {
      if (params.Exists(Keys::Recorder)) params.ReadString(Keys::Recorder, recorderName);
      params.ReadStringArray(Keys::TargetPools, pools);
    }
    if (record_.HandleRecordStart(channel, recorderName, pools)) {
      channel.AnswerText("cannot StartRecord() while already recording");
    }
  } else if (name == Keys::RecordStop) {
    channel.AnswerText(record_.HandleRecordStop(requester) ? "ok" : "Record was already not active");
  }
  return S_OK;
}

// ---- Command channels for the command instances.

Channel NodeServer::OpenCommandChannel(HX::Channel& channel, const CallId& call, CommandStep step, uint32_t position,
                                       DeclarativeCommandDefinition& definition,
                                       std::function<void(HX::Channel&)> onReleased) {
  return Channel(std::make_shared<CommandChannelImpl>(Link(), channel, call, static_cast<uint32_t>(step), position,
                                                      definition, std::move(onReleased)));
}

void NodeServer::FailCommandChannel(Channel& channel, const std::string& text) {
  if (const auto& impl = channel.GetImpl()) impl->Fail(text);
}

// ---- The running calls.

void NodeServer::ReleaseRunningCalls() {
  // Entries are detached before anything runs: instances and their channels may re-enter the maps.
  auto commands = std::move(runningCommands_);
  runningCommands_.clear();
  commands.clear();
  auto functions = std::move(runningFunctions_);
  runningFunctions_.clear();
  for (auto& [key, running] : functions) running.holder->DeleteFunctionInstance(running.instance, running.debug);
}

long NodeServer::WakeUp() {
  HX::Node* kernel = GetHXNode();
  if (!kernel) return E_FAIL;
  HX::NodeId self;
  if (FAILED(kernel->SelectMyself(self))) return E_FAIL;
  return kernel->SendBinary(self, MessageWriter::WakeUp());
}

void NodeServer::NotifyCommandFinished(const CallKey& key) {
  completions_.Push(key);
  // A failed wake-up leaves the key queued: the next wake-up or the node's destruction takes it.
  WakeUp();
}

void NodeServer::NotifyFunctionFinished(const CallKey& key, FunctionInterface* instance) {
  if (instance && IsInsideCompute() && instance == currentInstance_) {
    // A synchronous function's channel released right after its execution: no queue, no wake-up.
    DeleteFunctionInstance(key);
    return;
  }
  NotifyCommandFinished(key);
}

void NodeServer::ReleaseFunctionsOnStop() {
  auto functions = std::move(runningFunctions_);
  runningFunctions_.clear();
  for (auto& [key, running] : functions) {
    ProfilerScope scope(GetProfiler(), running.call, kProfileFunctionDeletion);
    running.holder->DeleteFunctionInstance(running.instance, running.debug);
  }
}

void NodeServer::Close() {
  currentInstance_ = nullptr;
  ReleaseRunningCalls();
  while (completions_.TryPop()) {
  }
}

long NodeServer::EmitEvent(const std::string& event, const Parameters& data) { return events_.EmitEvent(event, data); }

// ---- What the command instances ask of their node.

namespace {

/// A command phase measured for the profiler; it keeps its own copy of the call's identity.
class CommandPhaseSample final : public ProfileSample {
 public:
  CommandPhaseSample(CallProfiler* profiler, const CallId& call, CommandSampleKind kind)
      : call_(call), scope_(profiler, call_, static_cast<int>(kind)) {}

 private:
  CallId call_;
  ProfilerScope scope_;
};

}  // namespace

std::unique_ptr<ProfileSample> NodeServer::StartSample(const CallId& call, CommandSampleKind kind) {
  CallProfiler* profiler = GetProfiler();
  if (!profiler) return nullptr;
  return std::make_unique<CommandPhaseSample>(profiler, call, kind);
}

void* NodeServer::GetPoolData(const std::string& pool) const {
  DeclarativePoolDefinition* definition = host_.GetPoolDefinition();
  return definition ? definition->GetPoolData(pool) : nullptr;
}

bool NodeServer::IsInsideCompute() const {
  HX::Node* kernel = GetHXNode();
  return kernel && kernel->IsInsideCompute();
}

std::string NodeServer::GetServingPoolName() {
  HX::Node* kernel = GetHXNode();
  return kernel ? kernel->GetPoolName().ToUTF8() : std::string();
}

void NodeServer::AddUsage(const std::string& fullName) {
  HX::Node* kernel = GetHXNode();
  if (kernel && HX::PrivateServices::IsUsageEnabled(*kernel)) HX::PrivateServices::AddUsage(*kernel, fullName);
}

bool NodeServer::ShouldRecord(const HX::Channel& channel) { return record_.ShouldRecord(channel); }

void NodeServer::RecordCommandEnd(const std::string& pool, const std::string& name, int version,
                                  const HX::ChannelId& channel) {
  record_.RecordCommandEnd(pool, name, version, channel);
}

}  // namespace ZEM
