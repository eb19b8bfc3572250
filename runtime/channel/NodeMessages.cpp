#include "runtime/channel/NodeMessages.h"

#include <cstring>
#include <vector>

#include "HX/BinaryWriter.h"
#include "ZEM/CallId.h"
#include "ZEM/Parameters.h"
#include "parameters/BinaryForm.h"
#include "parameters/ParametersImpl.h"
#include "parameters/PiecesWriter.h"
#include "parameters/ValueBlob.h"
#include "runtime/call/MessageKeys.h"

namespace ZEM {
namespace {

namespace Keys = MessageKeys;

constexpr std::string_view kUntyped = "Parameters";

// Bytes of a set's header: magic, type name, version.
constexpr uint64_t HeaderSize(std::string_view type) { return 12 + type.size(); }
// Bytes of one property entry before its payload: name and tag.
constexpr uint64_t EntrySize(std::string_view key) { return 5 + key.size(); }

template <class Writer>
void WriteHeader(Writer& w, std::string_view type) {
  w.WriteUint32(EnvelopeKinds::Object);
  w.WriteString(type);
  w.WriteUint32(kBinaryFormVersion);
}

template <class Writer>
void WriteKey(Writer& w, std::string_view key, uint8_t tag) {
  w.WriteString(key);
  w.WriteUint8(tag);
}

template <class Writer>
void WriteUint8(Writer& w, std::string_view key, uint8_t v) {
  WriteKey(w, key, kScalarTag<uint8_t>);
  w.WriteUint8(v);
}

template <class Writer>
void WriteText(Writer& w, std::string_view key, std::string_view text) {
  WriteKey(w, key, Tags::String);
  w.WriteString(text);
}

// The bytes of a set's binary form without defaults, under its own object type.
uint64_t FormSize(const Parameters& set) {
  const ParametersImpl& impl = ParametersImpl::Of(set);
  return impl.GetBinarySize(impl.GetObjectType());
}

// The set's binary form written straight into the message: its values are copied once, into the message itself.
template <class Writer>
void WriteForm(Writer& w, const Parameters& set) {
  const ParametersImpl& impl = ParametersImpl::Of(set);
  impl.Serialize(w, impl.GetObjectType(), false);
}

// A nested set value of `size` bytes (its `FormSize`): the envelope, then the set's form (its own object type kept).
template <class Writer>
void WriteNested(Writer& w, std::string_view key, const Parameters& set, uint64_t size) {
  WriteKey(w, key, Tags::Envelope);
  w.WriteUint64(size);
  WriteForm(w, set);
}

/// Bytes fixed at build time: the parts of a message that no call changes, written in one copy.
struct FixedRun {
  uint8_t bytes[64] = {};
  size_t size = 0;

