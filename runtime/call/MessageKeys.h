// The keys of the messages that nodes exchange, written once for every writer and every reader. Peers read them by
// these very texts (docs/messages.md), so a key's text never changes.
#pragma once

namespace ZEM::MessageKeys {

// In every message.
inline constexpr char Protocol[] = "protocol";
inline constexpr char Kind[] = "msgType";
/// Only on the command steps of a request in replay mode.
inline constexpr char Replay[] = "replay";

// The identity of the callable: "name" in a function call and a record control, "command" in a command step and an
// answer, with "version" and "guid" beside it.
inline constexpr char Name[] = "name";
inline constexpr char Command[] = "command";
inline constexpr char Version[] = "version";
inline constexpr char Guid[] = "guid";

// A function call's options and inputs.
/// 1 when the caller listens to no progress.
inline constexpr char NoProgress[] = "flag";
inline constexpr char Debug[] = "dbgMode";
inline constexpr char CallArguments[] = "callArgs";

/// A command step's parameters, in step order: begin, do, end.
inline constexpr const char* Steps[] = {"beginParameters", "sendParameters", "endParameters"};

// Exactly one of these is in an answer.
inline constexpr char Success[] = "Params";
inline constexpr char Error[] = "error";
inline constexpr char Progress[] = "progress";

// An event: its emitted name and its data.
inline constexpr char EventName[] = "emit";
inline constexpr char EventData[] = "Params";

// A record control: its operation is under `Name`, its parameters under `RecordParameters`.
inline constexpr char RecordParameters[] = "Params";
inline constexpr char RecordStart[] = "recordStart";
inline constexpr char RecordStop[] = "recordStop";
inline constexpr char Recorder[] = "recorder";
inline constexpr char TargetPools[] = "targetPools";

// The error that the node runtime itself answers: one text, and a code when the connection was lost.
inline constexpr char SystemErrorType[] = "ZEMSystemError";
inline constexpr char SystemErrorText[] = "error";
inline constexpr char SystemErrorCode[] = "errorCode";

}  // namespace ZEM::MessageKeys
