// The messages that nodes exchange: each one binary holding one parameter set in its binary form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HX/Binary.h"
#include "HX/StringView.h"
#include "ZEM/Export.h"
#include "platform/kernel/Pieces.h"

namespace ZEM {

class CallId;
class Parameters;

/// The message kinds, the value of "msgType".
enum class MessageKind : uint8_t {
  CommandStep = 0,
  Answer = 1,
  ClientDisconnected = 2,
  Event = 3,
  WakeUp = 4,
  CommandFinished = 5,
  FunctionCall = 9,
  RecordControl = 10,
};

inline constexpr uint8_t kProtocol = 2;
/// Guids of remote calls wrap below this; in-process calls add it, so the two never collide.
inline constexpr uint64_t kLocalGuidBase = 1000000000000ull;

/// The key of an answer: exactly one of them is in an answer message.
enum class AnswerKey { Success, Error, Progress };
ZEM_INTERNAL const char* AnswerKeyName(AnswerKey key);

/// The "callArgs" of a call: nothing, a parameter set, or JSON text.
class ZEM_INTERNAL CallArguments {
 public:
  static CallArguments None() { return CallArguments(); }
  /// Refers to `inputs`, which must outlive these arguments: the message writer copies the values only once, into
  /// the message.
  static CallArguments FromParameters(const Parameters& inputs);
  static CallArguments FromJSON(std::string text);

  /// The payload size: 0 means that the message carries no "callArgs".
  uint64_t Size() const { return size_; }

 private:
  friend class MessageWriter;
  CallArguments() = default;
  const Parameters* inputs_ = nullptr;
  HX::Binary binary_;  // The JSON text.
  bool json_ = false;
  uint64_t size_ = 0;
};

/// Writers of the messages whose bytes are fixed property by property; each gives the binary.
struct FunctionCallMessage {
  std::string_view name;
  int32_t version = 0;
  uint64_t guid = 0;
  bool noProgress = false;
  bool debug = false;
  const CallArguments* arguments = nullptr;
};

/// Where the value blobs of a function call lie in its message: each one's offset and size, a size of 0 for an
/// entry that the call does not carry.
struct WrittenCallEntries {
  struct Blob {
    size_t offset = 0;
    size_t size = 0;
  };
  Blob kind;
  Blob name;
  Blob protocol;
  Blob version;
  Blob guid;
  Blob noProgress;
  Blob debug;
  Blob arguments;
};

/// Finds the entries of a function call whose bytes are laid out exactly as `MessageWriter::FunctionCall` lays them
/// out (any name, version, guid and arguments, the flags as it writes them), without walking them: they are the ones
/// that a walk entry by entry finds, in that order. False for any other bytes, which are then read entry by entry.
ZEM_INTERNAL bool FindWrittenCallEntries(const uint8_t* data, size_t size, WrittenCallEntries& entries);

/// Finds the key and the set of an answer whose bytes are laid out exactly as `MessageWriter::Answer` lays them out
/// (any name, guid, version and set), without walking the entries before the set: `form` is the value blob of the
/// set, the last entry. False for any other bytes.
ZEM_INTERNAL bool FindWrittenAnswer(const uint8_t* data, size_t size, AnswerKey& key, WrittenCallEntries::Blob& form);

/// Reads the set of an answer message into `answer`, with its key ("Params", "progress" or "error") in `key`: in
/// place when `FindWrittenAnswer` finds it, else entry by entry (`ParametersImpl::FromAnswerBinary`).
ZEM_INTERNAL long ReadAnswer(const HX::Binary& message, Parameters& answer, HX::StringView& key);

class ZEM_INTERNAL MessageWriter {
 public:
  static HX::Binary FunctionCall(const FunctionCallMessage& call);
  /// The same bytes in pieces, its large values shared and not copied (see `PiecesWriter`).
  static HX::kernel::Pieces FunctionCallPieces(const FunctionCallMessage& call);
  static HX::Binary Answer(const CallId& call, AnswerKey key, const Parameters& answer);
  /// The same bytes in pieces.
  static HX::kernel::Pieces AnswerPieces(const CallId& call, AnswerKey key, const Parameters& answer);
  /// A record-control message; `parameters` may be null or empty, then "Params" is left out.
  static HX::Binary RecordControl(std::string_view operation, uint32_t version, const Parameters* parameters);
  /// {"protocol": 2, "msgType": 2}: the notice a selected node receives when its client goes away.
  static const HX::Binary& ClientDisconnected();
  /// {"protocol": 2, "msgType": 4}: a node's wake-up to itself.
  static const HX::Binary& WakeUp();
  /// {"protocol": 2, "guid": guid, "msgType": 5}.
  static HX::Binary CommandFinished(uint64_t guid);
  /// {"protocol": 2, "msgType": 3, "emit": name, "Params": data}.
  static HX::Binary Event(std::string_view name, const Parameters& data);

  /// A message of at most this many bytes is written in one piece, on the stack.
  static constexpr size_t kSmallMessage = 1024;

 private:
  template <class Writer>
  static void WriteFunctionCall(Writer& w, const FunctionCallMessage& call, uint64_t payload);
  /// The pieces of a message of `size` bytes that `write` writes, given a writer.
  template <class Write>
  static HX::kernel::Pieces InPieces(uint64_t size, const Write& write);
};

}  // namespace ZEM
