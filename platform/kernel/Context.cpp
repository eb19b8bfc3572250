// HX::Context and HX::PrivateServices.
#include <unistd.h>

#include <cstdio>

#include "HX/Channel.h"
#include "HX/Node.h"
#include "HX/Result.h"
#include "HX/System.h"
#include "platform/kernel/Access.h"
#include "platform/kernel/ContextImpl.h"
#include "platform/kernel/NodeCore.h"
#include "platform/kernel/SocketTransport.h"

namespace HX {
namespace kernel {
namespace {

// Used for both constructors' `hypervisor_`; a machine name that cannot be read becomes
// "localhost" instead of an error.
std::string MachineName() {
  if (isEnvSet("HX_HYPERVISOR")) return getEnv("HX_HYPERVISOR");
  char name[256] = {};
  // The last byte of the zeroed buffer is kept out of the call, so a name cut at 255 characters
  // still ends in a null.
  if (gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

}  // namespace

ContextImpl::ContextImpl() : hypervisor_(MachineName()) {
  std::string error;
  transport_ = DefaultTransport(error);
  // No caller can have set a sink while the constructor runs, so this text goes to standard error.
  if (!error.empty()) PublishError("Halvex", error);
  transportErrors_ = transport_->ListenErrors([this](const std::string& text) { PublishError("Halvex", text); });
}

ContextImpl::ContextImpl(std::shared_ptr<Transport> transport, const LinkLimits& links)
    : hypervisor_(MachineName()), transport_(std::move(transport)), links_(links) {
  transportErrors_ = transport_->ListenErrors([this](const std::string& text) { PublishError("Halvex", text); });
}

// The listener holds a bare `this` and the transport is shared, so it may outlive this object: the
// listener is withdrawn while the sinks and their mutex still exist.
ContextImpl::~ContextImpl() { transport_->StopListening(transportErrors_); }

void ContextImpl::PublishError(StringView domain, StringView text) const {
  ErrorSink sink;
  {
    // The sink is copied under the lock and called after it, so that a sink may publish or replace
    // a sink itself without a deadlock. A call under way may therefore still run a sink that was
    // just replaced.
    std::lock_guard lock(sinksMutex_);
    sink = errorSink_;
  }
  if (sink) {
    sink(domain, text);
    return;
  }
  // A `StringView` carries its own length, so the precision bounds the print; `%.*s` takes it as
  // an int.
  std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(domain.Size()), domain.Data(), static_cast<int>(text.Size()),
               text.Data());
}

// Without a sink the line is dropped, with no fallback to standard error. `monitorEnabled` is not
// looked at here: the caller tests it.
void ContextImpl::Monitor(StringView node, StringView line, long rc) const {
  MonitorSink sink;
  {
    std::lock_guard lock(sinksMutex_);
    sink = monitorSink_;
  }
  if (sink) sink(node, line, rc);
}

void ContextImpl::Usage(UsageKind kind, StringView node, StringView callable) const {
  UsageSink sink;
  {
    std::lock_guard lock(sinksMutex_);
    sink = usageSink_;
  }
  if (sink) sink(kind, node, callable);
}

void ContextImpl::SetErrorSink(ErrorSink sink) {
  std::lock_guard lock(sinksMutex_);
  errorSink_ = std::move(sink);
}

void ContextImpl::SetMonitorSink(MonitorSink sink) {
  std::lock_guard lock(sinksMutex_);
  monitorSink_ = std::move(sink);
}

void ContextImpl::SetUsageSink(UsageSink sink) {
  std::lock_guard lock(sinksMutex_);
  usageSink_ = std::move(sink);
}

uint64_t ContextImpl::AddSentHook(SentBinaryHook hook) {
  std::unique_lock lock(hooksMutex_);
  // Numbers start at 1 and are not reused: with hooks 1 and 2, withdrawing 1 and adding another
  // gives 3.
  hooks_.emplace_back(++lastHook_, std::move(hook));
  hookCount_.store(hooks_.size(), std::memory_order_release);
  return lastHook_;
}

void ContextImpl::RemoveSentHook(uint64_t id) {
  // Declared before the lock, hence destroyed after it: what the hook captured is released with
  // the mutex free.
  SentBinaryHook released;
  std::unique_lock lock(hooksMutex_);
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->first == id) {
      released = std::move(it->second);
      hooks_.erase(it);
      break;
    }
  }
  hookCount_.store(hooks_.size(), std::memory_order_release);
}

void ContextImpl::RunSentHooks(const Binary& binary, uint64_t size) const {
  // Several threads may run the same hook at once. A hook must not add or withdraw hooks: that
  // needs this mutex exclusively, while its own thread holds it shared.
  std::shared_lock lock(hooksMutex_);
  for (auto& [id, hook] : hooks_) hook(binary, size);
}

}  // namespace kernel

