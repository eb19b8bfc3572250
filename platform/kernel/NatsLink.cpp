#include "platform/kernel/NatsLink.h"

#include <cstring>

namespace HX::kernel::nats {
namespace {

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

void PutHeader(std::vector<uint8_t>& out, const Header& header) {
  out.push_back(kMagic);
  out.push_back(static_cast<uint8_t>(header.kind));
  out.push_back(header.role);
  out.push_back(static_cast<uint8_t>(header.openerKey.size()));
  out.insert(out.end(), header.openerKey.begin(), header.openerKey.end());
  Put64(out, header.link);
  Put64(out, header.seq);
}

size_t ReadHeader(const uint8_t* data, size_t size, Header& header) {
  if (size < 4 || data[0] != kMagic || data[1] < 1 || data[1] > 6 || data[2] > 1) return 0;
  size_t keySize = data[3];
  if (size < 4 + keySize + 16) return 0;
  header.kind = static_cast<Kind>(data[1]);
  header.role = data[2];
  header.openerKey.assign(reinterpret_cast<const char*>(data + 4), keySize);
  header.link = Get64(data + 4 + keySize);
  header.seq = Get64(data + 12 + keySize);
  return 4 + keySize + 16;
}

template <class Fill>
bool Link::PublishFilledLocked(Kind kind, size_t size, Fill&& fill) {
  auto core = core_.lock();
  if (!core) return false;
  std::vector<uint8_t> message;
  message.reserve(64 + size);
  PutHeader(message, {kind, opener_ ? kByOpener : kByServer, openerKey_, number_, ++sentSeq_});
  fill(message);
  lastSent_ = Clock::now();
  if (kind == Kind::Data && core->Loses(sentSeq_, size)) return true;
  if (core->Publish(peerInbox_, message.data(), message.size())) return true;
  --sentSeq_;  // not sent: the same number goes with the next try, so the peer sees no gap
  return false;
}

bool Link::PublishLocked(Kind kind, const uint8_t* body, size_t size) {
  return PublishFilledLocked(kind, size,
                             [&](std::vector<uint8_t>& message) { message.insert(message.end(), body, body + size); });
}

void Link::CopyQueuedLocked(std::vector<uint8_t>& out, size_t n) const {
  size_t skip = frontSent_;
  for (const wire::Coded& frame : queue_) {
    frame.ForEachPiece([&](const uint8_t* data, size_t size) {
      if (n == 0) return;
      if (skip >= size) {
        skip -= size;
        return;
      }
      const size_t take = std::min(size - skip, n);
      out.insert(out.end(), data + skip, data + skip + take);
      n -= take;
      skip = 0;
    });
    if (n == 0) return;
  }
}

void Link::ReleaseQueuedLocked(size_t n) {
  unsent_ -= n;
  while (n > 0) {
    wire::Coded& front = queue_.front();
    const size_t rest = front.Size() - frontSent_;
    if (n < rest) {
      frontSent_ += n;
      return;
    }
    n -= rest;
    held_ -= front.Held();
    queue_.pop_front();
    frontSent_ = 0;
  }
}

std::deque<wire::Coded> Link::TakeQueueLocked() {
  std::deque<wire::Coded> taken;
  taken.swap(queue_);
  frontSent_ = 0;
  unsent_ = 0;
  held_ = 0;
  return taken;
}

void Link::PumpLocked() {
  if (!open_ || byeSent_) return;
  auto core = core_.lock();
  const uint64_t chunk = core ? core->MaxChunk() : 0;
  while (unsent_ > 0 && sentBytes_ - creditedBytes_ < window_ && chunk > 0) {
    const uint64_t room = window_ - (sentBytes_ - creditedBytes_);
    const auto n = static_cast<size_t>(std::min({unsent_, chunk, room}));
    if (!PublishFilledLocked(Kind::Data, n, [&](std::vector<uint8_t>& message) { CopyQueuedLocked(message, n); })) {
      // The connection is going: its loss ends every link.
      return;
    }
    ReleaseQueuedLocked(n);
    sentBytes_ += n;
  }
  if (unsent_ == 0 && closed_ && !byeSent_) {
    byeSent_ = true;
    PublishLocked(Kind::Bye, reinterpret_cast<const uint8_t*>(byeReason_.data()), byeReason_.size());
  }
}

bool Link::Send(Frame&& frame) {
  // Coded before the lock is taken: under it, the frame only joins the queue, and no byte is copied.
  wire::Coded coded;
  const bool fits = wire::Code(static_cast<uint8_t>(frame.kind), frame, coded);
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  // A frame the peer would refuse, or one past what a peer that does not keep up may cost: the link is lost instead,
  // and what waits for it is freed, once the lock is let go.
  if (!fits || held_ + coded.Held() > maxQueued_) {
    auto dropped = TakeQueueLocked();
    CloseLocked(lock, "", true);
    return false;
  }
  held_ += coded.Held();
  unsent_ += coded.Size();
  queue_.push_back(std::move(coded));
  PumpLocked();
  return true;
}

void Link::CloseLocked(std::unique_lock<std::mutex>& lock, const std::string& reason, bool tellPeer) {
  closed_ = true;
  std::deque<wire::Coded> dropped;
  if (!tellPeer) {
    byeSent_ = true;
    dropped = TakeQueueLocked();
  } else {
    byeReason_ = reason;
    if (!open_) byeSent_ = true;  // not accepted yet: the peer's silence check ends its side
    PumpLocked();
  }
  lock.unlock();
  End(reason);
}

bool Link::PastWindowLocked(size_t size) const {
  // What the peer may send is bounded by the credit that left here, which it may not have heard of yet: a peer that
  // keeps to what it heard never passes it. A message's worth of slack lets a peer whose window is set a little
  // larger go on.
  auto core = core_.lock();
  const uint64_t slack = core ? core->MaxChunk() : 0;
  const uint64_t unread = consumed_ - credited_ + size;
  return unread > window_ && unread - window_ > slack;
}

void Link::BreakLocked(std::unique_lock<std::mutex>& lock, const std::string& error, bool dropQueued) {
  auto core = core_.lock();
  const bool told = ended_;
  // What was queued for a peer that broke the window's rules does not wait for credit from it: the farewell leaves
  // at once. It is freed once the lock is let go.
  std::deque<wire::Coded> dropped;
  if (dropQueued) dropped = TakeQueueLocked();
  CloseLocked(lock, "", true);
  if (core && !told) core->Report(error);
}

void Link::Close(const std::string& reason) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    End(reason);
    return;
  }
  CloseLocked(lock, reason, true);
}

