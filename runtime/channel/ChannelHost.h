// ZEM::ChannelHost: what a channel needs of the node that serves its call.
#pragma once

#include <string>

#include "ZEM/CallId.h"

namespace ZEM {

class AnswerWriter;
class FunctionInterface;
class Parameters;
class Types;

/// Filled by the node. A channel reaches it only through its link, while a use of the node is held.
class ChannelHost {
 public:
  virtual Types& GetTypes() const = 0;
  /// Logs on the node; returns E_FAIL.
  virtual long LogFailure(const std::string& text) = 0;
  virtual AnswerWriter& GetAnswers() = 0;
  /// The function channel of `key` has gone: its instance may be given back once the call has ended.
  virtual void NotifyFunctionFinished(const CallKey& key, FunctionInterface* instance) = 0;
  /// Sends `event` to its subscribers; the event was checked against the function's declaration.
  virtual long EmitEvent(const std::string& event, const Parameters& data) = 0;

 protected:
  ~ChannelHost() = default;
};

}  // namespace ZEM
