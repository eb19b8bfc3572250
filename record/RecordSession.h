// Record sessions: who asked for a record, which info file lists its files, and whose answers belong to whom.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HX/Channel.h"
#include "HX/ChannelId.h"
#include "HX/NodeId.h"
#include "ZEM/Export.h"

namespace ZEM {

class NodeRecordState;

/// One info file and the requester that receives its answers.
class ZEM_INTERNAL RecordInfoTarget {
 public:
  RecordInfoTarget(std::string infoPath, NodeRecordState* node, const HX::Channel& requester);

  /// Adds the pair to the info file; answers it to the requester when it is the node's own (`forwarded` false) or
  /// was new to the file.
  void AddAnswer(const std::string& key, const std::string& value, bool forwarded);
  /// Sends the pair to the requester only.
  void Answer(const std::string& key, const std::string& value);
  void AddForwardedNode(const HX::NodeId& node) { forwardedNodes_.insert(node); }
  bool HasForwardedNode(const HX::NodeId& node) const { return forwardedNodes_.count(node) != 0; }
  void RemoveForwardedNode(const HX::NodeId& node) { forwardedNodes_.erase(node); }

  const std::string& GetInfoPath() const { return infoPath_; }
  HX::ChannelId GetRequesterId() const { return requesterId_; }
  NodeRecordState* GetNode() const { return node_; }

 private:
  std::string infoPath_;
  NodeRecordState* node_;
  HX::Channel requester_;
  HX::ChannelId requesterId_;
  std::set<HX::NodeId> forwardedNodes_;
};

/// The process session (owned by the node that handled the process's first "recordStart") or a node's client
/// session. Every operation runs under the process record mutex.
class RecordSession {
 public:
  RecordSession(NodeRecordState* owner, std::string recorderName, std::vector<std::string> targetPools);

  void AddInfoTarget(const std::string& infoPath, NodeRecordState* node, const HX::Channel& requester);
  bool RemoveInfoTarget(HX::ChannelId id);
  /// Removes every target answered by `node`; true when one was removed.
  bool RemoveTargetsOf(const NodeRecordState* node);
  const RecordInfoTarget* FindTarget(HX::ChannelId id) const;
  void AddAnswer(const std::string& key, const std::string& value, HX::ChannelId id);
  void AddForwardedAnswer(const std::string& key, const std::string& value, const HX::NodeId& node);
  void RemoveForwardedNode(const HX::NodeId& node);
  RecordInfoTarget* GetLastTarget() { return targets_.empty() ? nullptr : &targets_.back(); }
  bool IsEmpty() const { return targets_.empty(); }

  NodeRecordState* GetOwner() const { return owner_; }
  const std::string& GetRecorderName() const { return recorderName_; }
  const std::vector<std::string>& GetTargetPools() const { return targetPools_; }

 private:
  NodeRecordState* owner_;
  std::string recorderName_;
  std::vector<std::string> targetPools_;
  std::vector<RecordInfoTarget> targets_;
};

/// The process record mutex and session. Both live until the process ends.
ZEM_INTERNAL std::mutex& ProcessRecordMutex();
std::unique_ptr<RecordSession>& ProcessRecordSession();

/// The pool part of a record file's path: between its last "/" and its last ".zemrecord."; empty when the path
/// has no ".zemrecord." after its last "/".
ZEM_INTERNAL std::string GetRecordNameFromPath(const std::string& path);
/// True for a path that names a record, an info file or a replay script and has no ".." component.
ZEM_INTERNAL bool IsRecordFilePath(const std::string& path);
/// `name` with the characters that do not belong in a file name removed, unless it is upper camel case.
ZEM_INTERNAL std::string FileSafePoolName(const std::string& name);

}  // namespace ZEM
