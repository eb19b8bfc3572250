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

 private:
  bool AddFlow(const VELUnicodeString& flow, VELUnicodeString& error);
  long OnTerminateRequest(const VELUnicodeString& flow);
  template <typename R>
  R Create(const VELUnicodeString& flow, const HX::NodeId& target, const VELUnicodeString& command, int version,
           VELUnicodeString& error, bool flag);

  Node& node_;
  std::atomic<uint32_t> activeFlows_{0};
  std::map<VELUnicodeString, bool> flows_;       // flow name -> its flag
  std::shared_ptr<RequestsMultiplexer*> token_;  // handlers hold it weakly; reset by the destructor
};

}  // namespace ZEM
