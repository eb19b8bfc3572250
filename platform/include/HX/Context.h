// HX::Context: the kernel's shared settings and sinks for a group of nodes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "HX/Export.h"
#include "HX/StringView.h"

namespace HX {

namespace kernel {
class ContextImpl;
struct Access;
}  // namespace kernel

/// Receives a published error: its domain (the module that raised it) and its text.
using ErrorSink = std::function<void(StringView domain, StringView text)>;
/// Receives a monitoring line of a node: the node's name, the line and the result code it reports.
using MonitorSink = std::function<void(StringView node, StringView line, long rc)>;

/// What a usage report says: a callable that a node offers, or one call of it.
enum class UsageKind { Declared, Called };
/// Receives usage reports: the kind, the node's name and the callable's name.
using UsageSink = std::function<void(UsageKind kind, StringView node, StringView callable)>;

/// A cheap shared handle: copies share the same settings. Making one starts no thread and opens nothing. Nodes
/// launched by a `NodesLauncher` on a context report there; all contexts of one process reach each other's nodes.
/// Every member is safe on any thread.
class HX_API Context {
 public:
  /// A new context: errors go to standard error, monitoring and usage are off.
  Context();

  /// Where published errors go; an empty sink restores standard error.
  void SetErrorSink(ErrorSink sink);

  /// Monitoring: off by default. Lines go to the sink, or are dropped without one.
  void EnableMonitor(bool enabled);
  bool IsMonitorEnabled() const;
  void SetMonitorSink(MonitorSink sink);

  /// Usage statistics: off by default. Reports go to the sink, or are dropped without one.
  void EnableUsage(bool enabled);
  bool IsUsageEnabled() const;
  void SetUsageSink(UsageSink sink);

  /// The machine's name as nodes of this context announce it: `HX_HYPERVISOR` when set at the context's making,
  /// else the host name.
  const std::string& GetHypervisor() const;

  /// Two handles on the same context.
  bool operator==(const Context& other) const { return impl_ == other.impl_; }

 private:
  friend struct kernel::Access;
  explicit Context(std::shared_ptr<kernel::ContextImpl> impl);

  std::shared_ptr<kernel::ContextImpl> impl_;
};

}  // namespace HX
