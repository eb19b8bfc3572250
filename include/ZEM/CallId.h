// The identity of one call: which callable, which call guid, and the kernel link it came on.
#pragma once

#include <cstdint>
#include <string>

#include "HX/ChannelId.h"
#include "ZEM/CallableId.h"
#include "ZEM/Export.h"

namespace ZEM {

class Parameters;

/// One running call on a serving node: the guid chosen by the caller and the link it came on. Ordered by link
/// first, so all calls of one client sit together, in guid order.
class CallKey {
 public:
  CallKey() = default;
  CallKey(uint64_t guid, HX::ChannelId channel) : guid_(guid), channel_(channel) {}

  uint64_t GetGuid() const { return guid_; }
  HX::ChannelId GetChannelId() const { return channel_; }

  bool operator<(const CallKey& other) const {
    if (channel_ != other.channel_) return channel_ < other.channel_;
    return guid_ < other.guid_;
  }
  bool operator==(const CallKey& other) const { return guid_ == other.guid_ && channel_ == other.channel_; }

 private:
  uint64_t guid_ = 0;
  HX::ChannelId channel_;
};

/// A callable and one call of it. Every channel, command instance and call log line carries one.
class ZEM_API CallId : public CallableId {
 public:
  CallId() = default;
  CallId(std::string name, int32_t version, uint64_t guid, HX::ChannelId channel)
      : CallableId(std::move(name), version), key_(guid, channel) {}

  /// The identity of a received call: the name under `nameKey` ("name" in a function call, "command" in a command
  /// step or an answer), "version" and "guid". What is absent or of another type keeps its default.
  static CallId ReadFromParameters(const Parameters& message, const char* nameKey, HX::ChannelId channel);

  uint64_t GetGuid() const { return key_.GetGuid(); }
  const CallKey& GetKey() const { return key_; }
  /// "echo_v2 (guid: 17)".
  std::string ToString() const { return GetFullName() + " (guid: " + std::to_string(key_.GetGuid()) + ")"; }
  /// "<17>".
  std::string GuidToString() const { return "<" + std::to_string(key_.GetGuid()) + ">"; }

 private:
  CallKey key_;
};

}  // namespace ZEM
