// HX::Multiplexer: sends whose answers all go to one Results object.
#pragma once

#include <memory>

#include "HX/Binary.h"
#include "HX/Export.h"
#include "HX/Interruption.h"
#include "HX/NodeId.h"
#include "HX/Results.h"

namespace HX {

namespace kernel {
class ResultsHolder;
}

/// Owns a `Results` and sends exchanges whose answers go to it. The results object is destroyed exactly once, on
/// the sending node's compute thread, after this multiplexer is gone and every exchange it sent has ended; a
/// multiplexer that sent nothing has it destroyed the same way. Usually a local: build, send, let go.
class HX_API Multiplexer {
 public:
  explicit Multiplexer(std::unique_ptr<Results> results);
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;
  ~Multiplexer();

  /// Sends one exchange through `target`'s selection. A failure (target gone, node stopped) is returned; the
  /// results object still ends the same way.
  long SendBinary(const NodeId& target, const Binary& binary);
  /// The same, with an interruption that the receiver can observe.
  long SendBinaryWithInterrupt(const NodeId& target, const Binary& binary, Interruption& interruption);

 private:
  std::shared_ptr<kernel::ResultsHolder> holder_;
};

}  // namespace HX
