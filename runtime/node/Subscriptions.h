// The subscriptions of one node: who it listens to, under which event names, with which handlers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/NodeId.h"

namespace ZEM {

class CommandRequestCallbacks;

/// Guarded by its own mutex, which is never held while a handler runs.
class Subscriptions {
 public:
  using Answers = std::shared_ptr<CommandRequestCallbacks>;

  struct Match {
    Answers answers;
  };

  /// Enters a subscription in progress before the kernel is asked, so that an event arriving meanwhile finds it.
  /// Returns its token for `Complete` or `Abandon`.
  uint64_t Begin(const std::string& name, const HX::NodeId& publisher, Answers answers);
  /// The kernel accepted: gives the subscription its id (from 1, never reused).
  int64_t Complete(const std::string& name, uint64_t token);
  /// The kernel refused: removes it; no id is used up.
  void Abandon(const std::string& name, uint64_t token);

  /// The handlers of every subscription of `name` to `sender`, copied.
  std::vector<Answers> Matches(const std::string& name, const HX::NodeId& sender) const;

  /// Removes every subscription of `publisher` to `name`; false when the name is unknown.
  bool RemoveAll(const std::string& name, const HX::NodeId& publisher);

  /// Removes one subscription by id. `tellKernel` says whether the kernel subscription must end: the publisher is
  /// connected and no other subscription of it remains under the name, or the name has no subscription left.
  struct Removed {
    bool found = false;
    bool tellKernel = false;
    std::string name;
    HX::NodeId publisher;
  };
  Removed Remove(int64_t id);

  void Clear();

 private:
  struct Entry {
    uint64_t token;
    int64_t id;  // 0 while in progress
    HX::NodeId publisher;
    Answers answers;
  };

  mutable std::mutex mutex_;  // guards the ids, the tokens and the subscriptions; handlers run outside it
  int64_t lastId_ = 0;        // guarded by mutex_
  uint64_t lastToken_ = 0;    // guarded by mutex_
  std::map<std::string, std::vector<Entry>> byName_;  // guarded by mutex_
};

}  // namespace ZEM
