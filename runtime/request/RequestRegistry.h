// The command requests that a node has sent and that still wait for answers, by guid.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "HX/NodeId.h"
#include "ZEM/Export.h"

namespace ZEM {

class CommandRequestCallbacks;
class Parameters;

/// Guarded by its own mutex; handlers are used through their shared pointer outside the lock. An entry goes when
/// the server reports the command's end, when the server refuses to start the command (no end follows then), when
/// its request is destroyed unsent, when a step's exchange ends on a target that is gone (the request is lost:
/// `CloseStep` hands it over once), or, with no step open, when its target is gone (swept as new requests come). A
/// balanced request's entry stays until its balancer's decision lets it go.
class ZEM_INTERNAL RequestRegistry {
 public:
  using Answers = std::shared_ptr<CommandRequestCallbacks>;

  /// Registers the handlers of the command `command` ("name_vN") unless the guid is pending already.
  void Register(uint64_t guid, Answers answers, const HX::NodeId& target, std::string command, bool balanced);
  Answers Find(uint64_t guid) const;
  /// The command-finished notice: removes the entry, except for a balanced request, which stays.
  Answers Finish(uint64_t guid);
  /// Removes the entry when `error` is the server's refusal to start its command, whose end never comes.
  void DropIfRefused(uint64_t guid, const Parameters& error);
  /// A step of the request was sent and its exchange is open.
  void OpenStep(uint64_t guid);
  /// That exchange has ended. When the target is gone and the command did not end, the request is lost: its entry
  /// is removed and its handlers returned, to be told so. Null otherwise.
  Answers CloseStep(uint64_t guid);
  /// Removes the entry of a request destroyed before it was sent (or whose balancer is done with it).
  void Drop(uint64_t guid, bool onlyUnsent);
  long SetErrorCallback(uint64_t guid, std::function<long(const Parameters&)> callback);
  long SetTerminateCallback(uint64_t guid, std::function<long()> callback);
  size_t Size() const;
  void Clear();

 private:
  struct Entry {
    Answers answers;
    HX::NodeId target;
    std::string command;
    bool balanced = false;
    bool sent = false;
    int openSteps = 0;
  };
  void SweepGoneTargets();  // with mutex_ held

  mutable std::mutex mutex_;  // guards the entries and the sweep mark; handlers are called and destroyed outside it
  std::map<uint64_t, Entry> entries_;  // guarded by mutex_
  size_t sweepAt_ = 64;                // guarded by mutex_
};

}  // namespace ZEM
