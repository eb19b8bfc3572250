// ZEM::CommandInstance: one running command call on its serving node, from the begin step to its finished notice.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
#include <string>

#include "HX/Channel.h"
#include "ZEM/CallId.h"

namespace ZEM {

class CommandHost;
class CommandInterface;
class Commands;
class DeclarativeCommandDefinition;
class ErrorCollector;
class Node;
class Parameters;
class Trace;

/// Gets its implementation object from the command's factory, checks each step's inputs, runs the steps in order
/// with a channel each, calls `OnEnd` itself when a refused step or a disconnection leaves the command without an
/// end, and tells the node once every step's channel is released, so that the node answers the end of the command
/// and destroys the instance on its compute thread.
///
/// The steps run on the compute thread. Step channels may be released on any thread: their completions share a
/// locked state with the instance, do nothing once it is destroyed, and finish the command at most once.
class ZEM_INTERNAL CommandInstance {
 public:
  /// Null, with "Unable to instantiate command <...> from pool ..." in `errors`, when the factory makes no object.
  static std::unique_ptr<CommandInstance> Create(ErrorCollector& errors, Commands& root, Node& node, CommandHost& host,
                                                 DeclarativeCommandDefinition& definition, const CallId& call,
                                                 bool debug);
  ~CommandInstance();
  CommandInstance(const CommandInstance&) = delete;
  CommandInstance& operator=(const CommandInstance&) = delete;

  long Begin(Parameters& inputs, HX::Channel& channel);
  long Do(Parameters& inputs, HX::Channel& channel);
  long End(Parameters& inputs, HX::Channel& channel);
  /// The caller went away: `OnDisconnect`, then `OnEnd` with empty inputs for a begun command without an end.
  long Disconnect(HX::Channel& channel);
  /// Gives the implementation object back to its factory; later calls find nothing to give back.
  long ReleaseCommand();

  /// The pool that declares the command (an imported pool for an imported command).
  const std::string& GetPoolName() const;
  /// The kernel channel on which the node reports the end of the command; empty until the command finished.
  HX::Channel GetChannel() const;
  const CallId& GetCallId() const { return call_; }

 private:
  struct State;

  CommandInstance(Commands& root, Node& node, CommandHost& host, DeclarativeCommandDefinition& definition,
                  const CallId& call, CommandInterface* command, std::unique_ptr<Trace> trace, bool debug);

  /// A step channel whose release applies `effect` to the shared state.
  class Channel OpenStep(HX::Channel& channel, uint32_t step, void (*effect)(State&));
  long RunEnd(Parameters& inputs, class Channel& channel, bool profiled);
  std::string GetDisplayName() const;
  std::string GetRefusalReason() const;
  std::string StageHeading(int stage) const;
  Parameters EmptyParameters() const;

  Commands& root_;
  Node& node_;
  CommandHost& host_;
  DeclarativeCommandDefinition& definition_;
  CallId call_;
  CommandInterface* command_;  // given back through the factory; null once given back
  std::unique_ptr<Trace> trace_;
  std::shared_ptr<State> state_;
};

}  // namespace ZEM
