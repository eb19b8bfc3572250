// Where the runtime hands calls, answers and timings to recording, replay and profiling. Until those are built
// every hook does nothing and costs one inline call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/ChannelId.h"
#include "HX/Context.h"
#include "HX/NodeId.h"
#include "ZEM/CallId.h"
#include "record/CallProfiler.h"

namespace ZEM {

class Node;
class Parameters;

/// A recorder bound to one requester.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual bool Start(HX::ChannelId requester, Parameters& answer) = 0;
  virtual bool Stop(Parameters& answer) = 0;
};

/// The recording and replay state of one node. Answer hooks take the binary by reference: in replay mode they may
/// rewrite it, and the rewritten answer is the one sent.
class NodeRecordState {
 public:
  explicit NodeRecordState(Node& node) : node_(node) {}

  bool ShouldRecord(const HX::Channel&) const { return replay_; }
  void SetReplayMode(bool on) { replay_ = replay_ || on; }
  bool IsReplayMode() const { return replay_; }

  void RecordFunctionCall(const std::string&, const std::string&, int, Parameters&, HX::ChannelId) {}
  void RecordCommandMessage(const std::string&, const std::string&, int, Parameters&, HX::ChannelId) {}
  void RecordFunctionSuccess(const std::string&, const std::string&, int, HX::Binary&, HX::ChannelId) {}
  void RecordFunctionProgress(const std::string&, const std::string&, int, HX::Binary&, HX::ChannelId) {}
  void RecordFunctionError(const std::string&, const std::string&, int, HX::Binary&, HX::ChannelId) {}
  void RecordCommandAnswer(const std::string&, const std::string&, int, HX::Binary&, HX::ChannelId) {}
  void RecordCommandError(const std::string&, const std::string&, int, HX::Binary&, HX::ChannelId) {}
  void RecordCommandEnd(const std::string&, const std::string&, int, HX::ChannelId) {}

  void OnRequesterDisconnected(HX::ChannelId) {}
  void OnNodeConnected(const HX::NodeId&) {}
  void ForwardRecordStart(const HX::NodeId&) {}

  Recorder* StartRecord(const HX::Channel&, const std::string&, const std::vector<std::string>&, std::string&) {
    return nullptr;
  }
  Recorder* GetRecorder(HX::ChannelId) { return nullptr; }
  bool StopRecord(HX::ChannelId) { return false; }

 private:
  [[maybe_unused]] Node& node_;
  bool replay_ = false;  // Set by a received "replay", never cleared. Compute thread only.
};

}  // namespace ZEM
