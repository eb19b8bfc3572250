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

/// The profiler of a root object: present only when ZEM_PROFILING names a profile file.
class CallProfiler {
 public:
  CallProfiler(const HX::Context&, std::string path) : path_(std::move(path)) {}
  void AddEvent(const std::string&, const HX::Binary&) {}
  void AddCommandAnswer(const std::string&, uint32_t, uint64_t, const HX::Binary&, uint32_t) {}
  void AddFunctionAnswer(const std::string&, uint32_t, uint64_t, const HX::Binary&, uint32_t) {}
  const std::string& GetPath() const { return path_; }

 private:
  std::string path_;
};

/// Flags of a received message's sample.
enum ProfilerFlag : uint32_t { kProfilerAnswer = 2, kProfilerWakeUp = 16, kProfilerClientGone = 32 };

/// Kinds of measured phases.
enum ProfilerKind : int { kProfileFunctionCreation = 7, kProfileFunctionExecution = 8, kProfileFunctionDeletion = 9 };

/// One received binary, from its arrival until its handling returns.
class ProfilerMessageScope {
 public:
  ProfilerMessageScope(CallProfiler* profiler, const HX::Binary&) : profiler_(profiler) {}
  void SetCall(const CallId&, bool) {}
  void SetFlags(uint32_t) {}

 private:
  [[maybe_unused]] CallProfiler* profiler_;
};

/// One phase of a call, from construction to destruction.
class ProfilerScope {
 public:
  ProfilerScope(CallProfiler* profiler, const CallId&, int) : profiler_(profiler) {}

 private:
  [[maybe_unused]] CallProfiler* profiler_;
};

}  // namespace ZEM
