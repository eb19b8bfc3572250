// HX::Signaler and HX::SignalerData: a results object that wakes a waiter once its exchanges are over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "HX/Export.h"
#include "HX/Results.h"

namespace HX {

/// A one-shot event shared between a `Signaler` and whoever waits for it.
class HX_API SignalerData {
 public:
  SignalerData() = default;
  SignalerData(const SignalerData&) = delete;
  SignalerData& operator=(const SignalerData&) = delete;

  void Signal();
  bool IsSignaled() const;
  /// Returns once signalled.
  void Wait();
  /// Waits at most `milliseconds`; true when signalled.
  bool TimedWait(uint32_t milliseconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable signalled_;
  bool signaled_ = false;  // guarded by mutex_
};

/// A results object that hands each answer to its node's binary callback (`Node::OnBinary`) and signals its data
/// when it is destroyed, that is once the multiplexed exchanges are over.
class HX_API Signaler : public Results {
 public:
  Signaler(Node& node, std::shared_ptr<SignalerData> data);
  ~Signaler() override;

  long OnBinary(const Binary& binary, Channel& channel) override;
  long OnText(const StringView& text, Channel& channel) override;

  const std::shared_ptr<SignalerData>& GetData() const { return data_; }

 private:
  std::shared_ptr<SignalerData> data_;
};

}  // namespace HX
