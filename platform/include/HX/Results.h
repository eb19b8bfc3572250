// HX::Results: the receiver of the answers of a multiplexed send.
#pragma once

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/Export.h"
#include "HX/StringView.h"

namespace HX {

class Node;

/// Receives the answers of the sends of one `Multiplexer`. The kernel owns it once it is handed over: it calls it
/// for each answer and destroys it exactly once, when the exchanges are over (ended, link closed, send refused or
/// the node stopping), always on the compute thread of the sending node, never on the stack of a send.
class HX_API Results {
 public:
  /// Results of sends made by `node`.
  explicit Results(Node& node);
  Results(const Results&) = delete;
  Results& operator=(const Results&) = delete;
  virtual ~Results();

  /// One binary answer. The default refuses it with E_NOTIMPL.
  virtual long OnBinary(const Binary& binary, Channel& channel);
  /// One text answer. The default refuses it with E_NOTIMPL.
  virtual long OnText(const StringView& text, Channel& channel);
  /// The outcome of the exchanges once over; S_OK by default. The kernel does not call it.
  virtual long Join();

  Node& GetNode() const { return node_; }

 private:
  Node& node_;
};

}  // namespace HX
