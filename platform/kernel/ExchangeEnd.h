// The behind of HX::Channel: one end of an exchange, as the node's callbacks see it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "HX/Channel.h"
#include "HX/NodeId.h"
#include "platform/kernel/InterruptionState.h"
#include "platform/kernel/Serial.h"

namespace HX::kernel {

/// The behind of `HX::Channel`.
class ExchangeEnd {
 public:
  ExchangeEnd() : serial_(NextSerial()) {}
  virtual ~ExchangeEnd() = default;
  virtual long Answer(const Binary& payload, bool text) = 0;
  /// A binary answer given in pieces (see Pieces.h); an end that cannot carry them sends them joined.
  virtual long AnswerInPieces(const Binary& payload, const std::vector<Binary>& rest);
  /// The last answer, in pieces: the exchange ends with it (one write for both where the stream allows), and later
  /// answers give E_FAIL. An end that cannot end early only answers.
  virtual long AnswerLastInPieces(const Binary& payload, const std::vector<Binary>& rest) {
    return AnswerInPieces(payload, rest);
  }
  virtual ChannelId Id() const = 0;
  virtual ChannelInfos Infos() const = 0;
  virtual Status LinkStatus() const = 0;
  virtual std::shared_ptr<InterruptionState> Interruption() const = 0;
  virtual long Reject(StringView text) = 0;
  virtual NodeId ToNodeId() = 0;
  virtual uint64_t ReceptionSize() const { return 0; }
  /// The receiver asked whether the exchange was interrupted, and it was not yet: what would tell it must come.
  virtual void AwaitsInterruption() {}
  uint64_t Serial() const { return serial_; }

 private:
  uint64_t serial_;
};

}  // namespace HX::kernel