Context::Context() : impl_(std::make_shared<kernel::ContextImpl>()) {}
Context::Context(std::shared_ptr<kernel::ContextImpl> impl) : impl_(std::move(impl)) {}

void Context::SetErrorSink(ErrorSink sink) { impl_->SetErrorSink(std::move(sink)); }
void Context::EnableMonitor(bool enabled) { impl_->monitorEnabled = enabled; }
bool Context::IsMonitorEnabled() const { return impl_->monitorEnabled; }
void Context::SetMonitorSink(MonitorSink sink) { impl_->SetMonitorSink(std::move(sink)); }
void Context::EnableUsage(bool enabled) { impl_->usageEnabled = enabled; }
bool Context::IsUsageEnabled() const { return impl_->usageEnabled; }
void Context::SetUsageSink(UsageSink sink) { impl_->SetUsageSink(std::move(sink)); }
const std::string& Context::GetHypervisor() const { return impl_->Hypervisor(); }

namespace {

// The context a node reports to: its launcher's, or none before the launch.
kernel::ContextImpl* ContextOf(const Node& node) { return kernel::Access::Core(node)->Context(); }

}  // namespace

long PrivateServices::PublishError(const Context& context, StringView text, StringView domain) {
  // The order turns round here, text first outside and domain first inside; both are `StringView`,
  // so the compiler would not notice a swap.
  kernel::Access::Impl(context)->PublishError(domain, text);
  return S_OK;
}

long PrivateServices::PublishError(const Node& node, StringView text, StringView domain) {
  if (auto* context = ContextOf(node)) {
    context->PublishError(domain, text);
  } else {
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(domain.Size()), domain.Data(), static_cast<int>(text.Size()),
                 text.Data());
  }
  return S_OK;
}

bool PrivateServices::IsMonitorEnabled(const Node& node) {
  auto* context = ContextOf(node);
  return context && context->monitorEnabled;
}

// `rc` is handed to the sink as data; the result is S_OK even when the line is dropped, before the
// launch or with monitoring off.
long PrivateServices::Monitor(const Node& node, StringView line, long rc) {
  auto* context = ContextOf(node);
  if (context && context->monitorEnabled) context->Monitor(node.GetName(), line, rc);
  return S_OK;
}

bool PrivateServices::IsUsageEnabled(const Node& node) {
  auto* context = ContextOf(node);
  return context && context->usageEnabled;
}

long PrivateServices::DeclareUsage(const Node& node, StringView callable) {
  auto* context = ContextOf(node);
  if (context && context->usageEnabled) context->Usage(UsageKind::Declared, node.GetName(), callable);
  return S_OK;
}

long PrivateServices::AddUsage(const Node& node, StringView callable) {
  auto* context = ContextOf(node);
  if (context && context->usageEnabled) context->Usage(UsageKind::Called, node.GetName(), callable);
  return S_OK;
}

uint64_t PrivateServices::OnBinarySent(const Context& context, SentBinaryHook hook) {
  return kernel::Access::Impl(context)->AddSentHook(std::move(hook));
}

// Numbers are counted per context, so `hookId` must come from this same one: the first hook of
// each context is 1.
void PrivateServices::WithdrawOnBinarySent(const Context& context, uint64_t hookId) {
  kernel::Access::Impl(context)->RemoveSentHook(hookId);
}

}  // namespace HX
