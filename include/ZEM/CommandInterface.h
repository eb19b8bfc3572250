// Commands: the base of a command implementation and the interface of the factories that make them.
#pragma once

#include <cstdint>

#include "ZEM/Export.h"

class VELUnicodeString;
namespace JSON {
class JOStream;
}

namespace ZEM {

class Channel;
class Commands;
class ErrorCollector;
class Node;
class Parameters;

/// The base of a command implementation. A command is called in steps: one begin, any number of do steps, one
/// end. Each step gets its checked inputs and a channel for its answers; a step may keep a copy of its channel and
/// answer later from any thread, and the command finishes once every step's channel is released.
///
/// All four steps run on the serving node's compute thread. A result only says how the step went to the log and
/// the profiler: the caller learns of a failure through the channel (`Channel::AnswerError`).
class ZEM_API CommandInterface {
 public:
  CommandInterface();
  virtual ~CommandInterface();
  CommandInterface(const CommandInterface&) = delete;
  CommandInterface& operator=(const CommandInterface&) = delete;

  /// The begin step.
  virtual long OnBegin(Parameters& inputs, Channel& channel) = 0;
  /// One do step.
  virtual long OnCommand(Parameters& inputs, Channel& channel) = 0;
  /// The end step. The runtime also calls it with empty inputs when a refused step or the caller's disconnection
  /// leaves a begun command without an end.
  virtual long OnEnd(Parameters& inputs, Channel& channel) = 0;
  /// The caller went away. Comes before the automatic `OnEnd` of a command that was still open.
  virtual long OnDisconnect() = 0;

  /// Kept for implementations written against the one-call form: does nothing and returns E_FAIL.
  long operator()(Commands& root, Parameters& inputs, Channel& channel);
};

/// Makes the implementation objects of one declared command: one object per command call, given back through
/// `Delete` once the call is over. Held by the command's definition; `Create` may run on several nodes' threads at
/// once, and every factory serialises it itself.
class ZEM_API CommandFactory {
 public:
  CommandFactory();
  /// Releases whatever the factory loaded.
  virtual ~CommandFactory();
  CommandFactory(const CommandFactory&) = delete;
  CommandFactory& operator=(const CommandFactory&) = delete;

  /// One new implementation object for a call served by `node`, or null; a factory that fails may say why in
  /// `errors`. `debug` is the call's debug flag.
  virtual CommandInterface* Create(ErrorCollector& errors, Commands& root, Node& node, bool debug) = 0;
  /// Gives back an object made by this factory with the same `debug` flag. Negative when it could not be given back.
  virtual long Delete(CommandInterface* command, bool debug) = 0;
  /// Writes the members of the command's "implementation" object.
  virtual long ToParameters(Parameters& out) = 0;
  virtual long ToJSON(JSON::JOStream& out) = 0;
};

/// Entry points of a command library of implementation version 1 (plain names "createCommandWithData" or
/// "createCommand", and "deleteCommand"). With both create entry points exported, the one with pool data is used;
/// `poolData` is the data that the declaring pool's library made, or null.
using CreateCommandWithDataEntry = CommandInterface* (*)(Node& node, const VELUnicodeString& command,
                                                         unsigned int version, void* poolData);
using CreateCommandEntry = CommandInterface* (*)(Node& node, const VELUnicodeString& command, unsigned int version);
using DeleteCommandEntry = void (*)(CommandInterface* command);

/// Entry points of a command library of implementation version 2: "CCI_" and "DCI_" followed by the pool, "_", the
/// command and its version, as in `CCI_Shop_checkout1`.
using CreateCommandInstanceEntry = CommandInterface* (*)(Node& node);
using DeleteCommandInstanceEntry = void (*)(CommandInterface* command);

}  // namespace ZEM
