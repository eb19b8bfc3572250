// HX::ChannelId: the name of one link, as one side of it sees it.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace HX {

/// Identifies a link within this process. Ids are unique in the process and never reused; the default id is
/// empty and names no link. A plain value.
class ChannelId {
 public:
  constexpr ChannelId() = default;
  constexpr explicit ChannelId(uint64_t value) : value_(value) {}

  constexpr uint64_t GetValue() const { return value_; }
  constexpr bool IsEmpty() const { return value_ == 0; }
  std::string ToString() const { return std::to_string(value_); }

  friend constexpr bool operator==(ChannelId, ChannelId) = default;
  friend constexpr std::strong_ordering operator<=>(ChannelId, ChannelId) = default;  // NOLINT(modernize-use-nullptr)

 private:
  uint64_t value_ = 0;
};

}  // namespace HX

template <>
struct std::hash<HX::ChannelId> {
  size_t operator()(HX::ChannelId id) const noexcept { return std::hash<uint64_t>()(id.GetValue()); }
};
