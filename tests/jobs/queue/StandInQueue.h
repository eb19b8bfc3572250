// A stand-in for the remote job queue: a function library that serves every function of pool ZEMQueue, records
// what it receives and answers as a test scripts it. The library holds the one instance of the process; a test
// reaches it through the library's entry point "standInQueue".
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HX/ChannelInfos.h"
#include "ZEM/Channel.h"
#include "ZEM/Parameters.h"

namespace ZEM {
class Node;
}

namespace jobs_test {

/// How the stand-in answers a function.
enum class Reply {
  Success,  // the scripted answer, or an empty one
  Error,    // the scripted answer as an error
  Vanish,   // no answer: the call is held open and the serving node stops
};

/// One call that the stand-in received.
struct ReceivedCall {
  std::string function;
  ZEM::Parameters inputs;
  HX::ChannelInfos caller;
  const ZEM::Node* node;
};

class StandInQueue {
 public:
  /// Answers every later call of `function` this way.
  void Script(const std::string& function, Reply reply, std::optional<ZEM::Parameters> answer = std::nullopt) {
    std::lock_guard lock(mutex_);
    scripts_.insert_or_assign(function, Scripted{reply, std::move(answer)});
  }

  /// What was received, in order.
  std::vector<ReceivedCall> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  /// Forgets the scripts and the calls and lets the held calls go.
  void Reset() {
    std::vector<ZEM::Channel> held;
    {
      std::lock_guard lock(mutex_);
      scripts_.clear();
      calls_.clear();
      held.swap(held_);
    }
  }

  /// Keeps a call open, so that only the loss of its node ends it.
  void Hold(const ZEM::Channel& channel) {
    std::lock_guard lock(mutex_);
    held_.push_back(channel);
  }

  // Called by the served functions.
  struct Scripted {
    Reply reply = Reply::Success;
    std::optional<ZEM::Parameters> answer;
  };
  Scripted Receive(ReceivedCall call) {
    std::lock_guard lock(mutex_);
    auto script = scripts_.find(call.function);
    calls_.push_back(std::move(call));
    return script == scripts_.end() ? Scripted{} : script->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Scripted> scripts_;
  std::vector<ReceivedCall> calls_;
  std::vector<ZEM::Channel> held_;
};

using StandInQueueEntry = StandInQueue* (*)();

}  // namespace jobs_test
