// The state shared by the copies of one HX::Context.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "HX/PrivateServices.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

class ContextImpl {
 public:
  ContextImpl();
  explicit ContextImpl(std::shared_ptr<Transport> transport, const LinkLimits& links = {});
  ~ContextImpl();
  ContextImpl(const ContextImpl&) = delete;
  ContextImpl& operator=(const ContextImpl&) = delete;

  void PublishError(StringView domain, StringView text) const;
  void Monitor(StringView node, StringView line, long rc) const;
  void Usage(UsageKind kind, StringView node, StringView callable) const;

  void SetErrorSink(ErrorSink sink);
  void SetMonitorSink(MonitorSink sink);
  void SetUsageSink(UsageSink sink);
  std::atomic<bool> monitorEnabled{false};
  std::atomic<bool> usageEnabled{false};

  uint64_t AddSentHook(SentBinaryHook hook);
  void RemoveSentHook(uint64_t id);
  /// Runs the sent-binary hooks; one atomic test when there are none.
  void BinarySent(const Binary& binary, uint64_t size) const {
    if (HasSentHooks()) RunSentHooks(binary, size);
  }
  bool HasSentHooks() const { return hookCount_.load(std::memory_order_acquire) != 0; }

  const std::string& Hypervisor() const { return hypervisor_; }
  Transport& GetTransport() const { return *transport_; }
  /// What a caller may cost the links that this context's nodes serve.
  const LinkLimits& Links() const { return links_; }

 private:
  void RunSentHooks(const Binary& binary, uint64_t size) const;

  mutable std::mutex sinksMutex_;
  ErrorSink errorSink_;      // guarded by sinksMutex_
  MonitorSink monitorSink_;  // guarded by sinksMutex_
  UsageSink usageSink_;      // guarded by sinksMutex_

  // Hooks run under a shared lock, so that withdrawing one (an exclusive lock) waits for the runs under way.
  mutable std::shared_mutex hooksMutex_;
  std::vector<std::pair<uint64_t, SentBinaryHook>> hooks_;  // guarded by hooksMutex_
  uint64_t lastHook_ = 0;                                   // guarded by hooksMutex_
  std::atomic<size_t> hookCount_{0};

  std::string hypervisor_;
  std::shared_ptr<Transport> transport_;
  const LinkLimits links_;
  uint64_t transportErrors_ = 0;  // the transport's listener that publishes its errors here
};

}  // namespace HX::kernel
