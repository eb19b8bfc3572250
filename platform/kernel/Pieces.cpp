#include "platform/kernel/Pieces.h"

#include <span>

#include "HX/Channel.h"
#include "HX/Interruption.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "HX/Results.h"
#include "platform/kernel/Access.h"
#include "platform/kernel/ClientExchange.h"
#include "platform/kernel/ExchangeEnd.h"
#include "platform/kernel/KeptBlock.h"
#include "platform/kernel/NodeCore.h"
#include "platform/kernel/Selection.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {
namespace {

// `first` then `rest`, as one binary.
Binary Joined(const Binary& first, std::span<const Binary> rest) {
  if (rest.empty()) return first;
  size_t size = first.GetSize();
  for (const Binary& piece : rest) size += piece.GetSize();
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  bytes.insert(bytes.end(), first.GetData(), first.GetData() + first.GetSize());
  for (const Binary& piece : rest) bytes.insert(bytes.end(), piece.GetData(), piece.GetData() + piece.GetSize());
  return Binary(std::move(bytes));
}

// The results of a sender and the exchange of its first send, in one block: the calling thread makes them and the
// compute thread usually lets them go, which gives the block back to the calling thread for its next call. The
// exchange goes first, then the results, as when the exchange held the only other copy of its results.
struct FirstExchange {
  FirstExchange(std::unique_ptr<Results> results, std::weak_ptr<LinkOwner> core)
      : holder(std::move(results), std::move(core)) {}
  ResultsHolder holder;
  ClientExchange exchange;
};

}  // namespace

uint64_t PayloadSize(const Frame& frame) {
  uint64_t size = frame.payload.GetSize();
  for (const Binary& piece : frame.payloadRest) size += piece.GetSize();
  return size;
}

void JoinPayload(Frame& frame) {
  if (frame.payloadRest.empty()) return;
  frame.payload = Joined(frame.payload, frame.payloadRest);
  frame.payloadRest.clear();
}

Binary Join(const Pieces& pieces) { return Joined(pieces.first, pieces.rest); }

PieceSender::PieceSender(std::unique_ptr<Results> results) {
  std::weak_ptr<LinkOwner> core;
  if (results) core = Access::Core(results->GetNode());
  auto both =
      std::allocate_shared<FirstExchange>(KeptBlockAllocator<FirstExchange>(), std::move(results), std::move(core));
  // The exchange does not own the results it lives beside (that would keep both for ever): whoever holds the
  // exchange holds them too.
  both->exchange.results = std::shared_ptr<ResultsHolder>(std::shared_ptr<void>(), &both->holder);
  holder_ = std::shared_ptr<ResultsHolder>(both, &both->holder);
  ClientExchange* exchange = &both->exchange;
  first_ = std::shared_ptr<ClientExchange>(std::move(both), exchange);
}
PieceSender::~PieceSender() = default;

SendTarget::SendTarget(const NodeId& target) : selection_(Access::State(target)->Current()) {}
SendTarget::~SendTarget() = default;

bool SendTarget::IsDisconnected() const { return !selection_ || selection_->GetStatus() == disconnected; }

long PieceSender::Send(const SendTarget& target, const Pieces& payload, Interruption* interruption) {
  const auto& selection = target.selection_;
  auto core = selection ? selection->Owner() : nullptr;
  if (!core) return E_FAIL;
  std::shared_ptr<ClientExchange> exchange = first_ ? std::move(first_) : std::make_shared<ClientExchange>();
  if (!exchange->results) exchange->results = holder_;
  if (interruption) exchange->interruption = Access::State(*interruption);
  return core->SendExchange(selection, std::move(exchange), payload.first, payload.rest);
}

long ExchangeEnd::AnswerInPieces(const Binary& payload, const std::vector<Binary>& rest) {
  return Answer(Joined(payload, rest), false);
}

long AnswerPieces(const Channel& channel, const Pieces& payload) {
  const auto& end = Access::End(channel);
  return end ? end->AnswerInPieces(payload.first, payload.rest) : E_FAIL;
}

long AnswerLastPieces(const Channel& channel, const Pieces& payload) {
  const auto& end = Access::End(channel);
  return end ? end->AnswerLastInPieces(payload.first, payload.rest) : E_FAIL;
}

}  // namespace HX::kernel