void Link::SendVerdict(bool accepted) {
  std::lock_guard lock(mutex_);
  uint8_t verdict = accepted ? 1 : 0;
  PublishLocked(Kind::Ack, &verdict, 1);
  if (!accepted) {
    closed_ = true;
    byeSent_ = true;
    return;
  }
  open_ = true;
  PumpLocked();
}

void Link::Receive(const Header& header, const uint8_t* body, size_t size) {
  const uint64_t readAgains = readAgains_.load();
  const bool creditHeld = header.kind == Kind::Data && CreditHeld();
  std::unique_lock lock(mutex_);
  lastHeard_ = Clock::now();
  if (header.seq != heardSeq_ + 1) {
    BreakLocked(lock,
                "A message from <" + peerName_ + "> was lost on the way through the NATS server: the link is closed",
                false);
    return;
  }
  heardSeq_ = header.seq;
  switch (header.kind) {
    case Kind::Ack:
      if (!opener_) break;
      if (size == 1 && body[0] == 1) {
        open_ = true;
        PumpLocked();
      } else {
        closed_ = true;
        byeSent_ = true;
        lock.unlock();
        End("");
      }
      break;
    case Kind::Data: {
      if (PastWindowLocked(size)) {
        BreakLocked(
            lock, "The link to <" + peerName_ + "> through the NATS server got more data than its window: it is closed",
            true);
        return;
      }
      consumed_ += size;
      bool ended = ended_;
      if (consumed_ - credited_ >= window_ / 4 && !(creditHeld && readAgains == readAgains_.load())) CreditLocked();
      lock.unlock();
      if (!ended) ReadData(body, size);
      break;
    }
    case Kind::Credit:
      if (size == 8) {
        // The peer cannot have read more than was sent to it: a credit past that is refused, never counted (the
        // count of bytes on their way would wrap).
        const uint64_t credited = Get64(body);
        if (credited > sentBytes_) {
          BreakLocked(
              lock,
              "The link to <" + peerName_ + "> through the NATS server got credit for more than it sent: it is closed",
              true);
          return;
        }
        creditedBytes_ = std::max(creditedBytes_, credited);
      }
      PumpLocked();
      break;
    case Kind::Beat:
      break;
    case Kind::Bye: {
      std::string reason(reinterpret_cast<const char*>(body), size);
      closed_ = true;
      byeSent_ = true;
      auto dropped = TakeQueueLocked();
      lock.unlock();
      End(reason);
      break;
    }
    case Kind::Hello:
      break;
  }
}

void Link::CreditLocked() {
  credited_ = consumed_;
  std::vector<uint8_t> credit;
  Put64(credit, consumed_);
  PublishLocked(Kind::Credit, credit.data(), credit.size());
}

void Link::ReadData(const uint8_t* body, size_t size) {
  reader_.Put(body, size);
  uint8_t kind = 0;
  Frame frame(FrameKind::Open);
  int got;
  while ((got = reader_.Next(kind, frame)) == 1) {
    if (!wire::IsStreamKind(kind)) {
      got = -1;
      break;
    }
    frame.kind = static_cast<FrameKind>(kind);
    if (!sinkEnd_.Deliver(std::move(frame))) break;
    frame = Frame(FrameKind::Open);
  }
  if (got < 0) {
    std::unique_lock lock(mutex_);
    if (!closed_) CloseLocked(lock, "", true);
  }
}

bool Link::Tick(Clock::time_point now, std::chrono::milliseconds heartbeat, std::chrono::milliseconds silence) {
  const uint64_t readAgains = readAgains_.load();
  const bool creditHeld = CreditHeld();
  std::unique_lock lock(mutex_);
  if (byeSent_ && ended_) return false;
  if (now - lastHeard_ > silence) {
    bool told = ended_;
    closed_ = true;
    byeSent_ = true;
    auto dropped = TakeQueueLocked();
    lock.unlock();
    End("");
    if (auto core = core_.lock(); core && !told) {
      core->Report("The link to <" + peerName_ + "> through the NATS server fell silent: it is closed");
    }
    return false;
  }
  PumpLocked();
  // What was read since the last credit is returned at each visit too, so that a sender whose window is smaller than
  // ours (whose bytes never reach a quarter of ours) still goes on.
  if (open_ && !byeSent_ && consumed_ > credited_ && !(creditHeld && readAgains == readAgains_.load())) CreditLocked();
  if (open_ && !byeSent_ && now - lastSent_ >= heartbeat) PublishLocked(Kind::Beat, nullptr, 0);
  return true;
}

}  // namespace HX::kernel::nats
