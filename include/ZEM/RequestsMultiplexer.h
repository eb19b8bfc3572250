// ZEM::RequestsMultiplexer: many command requests of one node as named flows, answered through one object.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/Request.h"

namespace HX {
class NodeId;
}

namespace ZEM {

class Node;
class Parameters;

/// Derive from it and implement `OnAnswer`. Each request belongs to a flow named at creation; a name serves once.
/// `OnTerminate` receives the number of flows still running. The handlers run on the node's compute thread. Answers
/// that arrive after the multiplexer is destroyed reach nobody. Flows are created by one thread at a time.
///
/// A derived class whose handlers use its own members calls `DetachFlows` first in its destructor: its members are
/// destroyed before the base's destructor runs, and a handler may be running on the compute thread meanwhile.
class ZEM_API RequestsMultiplexer {
 public:
  explicit RequestsMultiplexer(Node& node);
  virtual ~RequestsMultiplexer();
  RequestsMultiplexer(const RequestsMultiplexer&) = delete;
  RequestsMultiplexer& operator=(const RequestsMultiplexer&) = delete;

  virtual long OnAnswer(const VELUnicodeString& flow, const Parameters& answer) = 0;
  virtual long OnError(const VELUnicodeString& flow, const Parameters& error, bool flag);
  virtual long OnTerminate(const VELUnicodeString& flow, int remaining);

  /// A request of flow `flow`; a null request, with `error` set to "flow <name> has been already started", when the
  /// name was used before. `flag` is passed back to `OnError`.
  Request CreateRequest(const VELUnicodeString& flow, const HX::NodeId& target, const VELUnicodeString& command,
                        int version, VELUnicodeString& error, bool flag = false);
  IterativeRequest CreateIterativeRequest(const VELUnicodeString& flow, const HX::NodeId& target,
                                          const VELUnicodeString& command, int version, VELUnicodeString& error);

 protected:
  /// From now on the answers of this multiplexer's requests reach nobody; returns once none of its handlers is
  /// running on another thread (at once inside a handler, which may so end its own multiplexer). The destructor
  /// calls it too. Thread-safe; repeating it is harmless.
  void DetachFlows();

 private:
  struct Gate;

  bool AddFlow(const VELUnicodeString& flow, VELUnicodeString& error);
  long OnTerminateRequest(const VELUnicodeString& flow);
  template <typename R>
  R Create(const VELUnicodeString& flow, const HX::NodeId& target, const VELUnicodeString& command, int version,
           VELUnicodeString& error, bool flag);

  Node& node_;
  std::atomic<uint32_t> activeFlows_{0};
  std::map<VELUnicodeString, bool> flows_;  // flow name -> its flag
  std::shared_ptr<Gate> gate_;              // shared with the handlers of every request made here
};

}  // namespace ZEM