  constexpr FixedRun& U8(uint8_t v) {
    bytes[size++] = v;
    return *this;
  }
  constexpr FixedRun& U32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  constexpr FixedRun& Text(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    for (char c : text) U8(static_cast<uint8_t>(c));
    return *this;
  }
  constexpr FixedRun& Header(std::string_view type) {
    return U32(EnvelopeKinds::Object).Text(type).U32(kBinaryFormVersion);
  }
  constexpr FixedRun& Key(std::string_view key, uint8_t tag) { return Text(key).U8(tag); }
  constexpr FixedRun& Uint8(std::string_view key, uint8_t v) { return Key(key, kScalarTag<uint8_t>).U8(v); }
};

template <class Writer>
void WriteRun(Writer& w, const FixedRun& run) {
  w.WriteBytes(run.bytes, run.size);
}

HX::Binary ProtocolOnly(MessageKind kind) {
  HX::BinaryWriter w(HeaderSize(kUntyped) + EntrySize(Keys::Kind) + 1 + EntrySize(Keys::Protocol) + 1);
  WriteHeader(w, kUntyped);
  WriteUint8(w, Keys::Kind, static_cast<uint8_t>(kind));
  WriteUint8(w, Keys::Protocol, kProtocol);
  return w.CreateBinary();
}

}  // namespace

const char* AnswerKeyName(AnswerKey key) {
  switch (key) {
    case AnswerKey::Success:
      return Keys::Success;
    case AnswerKey::Error:
      return Keys::Error;
    case AnswerKey::Progress:
      return Keys::Progress;
  }
  return Keys::Error;
}

CallArguments CallArguments::FromParameters(const Parameters& inputs) {
  CallArguments arguments;
  if (inputs.IsEmpty()) return arguments;
  arguments.inputs_ = &inputs;
  arguments.size_ = FormSize(inputs);
  return arguments;
}

CallArguments CallArguments::FromJSON(std::string text) {
  CallArguments arguments;
  arguments.json_ = true;
  arguments.size_ = text.size() + 4;
  arguments.binary_ = HX::Binary(std::vector<uint8_t>(text.begin(), text.end()));
  return arguments;
}

namespace {

// The bytes of a function call, its "callArgs" of `payload` bytes included.
uint64_t FunctionCallSize(const FunctionCallMessage& call, uint64_t payload) {
  return 95 + call.name.size() + (call.debug ? 13 : 0) + (call.noProgress ? 10 : 0) + (payload ? 21 + payload : 0);
}

// The bytes of an answer whose set's form is `size` bytes.
uint64_t AnswerSize(const CallId& call, AnswerKey key, uint64_t size) {
  return 111 + call.GetName().size() + std::string_view(AnswerKeyName(key)).size() + size;
}

// An answer's bytes around its three values: the call's name, guid and version.
constexpr FixedRun kAnswerHead = FixedRun().Header(kUntyped).Key(Keys::Command, Tags::String);
constexpr FixedRun kAnswerGuid = FixedRun().Key(Keys::Guid, kScalarTag<uint64_t>);
constexpr FixedRun kAnswerKind = FixedRun()
                                     .Uint8(Keys::Kind, static_cast<uint8_t>(MessageKind::Answer))
                                     .Uint8(Keys::Protocol, kProtocol)
                                     .Key(Keys::Version, kScalarTag<int32_t>);
constexpr FixedRun kAnswerSuccess = FixedRun().Key(Keys::Success, Tags::Envelope);
constexpr FixedRun kAnswerError = FixedRun().Key(Keys::Error, Tags::Envelope);
constexpr FixedRun kAnswerProgress = FixedRun().Key(Keys::Progress, Tags::Envelope);

const FixedRun& AnswerKeyRun(AnswerKey key) {
  switch (key) {
    case AnswerKey::Success:
      return kAnswerSuccess;
    case AnswerKey::Error:
      return kAnswerError;
    case AnswerKey::Progress:
      return kAnswerProgress;
  }
  return kAnswerError;
}

template <class Writer>
void WriteAnswer(Writer& w, const CallId& call, AnswerKey key, const Parameters& answer, uint64_t size) {
  WriteRun(w, kAnswerHead);
  w.WriteString(call.GetName());
  WriteRun(w, kAnswerGuid);
  w.WriteUint64(call.GetGuid());
  WriteRun(w, kAnswerKind);
  w.WriteInt32(call.GetVersion());
  WriteRun(w, AnswerKeyRun(key));
  w.WriteUint64(size);
  WriteForm(w, answer);
}

// A function call's bytes around its values.
constexpr FixedRun kCallHead = FixedRun()
                                   .Header(kUntyped)
                                   .Uint8(Keys::Kind, static_cast<uint8_t>(MessageKind::FunctionCall))
                                   .Key(Keys::Name, Tags::String);
constexpr FixedRun kCallVersion = FixedRun().Uint8(Keys::Protocol, kProtocol).Key(Keys::Version, kScalarTag<int32_t>);
constexpr FixedRun kCallGuid = FixedRun().Key(Keys::Guid, kScalarTag<uint64_t>);
constexpr FixedRun kCallNoProgress = FixedRun().Uint8(Keys::NoProgress, 1);
constexpr FixedRun kCallDebug = FixedRun().Key(Keys::Debug, kScalarTag<bool>).U8(1);
constexpr FixedRun kCallArguments = FixedRun().Key(Keys::CallArguments, Tags::Envelope);

// Whether the bytes at `at` are those of `run`; if so, `at` moves past them. The run's size is known at build time,
// so that the comparison is made inline.
template <const FixedRun& run>
bool Matches(const uint8_t* data, size_t size, size_t& at) {
  if (size - at < run.size || std::memcmp(data + at, run.bytes, run.size) != 0) return false;
  at += run.size;
  return true;
}

// The blob of a one-byte scalar that ends a run: its tag and its value.
constexpr WrittenCallEntries::Blob EndingUint8(size_t end) { return {end - 2, 2}; }

}  // namespace

bool FindWrittenCallEntries(const uint8_t* data, size_t size, WrittenCallEntries& entries) {
  // Each run ends with the key and tag of the value that follows it, or with a one-byte value whole.
  size_t at = 0;
  uint32_t length = 0;
  if (!Matches<kCallHead>(data, size, at) || size - at < sizeof(length)) return false;
  entries.kind = {kCallHead.size - EntrySize(Keys::Name) - 2, 2};
  std::memcpy(&length, data + at, sizeof(length));
  if (size - at - sizeof(length) < length) return false;
  entries.name = {at - 1, 1 + sizeof(length) + length};
  at += sizeof(length) + length;
  if (!Matches<kCallVersion>(data, size, at) || size - at < sizeof(int32_t)) return false;
  entries.protocol = {at - kCallVersion.size + EntrySize(Keys::Protocol) - 1, 2};
  entries.version = {at - 1, 1 + sizeof(int32_t)};
  at += sizeof(int32_t);
  if (!Matches<kCallGuid>(data, size, at) || size - at < sizeof(uint64_t)) return false;
  entries.guid = {at - 1, 1 + sizeof(uint64_t)};
  at += sizeof(uint64_t);
  entries.noProgress = Matches<kCallNoProgress>(data, size, at) ? EndingUint8(at) : WrittenCallEntries::Blob{};
  entries.debug = Matches<kCallDebug>(data, size, at) ? EndingUint8(at) : WrittenCallEntries::Blob{};
  entries.arguments = {};
  if (at != size) {
    uint64_t measured = 0;
    if (!Matches<kCallArguments>(data, size, at) ||
        !BinaryForm::MeasureBlob(BlobCursor(data + at - 1, size - at + 1), measured) || measured != size - at + 1) {
      return false;
    }
    entries.arguments = {at - 1, static_cast<size_t>(measured)};
  }
  return true;
}

bool FindWrittenAnswer(const uint8_t* data, size_t size, AnswerKey& key, WrittenCallEntries::Blob& form) {
  // The call's name, guid and version are passed over; the run of the answer's key ends with the set's tag.
  size_t at = 0;
  uint32_t length = 0;
  if (!Matches<kAnswerHead>(data, size, at) || size - at < sizeof(length)) return false;
  std::memcpy(&length, data + at, sizeof(length));
  if (size - at - sizeof(length) < length) return false;
  at += sizeof(length) + length;
  if (!Matches<kAnswerGuid>(data, size, at) || size - at < sizeof(uint64_t)) return false;
  at += sizeof(uint64_t);
  if (!Matches<kAnswerKind>(data, size, at) || size - at < sizeof(int32_t)) return false;
  at += sizeof(int32_t);
  if (Matches<kAnswerSuccess>(data, size, at)) {
    key = AnswerKey::Success;
  } else if (Matches<kAnswerError>(data, size, at)) {
    key = AnswerKey::Error;
  } else if (Matches<kAnswerProgress>(data, size, at)) {
    key = AnswerKey::Progress;
  } else {
    return false;
  }
  // The set is the last entry: its size is what is left after it.
  uint64_t setSize = 0;
  if (size - at < sizeof(setSize)) return false;
  std::memcpy(&setSize, data + at, sizeof(setSize));
  if (setSize != size - at - sizeof(setSize)) return false;
  form = {at - 1, size - at + 1};
  return true;
}

long ReadAnswer(const HX::Binary& message, Parameters& answer, HX::StringView& key) {
  AnswerKey written;
  WrittenCallEntries::Blob form;
  if (!FindWrittenAnswer(message.GetData(), message.GetSize(), written, form)) {
    return ParametersImpl::Of(answer).FromAnswerBinary(message, key);
  }
  key = HX::StringView(AnswerKeyName(written));
  return ParametersImpl::Of(answer).FromBinary(message.Slice(form.offset, form.size));
}

template <class Writer>
void MessageWriter::WriteFunctionCall(Writer& w, const FunctionCallMessage& call, uint64_t payload) {
  WriteRun(w, kCallHead);
  w.WriteString(call.name);
  WriteRun(w, kCallVersion);
  w.WriteInt32(call.version);
  WriteRun(w, kCallGuid);
  w.WriteUint64(call.guid);
  if (call.noProgress) WriteRun(w, kCallNoProgress);
  if (call.debug) WriteRun(w, kCallDebug);
  if (payload) {
    WriteRun(w, kCallArguments);
    w.WriteUint64(payload);
    if (call.arguments->json_) {
      w.WriteUint32(EnvelopeKinds::Json);
      w.WriteBinary(call.arguments->binary_);
    } else {
      WriteForm(w, *call.arguments->inputs_);
    }
  }
}

HX::Binary MessageWriter::FunctionCall(const FunctionCallMessage& call) {
  const uint64_t payload = call.arguments ? call.arguments->Size() : 0;
  HX::BinaryWriter w(FunctionCallSize(call, payload));
  WriteFunctionCall(w, call, payload);
  return w.CreateBinary();
}

template <class Write>
HX::kernel::Pieces MessageWriter::InPieces(uint64_t size, const Write& write) {
  if (size <= kSmallMessage) {
    // Written on the stack and copied once into its binary: no room to take, grow or give back.
    uint8_t room[kSmallMessage];
    RoomWriter w(room, sizeof(room));
    write(w);
    if (!w.Failed()) return {HX::Binary(room, w.Written()), {}};
  }
  PiecesWriter w(size);
  write(w);
  return w.TakePieces();
}

HX::kernel::Pieces MessageWriter::FunctionCallPieces(const FunctionCallMessage& call) {
  const uint64_t payload = call.arguments ? call.arguments->Size() : 0;
  return InPieces(FunctionCallSize(call, payload), [&](auto& w) { WriteFunctionCall(w, call, payload); });
}

HX::Binary MessageWriter::Answer(const CallId& call, AnswerKey key, const Parameters& answer) {
  const uint64_t size = FormSize(answer);
  HX::BinaryWriter w(AnswerSize(call, key, size));
  WriteAnswer(w, call, key, answer, size);
  return w.CreateBinary();
}

HX::kernel::Pieces MessageWriter::AnswerPieces(const CallId& call, AnswerKey key, const Parameters& answer) {
  const uint64_t size = FormSize(answer);
  return InPieces(AnswerSize(call, key, size), [&](auto& w) { WriteAnswer(w, call, key, answer, size); });
}

HX::Binary MessageWriter::RecordControl(std::string_view operation, uint32_t version, const Parameters* parameters) {
  const bool withParameters = parameters && !parameters->IsEmpty();
  const uint64_t size = withParameters ? FormSize(*parameters) : 0;
  HX::BinaryWriter w(78 + operation.size() + (withParameters ? 19 + size : 0));
  WriteHeader(w, kUntyped);
  WriteUint8(w, Keys::Kind, static_cast<uint8_t>(MessageKind::RecordControl));
  WriteUint8(w, Keys::Protocol, kProtocol);
  WriteText(w, Keys::Name, operation);
  WriteKey(w, Keys::Version, kScalarTag<uint32_t>);
  w.WriteUint32(version);
  if (withParameters) WriteNested(w, Keys::RecordParameters, *parameters, size);
  return w.CreateBinary();
}

const HX::Binary& MessageWriter::ClientDisconnected() {
  static const HX::Binary binary = ProtocolOnly(MessageKind::ClientDisconnected);
  return binary;
}

const HX::Binary& MessageWriter::WakeUp() {
  static const HX::Binary binary = ProtocolOnly(MessageKind::WakeUp);
  return binary;
}

// The remaining kinds are parameter sets in the writer's name order: the bytes below are those it produces.
HX::Binary MessageWriter::CommandFinished(uint64_t guid) {
  HX::BinaryWriter w(HeaderSize(kUntyped) + EntrySize(Keys::Guid) + 8 + EntrySize(Keys::Kind) + 1 +
                     EntrySize(Keys::Protocol) + 1);
  WriteHeader(w, kUntyped);
  WriteKey(w, Keys::Guid, kScalarTag<uint64_t>);
  w.WriteUint64(guid);
  WriteUint8(w, Keys::Kind, static_cast<uint8_t>(MessageKind::CommandFinished));
  WriteUint8(w, Keys::Protocol, kProtocol);
  return w.CreateBinary();
}

HX::Binary MessageWriter::Event(std::string_view name, const Parameters& data) {
  const uint64_t size = FormSize(data);
  HX::BinaryWriter w(HeaderSize(kUntyped) + EntrySize(Keys::EventData) + 8 + size + EntrySize(Keys::EventName) + 4 +
                     name.size() + EntrySize(Keys::Kind) + 1 + EntrySize(Keys::Protocol) + 1);
  WriteHeader(w, kUntyped);
  WriteNested(w, Keys::EventData, data, size);
  WriteText(w, Keys::EventName, name);
  WriteUint8(w, Keys::Kind, static_cast<uint8_t>(MessageKind::Event));
  WriteUint8(w, Keys::Protocol, kProtocol);
  return w.CreateBinary();
}

}  // namespace ZEM
