// HX::Interruption: a shared flag that asks the receiver of an exchange to give up.
#pragma once

#include <memory>

#include "HX/Export.h"

namespace HX {

namespace kernel {
class InterruptionState;
struct Access;
}  // namespace kernel

/// A flag shared by its copies. `Interrupt` may come from any thread, before or after the exchanges that carry it
/// are sent; it calls nothing inline and cancels nothing: the receivers of those exchanges see
/// `Channel::IsInterrupted` turn true, even while their compute threads are busy, and decide what to do.
class HX_API Interruption {
 public:
  /// A new flag, not set.
  Interruption();

  /// Sets the flag, for good.
  void Interrupt();
  bool IsInterrupted() const;

  /// A new flag that is set when this one is (and may also be set on its own).
  Interruption Chain() const;

 private:
  friend struct kernel::Access;
  explicit Interruption(std::shared_ptr<kernel::InterruptionState> state);

  std::shared_ptr<kernel::InterruptionState> state_;
};

}  // namespace HX
