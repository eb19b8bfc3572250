// HX::Criterion: which node of a pool a selection may take, and how long it may wait for one.
#pragma once

#include <string>

#include "HX/StringView.h"

namespace HX {

/// A plain value. By default any node of the pool will do, the selection does not wait, and it may queue (wait)
/// once it is given a timeout. A "hypervisor" is a machine.
class Criterion {
 public:
  enum class Hypervisor { Any, Prefer, Only, Not };

  Criterion() = default;

  /// Only the node whose settings carry this identifier.
  static Criterion Identifier(StringView identifier) {
    Criterion c;
    c.identifier_ = identifier.ToString();
    return c;
  }
  /// Waits up to `seconds` for a matching node to appear.
  static Criterion Timeout(double seconds) { return Criterion().WithTimeout(seconds); }
  /// Never waits for a node, whatever the timeout.
  static Criterion NoQueuing() { return Criterion().WithoutQueuing(); }
  /// A node on this machine when there is one, else any.
  static Criterion PreferMyHypervisor() { return WithHypervisor(Hypervisor::Prefer); }
  /// Only a node on this machine.
  static Criterion OnlyMyHypervisor() { return WithHypervisor(Hypervisor::Only); }
  /// Only a node on another machine.
  static Criterion NotMyHypervisor() { return WithHypervisor(Hypervisor::Not); }

  /// This criterion with a timeout in seconds; a negative one means none.
  Criterion WithTimeout(double seconds) const {
    Criterion c = *this;
    c.timeout_ = seconds;
    return c;
  }
  Criterion WithoutQueuing() const {
    Criterion c = *this;
    c.queuing_ = false;
    return c;
  }

  const std::string& GetIdentifier() const { return identifier_; }
  Hypervisor GetHypervisor() const { return hypervisor_; }
  /// Seconds, negative when there is no timeout.
  double GetTimeout() const { return timeout_; }
  bool HasTimeout() const { return timeout_ >= 0; }
  bool IsQueuing() const { return queuing_; }
  /// True when the selection may wait for a node to appear.
  bool MayWait() const { return queuing_ && timeout_ > 0; }

  bool operator==(const Criterion&) const = default;

 private:
  static Criterion WithHypervisor(Hypervisor h) {
    Criterion c;
    c.hypervisor_ = h;
    return c;
  }

  std::string identifier_;
  Hypervisor hypervisor_ = Hypervisor::Any;
  double timeout_ = -1;
  bool queuing_ = true;
};

}  // namespace HX
