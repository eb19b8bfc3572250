// HX::Channel: one exchange, as its receiver sees it.
#pragma once

#include <compare>
#include <memory>

#include "HX/Binary.h"
#include "HX/ChannelId.h"
#include "HX/ChannelInfos.h"
#include "HX/Credentials.h"
#include "HX/Export.h"
#include "HX/Interruption.h"
#include "HX/NodeId.h"
#include "HX/Status.h"
#include "HX/StringView.h"

namespace HX {

namespace kernel {
class ExchangeEnd;
struct Access;
}  // namespace kernel

/// The receiving end of one exchange (one send), handed to `Node::OnBinary`. Copies share the exchange; it ends,
/// behind its answers, when the last copy goes or the link closes. Answers may be given any number of times, from
/// any thread, long after the handler returned; an answer leaves at once, even while the compute thread stays
/// busy, and is harmless (E_FAIL) once the peer, the node or the context is gone.
///
/// The channels that carry answers and events to the sender (in `Results::OnBinary` and the sender's
/// `Node::OnBinary`) cannot be answered; their `ToNodeId` is the sender's own selection.
class HX_API Channel {
 public:
  /// A null channel: no exchange; answers give E_FAIL.
  Channel();
  Channel(const Channel& other);
  Channel(Channel&& other) noexcept;
  Channel& operator=(const Channel& other);
  Channel& operator=(Channel&& other) noexcept;
  ~Channel();

  /// Sends `binary` back to the sender of the exchange. The kernel never reads the bytes.
  long AnswerBinary(const Binary& binary) const;
  /// Sends a text answer, which the sender's `Results::OnText` receives.
  long AnswerText(StringView text) const;

  /// The link's id on this side: the same for every exchange of one caller node.
  ChannelId GetId() const;
  /// What the caller stated when it selected this node; empty when nothing was stated.
  ChannelInfos GetInfos() const;
  /// The caller's credentials, read from its infos' "onBehalf" stream, else from its "cas" stream; E_FAIL when it
  /// stated none.
  long GetCredentials(Credentials& out) const;
  /// 1 while the link is open, 2 once it is closed (or for a null channel).
  Status GetStatus() const;

  /// True once the sender interrupted this exchange.
  bool IsInterrupted() const;
  /// A flag that turns true with this exchange's interruption: sends made on the exchange's behalf take it.
  Interruption GetChainedInterrupt() const;

  /// Closes the link to the sender (the sender's selections go to status 2). The text is published as an error
  /// on the sender's side. E_FAIL on a null channel or once the link is closed.
  long Reject(StringView text = {}) const;

  /// There is no sign-on service: always empty.
  std::unique_ptr<CASSession> RequestCASSessionBySecret() const;

  /// A selection of the other end: on the receiver of a send, a selection of its sender; on the sender's side
  /// (answers and events), the sender's own selection that the exchange went through.
  NodeId ToNodeId() const;

  /// Channels compare by exchange; null channels are equal and order first.
  bool operator==(const Channel& other) const;
  std::strong_ordering operator<=>(const Channel& other) const;

 private:
  friend struct kernel::Access;
  explicit Channel(std::shared_ptr<kernel::ExchangeEnd> end);

  std::shared_ptr<kernel::ExchangeEnd> end_;
};

}  // namespace HX
