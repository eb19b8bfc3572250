// Where the runtime hands calls, answers and timings to recording, replay and profiling: the record state of each
// node, and what that state needs of its node (`RecordHost`, which the runtime implements).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/ChannelId.h"
#include "HX/NodeId.h"
#include "ZEM/CallId.h"
#include "record/CallProfiler.h"
#include "record/Recorder.h"

namespace ZEM {

class Node;
class Parameters;
class RecordSession;
class TypesImpl;

/// What a node's record state needs of its node.
class RecordHost {
 public:
  virtual ~RecordHost() = default;
  virtual const std::string& GetPoolName() const = 0;
  virtual bool IsRecordablePool() const = 0;
  virtual TypesImpl& GetRecordTypes() const = 0;
  /// Sends the record-control request `operation`; `callback` receives each answer, a text one as empty
  /// parameters with the text.
  virtual long SendRecordControl(const HX::NodeId& target, const std::string& operation, uint32_t version,
                                 const Parameters* parameters,
                                 std::function<void(Parameters& answer, const char* text)> callback) = 0;
};

/// The recording and replay state of one node. Answer hooks take the binary by reference: in replay mode they
/// rewrite it, and the rewritten answer is the one sent.
class ZEM_INTERNAL NodeRecordState {
 public:
  explicit NodeRecordState(RecordHost& host);
  ~NodeRecordState();
  NodeRecordState(const NodeRecordState&) = delete;
  NodeRecordState& operator=(const NodeRecordState&) = delete;

  /// True when a recorder is bound to the channel or replay mode is on. Cheap when neither.
  bool ShouldRecord(const HX::Channel& channel) const {
    if (replay_.load(std::memory_order_relaxed)) return true;
    if (!hasRecorder_.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(stateMutex_);
    return recorder_ && recorder_->IsBoundTo(channel.GetId());
  }
  void SetReplayMode(bool on) {
    if (on) replay_.store(true);
  }
  bool IsReplayMode() const { return replay_.load(); }

  void RecordFunctionCall(const std::string& pool, const std::string& name, int version, Parameters& message,
                          HX::ChannelId id) {
    OnMessage(RecordEvent::FunctionCall, pool, name, version, message, id);
  }
  void RecordCommandMessage(const std::string& pool, const std::string& name, int version, Parameters& message,
                            HX::ChannelId id) {
    OnMessage(RecordEvent::CommandMessage, pool, name, version, message, id);
  }
  void RecordFunctionSuccess(const std::string& pool, const std::string& name, int version, HX::Binary& answer,
                             HX::ChannelId id) {
    OnAnswer(RecordEvent::FunctionSuccess, pool, name, version, answer, id);
  }
  void RecordFunctionProgress(const std::string& pool, const std::string& name, int version, HX::Binary& answer,
                              HX::ChannelId id) {
    OnAnswer(RecordEvent::FunctionProgress, pool, name, version, answer, id);
  }
  void RecordFunctionError(const std::string& pool, const std::string& name, int version, HX::Binary& answer,
                           HX::ChannelId id) {
    OnAnswer(RecordEvent::FunctionError, pool, name, version, answer, id);
  }
  void RecordCommandAnswer(const std::string& pool, const std::string& name, int version, HX::Binary& answer,
                           HX::ChannelId id) {
    OnAnswer(RecordEvent::CommandAnswer, pool, name, version, answer, id);
  }
  void RecordCommandError(const std::string& pool, const std::string& name, int version, HX::Binary& answer,
                          HX::ChannelId id) {
    OnAnswer(RecordEvent::CommandError, pool, name, version, answer, id);
  }
  void RecordCommandEnd(const std::string& pool, const std::string& name, int version, HX::ChannelId id);

  // Serving side: the record-control requests.
  /// "recordStart": makes the folder, the target and the recorder, and opens it, all under the state mutex. True
  /// when the requester's own recorder is already bound (the caller answers that it cannot start again).
  bool HandleRecordStart(const HX::Channel& requester, const std::string& recorderName,
                         const std::vector<std::string>& targetPools);
  /// "recordStop": stops and deletes the requester's recorder and removes its target. True when one was removed.
  bool HandleRecordStop(HX::ChannelId requester);
  void OnRequesterDisconnected(HX::ChannelId id);

  // Client side: forwarding at every selection, and the client record.
  void OnNodeConnected(HX::NodeId& selected);
  void ForwardRecordStart(const HX::NodeId& selected);
  /// The client record's info path; empty when the node already has one.
  std::string StartClientRecord(const std::vector<std::string>& targetPools, const std::string& recorderName);
  /// Sends "recordStop" to every forwarded node and ends the client record; `infoPath` receives its info path.
  void StopClientRecord(std::string& infoPath);

  // Also used by the sessions.
  /// Empty parameters of the node's types.
  Parameters CreateParameters() const { return Parameters(host_.GetRecordTypes()); }
  RecordHost& GetHost() const { return host_; }
  /// The pool name with the characters that do not belong in a file name removed.
  std::string GetFileSafePoolName() const;

 private:
  struct Alive;

  void OnMessage(RecordEvent event, const std::string& pool, const std::string& name, int version, Parameters& message,
                 HX::ChannelId id);
  void OnAnswer(RecordEvent event, const std::string& pool, const std::string& name, int version, HX::Binary& answer,
                HX::ChannelId id);
  void SetRecorder(std::unique_ptr<Recorder> recorder);
  std::string MakeRecordFolder();  // Process mutex held.
  std::string GetRecordBaseFolder();
  std::string MakeRecordName() const;
  bool RemoveRequester(HX::ChannelId id);
  void ParseRecordEnvironment();  // Process mutex held.
  std::string StartClientRecordLocked(const std::vector<std::string>& targetPools, const std::string& recorderName);
  void OnForwardedAnswer(const HX::NodeId& node, Parameters& answer);
  RecordSession* ActiveSession() const;  // Process mutex held.

  RecordHost& host_;
  mutable std::mutex stateMutex_;  // Before the process record mutex, never after.
  std::unique_ptr<Recorder> recorder_;
  std::atomic<bool> hasRecorder_{false};
  std::atomic<bool> replay_{false};
  // Under the process record mutex:
  std::unique_ptr<RecordSession> clientSession_;
  bool environmentParsed_ = false;
  std::set<HX::NodeId> forwardedNodes_;
  bool tmpFolderRead_ = false;
  std::string tmpFolder_;
  /// Tells callbacks held by the kernel whether this state still exists.
  std::shared_ptr<Alive> alive_;
};

/// The record state of a node; defined by the runtime.
ZEM_INTERNAL NodeRecordState& RecordStateOf(Node& node);

}  // namespace ZEM
