// The nodes that one graph run (or all elements of one ArrayMap run) has selected, counted per selector and per
// instance. A free instance is reused before a new node is selected; at a selector's limit the caller waits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "HX/NodeId.h"

namespace HX {
class ChannelInfos;
}

namespace ZEM {
class Node;
}

namespace ZEM::ExecutionGraph {

class ExecutionContext;
class GraphImplementation;
class Selector;

enum class Status : uint32_t { Connected = 0, Disconnected = 1, Pending = 2 };

using SelectFailureCallback = std::function<long(const std::string& pool, const std::string& selector,
                                                 uint32_t instance, uint64_t engineInstance)>;
using StatusCallback = std::function<void(Status status, const std::string& pool, const std::string& selector,
                                          uint32_t instance, uint64_t engineInstance)>;
using ReleaseCallback = std::function<void(uint64_t engineInstance)>;

/// One selected node as a caller holds it: the record's identity survives the reuse of its instance number.
struct Selection {
  HX::NodeId nodeId;
  uint32_t instance = 0;
  uint64_t serial = 0;  // 0: no record (the block runs without a selection).
};

class NodeConnections : public std::enable_shared_from_this<NodeConnections> {
 public:
  NodeConnections(const std::map<std::string, std::unique_ptr<Selector>>* selectors, uint32_t defaultTimeout);
  ~NodeConnections();
  NodeConnections(const NodeConnections&) = delete;
  NodeConnections& operator=(const NodeConnections&) = delete;

  /// 0 with the selection, 1 when every instance is busy at the selector's limit, or a failure.
  long Select(Node& node, const std::string& pool, const std::string& selectorName, Selection& out,
              uint64_t engineInstance, const HX::ChannelInfos& caller);
  void MarkBusy(const std::string& selectorName, const Selection& selection);
  /// Frees the record of `selection` (nothing when it is gone), then tells the release callback.
  void Release(const std::string& selectorName, const Selection& selection, uint64_t engineInstance);
  /// When the node of `selection` is gone and its loss was not handled yet, handles it now: an answer that reports
  /// the loss may come before the kernel's status change.
  void NoteIfLost(const std::string& selectorName, const Selection& selection);
  /// Closes idle instances that no pending execution can use; the number of nodes held.
  uint32_t CountAndTrim(const GraphImplementation& graph, const ExecutionContext& context);

  void SetSelectFailureCallback(SelectFailureCallback callback);
  void SetReleaseCallback(ReleaseCallback callback);
  void SetStatusCallback(StatusCallback callback);
  void SetMultiplier(uint32_t multiplier) { multiplier_ = multiplier; }

 private:
  struct Record {
    HX::NodeId nodeId;
    std::string pool;
    uint64_t engineInstance = 0;
    uint64_t serial = 0;
    bool busy = false;
  };
  struct Nodes {
    uint32_t callsMade = 0;
    std::map<uint32_t, Record> instances;
    uint32_t nextInstance = 0;
  };

  Nodes* Find(const std::string& selectorName);
  long SelectNew(Node& node, Nodes& nodes, const std::string& pool, const std::string& selectorName,
                 const Selector* selector, Selection& out, uint64_t engineInstance, const HX::ChannelInfos& caller);
  void WatchStatus(Node& node, HX::NodeId& id, const std::string& selectorName, uint32_t instance, uint64_t serial,
                   uint64_t engineInstance);
  void OnStatus(Status status, const std::string& pool, const std::string& selectorName, uint32_t instance,
                uint64_t serial, uint64_t engineInstance);
  static void Close(Record& record);

  const std::map<std::string, std::unique_ptr<Selector>>* selectors_;
  std::recursive_mutex lock_;  // Guards the tables and the callbacks; callbacks may come back in.
  std::map<std::string, Nodes> bySelector_;
  Nodes unnamed_;
  SelectFailureCallback onSelectFailure_;
  ReleaseCallback onRelease_;
  StatusCallback onStatus_;
  uint32_t multiplier_ = 1;
  uint32_t defaultTimeout_;
  uint64_t nextSerial_ = 1;
};

}  // namespace ZEM::ExecutionGraph
