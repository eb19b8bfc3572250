// The name of a command or function: its name and its version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ZEM {

/// Names a callable by its UTF-8 name and its version. Ordered by version first, then by the name's bytes, so all
/// callables of one version sit together in a table. A plain value: copy it freely between threads.
class CallableId {
 public:
  CallableId() = default;
  CallableId(std::string name, int32_t version) : name_(std::move(name)), version_(version) {}
  virtual ~CallableId() = default;
  CallableId(const CallableId&) = default;
  CallableId(CallableId&&) noexcept = default;
  CallableId& operator=(const CallableId&) = default;
  CallableId& operator=(CallableId&&) noexcept = default;

  const std::string& GetName() const { return name_; }
  int32_t GetVersion() const { return version_; }

  /// The printed form: the name, "_v" and the version in signed decimal ("echo_v2", "f_v-3").
  std::string GetFullName() const { return name_ + "_v" + std::to_string(version_); }

  bool operator<(const CallableId& other) const {
    if (version_ != other.version_) return version_ < other.version_;
    // std::string compares its bytes as unsigned char, the shorter prefix first.
    return std::string_view(name_) < std::string_view(other.name_);
  }
  bool operator==(const CallableId& other) const { return version_ == other.version_ && name_ == other.name_; }
  bool operator!=(const CallableId& other) const { return !(*this == other); }

 private:
  std::string name_;
  int32_t version_ = 0;
};

}  // namespace ZEM
