// The pending error texts of a type registry: faults found outside any call, logged later on a node or the context.
#pragma once

#include "ZEM/Export.h"

#include <mutex>
#include <string>
#include <vector>

#include "HX/Context.h"

namespace HX {
class Node;
}

namespace ZEM {

/// Texts wait here until a pool creates a node (logged on that node) or the registry goes away (logged on the
/// context). The publisher keeps its own handle on the context, so it can always log. Safe on any thread; nothing is
/// logged while the mutex is held, so a log sink may publish again.
class ZEM_INTERNAL ErrorPublisher {
 public:
  /// Past this many pending texts, the oldest are logged on the context at once: a peer cannot grow the list
  /// without bound.
  static constexpr size_t kMaxPending = 1024;

  explicit ErrorPublisher(const HX::Context& context);
  ~ErrorPublisher();
  ErrorPublisher(const ErrorPublisher&) = delete;
  ErrorPublisher& operator=(const ErrorPublisher&) = delete;

  void Publish(const std::string& text);
  /// Logs every pending text on `node`, or on the context when `node` is null, and empties the list.
  void Flush(HX::Node* node);
  size_t PendingCount() const;

 private:
  std::vector<std::string> TakePending();

  HX::Context context_;
  mutable std::mutex mutex_;
  std::vector<std::string> pending_;  // guarded by mutex_
};

}  // namespace ZEM
