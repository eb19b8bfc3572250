// What a running command and its plug-in factory need of the node that serves it. The node runtime implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace HX {
class Channel;
class ChannelId;
class Node;
}  // namespace HX

namespace ZEM {

class CallId;
class CallKey;
class Channel;
class DeclarativeCommandDefinition;
class Node;

/// The step of a command that a channel answers.
enum class CommandStep : uint32_t { Begin = 0, Do = 1, End = 2 };

/// One profiler sample, taken from construction to destruction.
class ProfileSample {
 public:
  virtual ~ProfileSample() = default;
};

/// Profiler sample kinds of a command's life.
enum class CommandSampleKind : uint32_t { Begin = 1, Do = 2, End = 3, Creation = 4, Destruction = 5, Disconnect = 6 };

class CommandHost {
 public:
  /// The host of `node`'s commands: the node itself, as the node runtime implements it.
  static CommandHost& Of(Node& node);

  virtual ~CommandHost() = default;

  /// The channel of one step. It checks answers against the step's answer signature and runs `onReleased` with its
  /// kernel channel when its last handle goes, on whatever thread drops it.
  virtual Channel OpenCommandChannel(HX::Channel& channel, const CallId& call, CommandStep step, uint32_t position,
                                     DeclarativeCommandDefinition& definition,
                                     std::function<void(HX::Channel&)> onReleased) = 0;
  /// Answers `text` on a step channel as a system error, as that channel's one error answer.
  virtual void FailCommandChannel(Channel& channel, const std::string& text) = 0;
  /// Logs `text` and answers it to the caller as an error of object type "ZEMSystemError". Returns E_FAIL.
  virtual long AnswerCommandSystemError(const std::string& pool, const std::string& text, HX::Channel& channel,
                                        const CallId& call) = 0;
  /// Hands the finished call to the node's compute thread. Callable from any thread.
  virtual void NotifyCommandFinished(const CallKey& key) = 0;
  /// Logs on the node.
  virtual void LogError(const std::string& text) = 0;
  /// The serving kernel node; null when there is none.
  virtual HX::Node* GetKernelNode() const = 0;
  /// The data that the pool library of `pool` made for the serving node's pool definition, or null.
  virtual void* GetPoolData(const std::string& pool) const = 0;
  /// The serving node's pool name, empty when it has no kernel node.
  virtual std::string GetServingPoolName() = 0;
  /// Counts one served do step in the kernel's usage statistics, when usage is enabled.
  virtual void AddUsage(const std::string& fullName) = 0;

  /// A profiler sample of `kind` for this call, or null when nothing profiles.
  virtual std::unique_ptr<ProfileSample> StartSample(const CallId&, CommandSampleKind) { return nullptr; }
  /// Whether a recorder watches `channel`, and the end of a recorded command.
  virtual bool ShouldRecord(const HX::Channel&) { return false; }
  virtual void RecordCommandEnd(const std::string& /*pool*/, const std::string& /*name*/, int /*version*/,
                                const HX::ChannelId& /*channel*/) {}
};

}  // namespace ZEM
