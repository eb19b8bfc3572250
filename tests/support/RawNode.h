// A bare kernel node that keeps every binary it receives, for tests that speak to the library at the level of bytes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/Node.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "tests/support/Bytes.h"

namespace test_support {

/// A bare kernel node of pool `pool` that keeps each binary it receives with its channel; a test answers through the
/// channel or only reads what came.
class RawNode : public HX::CallbackNode {
 public:
  explicit RawNode(const char* pool) : HX::CallbackNode(pool) {}

  struct Received {
    HX::Binary binary;
    HX::Channel channel;
  };

  long OnStarted() override {
    started.Signal();
    return S_OK;
  }
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
    std::lock_guard lock(mutex_);
    received_.push_back({binary, channel});
    changed_.notify_all();
    return S_OK;
  }

  /// The first binary that holds `part` (bytes), within the deadline; none gives an empty binary.
  Received WaitFor(const std::string& part) {
    std::unique_lock lock(mutex_);
    Received found;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      auto it = std::find_if(received_.begin(), received_.end(),
                             [&](const Received& r) { return r.binary.ToString().find(part) != std::string::npos; });
      if (it == received_.end()) return false;
      found = *it;
      return true;
    });
    return found;
  }
  /// True once a binary holding `part` arrived, within the deadline.
  bool Saw(const std::string& part) { return !WaitFor(part).binary.IsEmpty(); }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

  HX::Semaphore started;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;  // guarded by mutex_
};

}  // namespace test_support
