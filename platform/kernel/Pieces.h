// Payloads in pieces: a message whose large values are shared with their owners, not copied into one buffer. A
// transport across processes writes the pieces one after the other; one within the process joins them, once.
// The runtime's message writers reach the kernel here.
#pragma once

#include <memory>
#include <vector>

#include "HX/Binary.h"
#include "HX/Export.h"

namespace HX {
class Channel;
class Interruption;
class NodeId;
class Results;
}  // namespace HX

namespace HX::kernel {

class ResultsHolder;
class Selection;
struct ClientExchange;

/// The bytes of a payload, in order: `first`, then each of `rest`. Each piece is immutable and kept alive by the
/// frame that carries it; a payload of one piece has no rest and costs what one binary costs.
struct Pieces {
  Binary first;
  std::vector<Binary> rest;
};

/// The pieces as one binary: `first` itself when there is no rest, else one copy of them all.
HX_API Binary Join(const Pieces& pieces);

/// The selection that a node id stands for, read once: a caller that looks at its target before it sends reads the
/// id's state once for both.
class HX_API SendTarget {
 public:
  explicit SendTarget(const NodeId& target);
  SendTarget(const SendTarget&) = delete;
  SendTarget& operator=(const SendTarget&) = delete;
  ~SendTarget();

  /// What `NodeId::GetStatus() == disconnected` told when it was read.
  bool IsDisconnected() const;

 private:
  friend class PieceSender;
  std::shared_ptr<Selection> selection_;
};

/// A `Multiplexer` whose sends give their payload in pieces; the same contract otherwise.
class HX_API PieceSender {
 public:
  explicit PieceSender(std::unique_ptr<Results> results);
  PieceSender(const PieceSender&) = delete;
  PieceSender& operator=(const PieceSender&) = delete;
  ~PieceSender();

  /// `Multiplexer::SendBinary`, or `SendBinaryWithInterrupt` when `interruption` is not null, to the selection
  /// that `target` read.
  long Send(const SendTarget& target, const Pieces& payload, Interruption* interruption);

 private:
  std::shared_ptr<ResultsHolder> holder_;
  std::shared_ptr<ClientExchange> first_;  // made with the results, for the first send
};

/// `Channel::AnswerBinary` with the answer in pieces.
HX_API long AnswerPieces(const Channel& channel, const Pieces& payload);

/// The same for an answer that is the exchange's last: the exchange ends with it, without waiting for the last copy
/// of the channel to go, and the end leaves with the answer (in one write across processes). Later answers on the
/// channel give E_FAIL.
HX_API long AnswerLastPieces(const Channel& channel, const Pieces& payload);

}  // namespace HX::kernel
