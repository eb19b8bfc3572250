// The profiler of a root object: per-call timings and sizes of every node, written as one JSON file at the end.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/Context.h"
#include "ZEM/CallId.h"
#include "ZEM/Export.h"

namespace ZEM {

/// Flags of a received message's sample.
enum ProfilerFlag : uint32_t {
  kProfilerCallSet = 1,
  kProfilerAnswer = 2,
  kProfilerWholeCall = 4,
  kProfilerStepMessage = 8,
  kProfilerWakeUp = 16,
  kProfilerClientGone = 32,
  kProfilerSent = 64,
};

/// Sample kinds. 1 to 9 are measured phases.
enum ProfilerKind : int {
  kProfileMessage = 0,
  kProfileCommandBegin = 1,
  kProfileCommandDo = 2,
  kProfileCommandEnd = 3,
  kProfileCommandCreation = 4,
  kProfileCommandDestruction = 5,
  kProfileCommandDisconnect = 6,
  kProfileFunctionCreation = 7,
  kProfileFunctionExecution = 8,
  kProfileFunctionDeletion = 9,
  kProfileBeginAnswer = 10,
  kProfileDoAnswer = 11,
  kProfileEndAnswer = 12,
  kProfileSuccessAnswer = 13,
  kProfileProgressAnswer = 14,
  kProfileErrorAnswer = 15,
  kProfileUnstream = 16,
  kProfileEvent = 17,
};

/// One sample of the profiler.
struct ProfilerSample {
  std::string name;
  uint64_t guid = 0;
  uint32_t kind = 0;
  double seconds = 0;  // From the profiler's start (kinds 0, 10-15, 17), else a duration.
  uint64_t parameterSize = 0;
  uint64_t sentSize = 0;
  uint32_t step = 0;
  uint32_t flags = 0;
  double timestamp = 0;  // When the sample was made.
};

/// Shared by every node of a root object. Samples stay in memory; the file holds "[" from the start and is
/// completed when the profiler is destroyed.
class ZEM_INTERNAL CallProfiler {
 public:
  CallProfiler(const HX::Context& context, std::string path);
  ~CallProfiler();
  CallProfiler(const CallProfiler&) = delete;
  CallProfiler& operator=(const CallProfiler&) = delete;

  /// Step 0 begin, 1 do, 2 end; `position` is the channel's position among the command's steps.
  void AddCommandAnswer(const std::string& name, uint32_t step, uint64_t guid, const HX::Binary& answer,
                        uint32_t position);
  /// `kind` is one of kProfileSuccessAnswer, kProfileProgressAnswer and kProfileErrorAnswer.
  void AddFunctionAnswer(const std::string& name, ProfilerKind kind, uint64_t guid, const HX::Binary& answer,
                         uint32_t step);
  void AddEvent(const std::string& name, const HX::Binary& event);
  /// The kernel's report that `binary` went out as `sentSize` bytes.
  void OnBinarySent(const HX::Binary& binary, uint64_t sentSize);

  const std::string& GetPath() const { return path_; }

  // For the scopes.
  double Now() const;
  size_t AddMessage(uint64_t parameterSize, uint64_t sentSize);
  void NameMessage(size_t index, const CallId& call, bool wholeCall);
  void EndMessage(size_t index, uint32_t scopeFlags);
  void AddPhase(const CallId& call, uint32_t kind, double elapsed);

 private:
  struct Pending {
    ProfilerSample sample;
    HX::Binary binary;
  };
  void AddPending(ProfilerSample sample, const HX::Binary& binary);
  void WriteProfile();

  const HX::Context& context_;
  const std::string path_;
  const double startTime_;
  uint64_t hookId_ = 0;
  std::mutex pendingLock_;      // Before samplesLock_, never after.
  std::list<Pending> pending_;  // guarded by pendingLock_
  std::mutex samplesLock_;
  std::vector<ProfilerSample> samples_;  // guarded by samplesLock_
  uint64_t entriesWritten_ = 0;          // guarded by samplesLock_
};

/// One received binary, from its arrival until its handling returns. Without a profiler it does nothing.
class ZEM_INTERNAL ProfilerMessageScope {
 public:
  ProfilerMessageScope(CallProfiler* profiler, const HX::Binary& message, const HX::Channel* channel = nullptr)
      : profiler_(profiler) {
    if (profiler_) Begin(message, channel);
  }
  ~ProfilerMessageScope() {
    if (profiler_) profiler_->EndMessage(index_, flags_);
  }
  ProfilerMessageScope(const ProfilerMessageScope&) = delete;
  ProfilerMessageScope& operator=(const ProfilerMessageScope&) = delete;

  void SetCall(const CallId& call, bool wholeCall) {
    if (!profiler_) return;
    flags_ = kProfilerCallSet;
    profiler_->NameMessage(index_, call, wholeCall);
  }
  void SetFlags(uint32_t flags) { flags_ = flags; }

 private:
  void Begin(const HX::Binary& message, const HX::Channel* channel);

  CallProfiler* profiler_;
  uint32_t flags_ = 0;
  size_t index_ = 0;
};

/// One phase of a call, from construction to destruction. Without a profiler it reads no clock.
class ProfilerScope {
 public:
  ProfilerScope(CallProfiler* profiler, const CallId& call, int kind)
      : profiler_(profiler), call_(call), kind_(static_cast<uint32_t>(kind)), start_(profiler ? profiler->Now() : 0) {}
  ~ProfilerScope() {
    if (profiler_) profiler_->AddPhase(call_, kind_, profiler_->Now() - start_);
  }
  ProfilerScope(const ProfilerScope&) = delete;
  ProfilerScope& operator=(const ProfilerScope&) = delete;

 private:
  CallProfiler* profiler_;
  const CallId& call_;
  uint32_t kind_;
  double start_;
};

}  // namespace ZEM
