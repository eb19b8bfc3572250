#include "platform/kernel/SocketConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/BriefMutex.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/NodeAddressText.h"
#include "platform/kernel/SinkEnd.h"
#include "platform/kernel/SocketIo.h"

namespace HX::kernel::sockets {

bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == getuid();
}

namespace {

// One stream: a connection with a frame reader and a write queue. Its sink is called by one thread at a time: the
// reading thread, or, once the connection was handed over, whichever thread its node's poller reads it on.
class Connection final : public Stream, public PolledStream, public std::enable_shared_from_this<Connection> {
 public:
  Connection(UniqueFd fd, const SocketLimits& limits)
      : socket_(Io::Get().Context()),
        fd_(fd.Get()),
        stall_(Io::Get().Context()),
        answerLimit_(Io::Get().Context()),
        limits_(limits),
        reader_(limits.maxFrame) {
    // Best effort: without it, a large frame only leaves in more writes, each waiting for the peer to read.
    if (limits.sendBuffer > 0) ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &limits.sendBuffer, sizeof(int));
    // A socket the loop cannot take stays closed: every read and write of the connection then fails, and it ends.
    asio::error_code error;
    socket_.assign(asio::local::stream_protocol(), fd.Get(), error);
    if (!error) fd.Release();
  }

  ~Connection() override {
    if (polledFd_) poller_->Remove(polledFd_.Get());
  }

  /// Starts a server's end: the caller's hello must be its first frame, within the handshake limit.
  void Serve(HelloHandler onHello) {
    Io::Get().Post([self = shared_from_this(), onHello = std::move(onHello)]() mutable {
      self->onHello_ = std::move(onHello);
      self->LimitTheAnswer();
      self->Read();
    });
  }

  /// Starts a caller's end: `hello` leaves first, and the server's answer must be the first frame back, within the
  /// handshake limit; nothing waits for it here. A socket whose server had no room to take it yet (`later` holds
  /// the server's address) is connected from the reading thread, and what is sent meanwhile queues behind the hello.
  void Call(std::shared_ptr<FrameSink> sink, wire::Coded hello, std::optional<sockaddr_un> later) {
    calling_ = true;  // before any other thread knows of the connection
    if (sink) sink->ReadAgainBelow(ReadAgainMark(limits_.maxUnhandled));
    sinkEnd_.Attach(std::move(sink));
    {
      std::unique_lock lock(mutex_);
      queued_ += hello.Held();
      pending_.push_back(std::move(hello));
      writing_ = true;
      connecting_ = later.has_value();
      if (!connecting_) WriteQueued(std::move(lock));
    }
    const auto deadline = std::chrono::steady_clock::now() + limits_.handshake;
    Io::Get().Post([self = shared_from_this(), later, deadline] {
      self->awaitingAck_ = true;
      if (later) {
        self->ConnectLater(*later, deadline);
      } else {
        self->LimitTheAnswer();
        self->Read();
      }
    });
  }

  bool Send(Frame&& frame) override {
    // Coded before the lock is taken: under it, the frame only joins the queue, and no byte is copied.
    wire::Coded coded[1];
    bool fits;
    if (PayloadSize(frame) < wire::kPayloadApart) {
      coded[0].head = SpareHead(4 + wire::kFixedBody + frame.text.size() + PayloadSize(frame));
      fits = wire::Append(coded[0].head, static_cast<uint8_t>(frame.kind), frame, limits_.maxFrame);
    } else {
      fits = wire::Code(static_cast<uint8_t>(frame.kind), frame, coded[0], limits_.maxFrame);
    }
    return Queue(coded, fits);
  }

  bool SendPair(Frame&& first, Frame&& second) override {
    // Two small frames (an answer and the end of its exchange) share one buffer: one piece of the write, the bytes
    // the same.
    if (PayloadSize(first) < wire::kPayloadApart && PayloadSize(second) < wire::kPayloadApart) {
      wire::Coded coded[1];
      coded[0].head = SpareHead(2 * (4 + wire::kFixedBody) + first.text.size() + second.text.size() +
                                PayloadSize(first) + PayloadSize(second));
      const bool fits = wire::Append(coded[0].head, static_cast<uint8_t>(first.kind), first, limits_.maxFrame) &&
                        wire::Append(coded[0].head, static_cast<uint8_t>(second.kind), second, limits_.maxFrame);
      return Queue(coded, fits);
    }
    wire::Coded coded[2];
    const bool fits = wire::Code(static_cast<uint8_t>(first.kind), first, coded[0], limits_.maxFrame) &&
                      wire::Code(static_cast<uint8_t>(second.kind), second, coded[1], limits_.maxFrame);
    return Queue(coded, fits);
  }

  void Close(const std::string& reason) override {
    Frame bye(FrameKind::End);
    bye.text = reason;
    wire::Coded coded;
    wire::Code(wire::kBye, bye, coded);
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queued_ += coded.Held();
    pending_.push_back(std::move(coded));
    if (!writing_) {
      writing_ = true;
      WriteQueued(std::move(lock));
    } else {
      lock.unlock();
    }
    End(reason);  // at once, like a pipe within the process: the sink hears of it before this returns
    Io::Get().Post([self = shared_from_this()] { self->ShutIfDone(); });
  }

  uint64_t WireSize(const Binary& payload) const override { return wire::CodedSize(payload); }

  void ReadAgain() override { Resume(false); }
  void ReadAwaited() override { Resume(true); }

 private:
  // Queues frames coded by the sender (`fits`: each within the frame limit) and writes them, or leaves the write
  // to the reading thread; they leave together, in one write when the socket takes them.
  template <size_t N>
  bool Queue(wire::Coded (&coded)[N], bool fits) {
    uint64_t held = 0;
    for (auto& frame : coded) held += frame.Held();
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    if (!fits || queued_ + held > limits_.maxQueued) {
      // A frame too large for the peer, or a peer that stopped reading: the link is lost, and what waits for it is
      // freed, outside the lock. The write under way, if any, ends the socket once it is through; to a peer that
      // stopped reading it is given up at once, by its writer.
      closed_ = true;
      cutOff_ = fits;
      auto dropped = TakePendingLocked();
      lock.unlock();
      dropped.clear();
      Io::Get().Post([self = shared_from_this(), cutOff = fits] {
        self->End("");
        asio::error_code ignored;
        if (cutOff) self->Later().cancel(ignored);  // a write waiting for the peer gives up now
        self->ShutIfDone();
      });
      return false;
    }
    queued_ += held;
    for (auto& frame : coded) pending_.push_back(std::move(frame));
    const MoreToSend::Saying saying = MoreToSend::Now();
    if (writing_) {
      // It leaves with the write under way, or right after it. The last task of a backlog takes back a write left
      // to the reading thread and not begun yet: what the backlog's tasks sent leaves now, together.
      if (!handedOff_ || saying.more || !saying.said) return true;
      handedOff_ = false;
      WriteQueued(std::move(lock));
      return true;
    }
    writing_ = true;
    const auto now = std::chrono::steady_clock::now();
    const bool burst = !saying.said && now - lastDirect_ < kBurst;
    if ((saying.more || burst) && !Io::Get().OnThread()) {
      // The sender has more to send right behind: the reading thread writes it, and what the sender queues
      // meanwhile joins that write, while the sender goes on.
      handedOff_ = true;
      lock.unlock();
      Io::Get().PostWrite([self = shared_from_this()] { self->TakeBack(); });
      return true;
    }
    lastDirect_ = now;
    WriteQueued(std::move(lock));
    return true;
  }

  // An empty buffer for small frames of about `size` bytes: one that a written frame left, else a new one. A
  // sender's thread codes and the writing thread lets go: kept here, a buffer goes back to its sender without the
  // allocator, whose pools would pass it between the two threads at a cost to both. Neither side ever waits for the
  // other here: a sender that finds the spares taken makes a buffer, as it would without them.
  std::vector<uint8_t> SpareHead(size_t size) {
    std::vector<uint8_t> head;
    if (std::unique_lock lock(spareMutex_, std::try_to_lock); lock && !spareHeads_.empty()) {
      head = std::move(spareHeads_.back());
      spareHeads_.pop_back();
    }
    head.reserve(size);
    return head;
  }

  // The writer's buffers of small frames written whole go back to the spares, unless a sender is taking one: they
  // then wait for the writer's next call. Called without the lock, by the holder of `writing_`.
  void KeepWrittenHeads() {
    if (written_.empty()) return;
    std::unique_lock lock(spareMutex_, std::try_to_lock);
    if (!lock) return;
    for (auto& head : written_) {
      if (spareHeads_.size() >= kSpareHeads) break;
      spareHeads_.push_back(std::move(head));
    }
    lock.unlock();
    written_.clear();  // what did not fit goes
  }

  enum class Wrote { All, Blocked, Failed };

  // The room for records that a queue keeps for the next frames once its own are through.
  static constexpr size_t kKeptFrames = 64;

  // Writes `inflight_` from where it stands while the socket takes it, as many frames at a time as one call can
  // carry; frames written whole are let go at once, and the room of their records once they all are. Called without
  // the lock, by the holder of `writing_`; `released` counts the bytes let go, `progressed` tells whether any byte
  // was taken.
  Wrote WriteSome(uint64_t& released, bool& progressed) {
    constexpr size_t kMaxPieces = IOV_MAX;
    iovec pieces[kMaxPieces];
    while (sent_ < inflight_.size()) {
      size_t count = 0;
      size_t skip = sentBytes_;
      auto add = [&](const uint8_t* data, size_t size) {
        if (skip >= size) {
          skip -= size;
          return;
        }
        pieces[count++] = {const_cast<uint8_t*>(data + skip), size - skip};
        skip = 0;
      };
      // A frame that does not fit whole goes on in the next call, from where this one stopped.
      for (size_t i = sent_; i < inflight_.size() && count < kMaxPieces; ++i) {
        inflight_[i].ForEachPiece([&](const uint8_t* data, size_t size) {
          if (count < kMaxPieces) add(data, size);
        });
      }
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = count;
      ssize_t n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Wrote::Blocked;
      if (n <= 0) return Wrote::Failed;
      progressed = true;
      for (auto left = static_cast<size_t>(n); left > 0;) {
        wire::Coded& frame = inflight_[sent_];
        size_t rest = frame.Size() - sentBytes_;
        if (left < rest) {
          sentBytes_ += left;
          break;
        }
        left -= rest;
        // Its share of the room for records stays counted until that room goes: the frames queued behind a
        // backlog being written cannot take it too.
        released += frame.Held() - wire::Coded::RecordShare();
        if (frame.head.capacity() <= kSpareHeadBytes && written_.size() < kSpareHeads) {
          frame.head.clear();
          written_.push_back(std::move(frame.head));
        }
        frame = wire::Coded();
        ++sent_;
        sentBytes_ = 0;
      }
    }
    released += inflight_.size() * wire::Coded::RecordShare();
    if (inflight_.capacity() > kKeptFrames) {
      std::vector<wire::Coded>().swap(inflight_);
    } else {
      inflight_.clear();
    }
    sent_ = 0;
    return Wrote::All;
  }

  // A write left to the reading thread begins, on whichever thread comes first to it.
  void TakeBack() {
    std::unique_lock lock(mutex_);
    if (!handedOff_) return;
    handedOff_ = false;
    WriteQueued(std::move(lock));
  }

  // The one write step: writes `inflight_`, then what queued behind it, in as few writes as the socket takes. Called
  // by the holder of `writing_`, on any thread, with the lock, which it lets go while bytes are written and gives
  // up before it returns. Once the socket takes no more, the reading thread goes on when it is writable again.
  // `progressed`: bytes were taken since the stall limit was last set.
  void WriteQueued(std::unique_lock<BriefMutex> lock, bool progressed = false) {
    const bool onReadingThread = Io::Get().OnThread();
    for (bool first = true; !cutOff_ && !(inflight_.empty() && pending_.empty()); first = false) {
      if (!first && onReadingThread) {
        // What queued during the write goes in the thread's next turn, in one write with what queues until then:
        // the reading thread meanwhile serves the other connections. The socket took the whole write, so there is
        // no need to ask it whether it takes more (that would cost a change of the loop's watch, and a wake-up).
        const bool waited = writingLater_;
        writingLater_ = false;  // bytes went: a stall limit set before no longer holds
        ++laterRound_;
        lock.unlock();
        if (waited) stall_.cancel();
        Io::Get().Post([self = shared_from_this()] { self->WhenWritable({}); });
        return;
      }
      if (inflight_.empty()) inflight_.swap(pending_);
      lock.unlock();
      uint64_t released = 0;
      const Wrote wrote = WriteSome(released, progressed);
      KeepWrittenHeads();
      lock.lock();
      Released(released);
      if (wrote == Wrote::Failed) break;
      if (wrote == Wrote::Blocked && !cutOff_) {
        lock.unlock();
        if (onReadingThread) {
          WaitWritable(progressed);
        } else {
          Io::Get().Post([self = shared_from_this()] { self->WaitWritable(true); });
        }
        return;
      }
    }
    if (cutOff_ || !(inflight_.empty() && pending_.empty())) return Failed(std::move(inflight_));
    writing_ = false;
    writingLater_ = false;
    TrimLocked();
    const bool closed = closed_;
    lock.unlock();
    if (!onReadingThread) {
      if (closed) Io::Get().Post([self = shared_from_this()] { self->ShutIfDone(); });
      return;
    }
    laterWriter_.reset();
    stall_.cancel();
    if (closed) ShutIfDone();
  }

  // On the reading thread: waits until the socket takes bytes again, then writes on. A peer that takes no byte for a
  // while has stopped reading, and loses its link.
  void WaitWritable(bool progressed) {
    uint64_t round = 0;
    {
      std::lock_guard lock(mutex_);
      if (cutOff_) return Failed(std::move(inflight_));
      progressed = progressed || !writingLater_;  // the limit runs from the first wait
      if (progressed) {
        round = ++laterRound_;
        writingLater_ = true;
      }
    }
    if (progressed) {
      stall_.expires_after(limits_.stalled);
      stall_.async_wait([weak = weak_from_this(), round](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self) return;
        std::lock_guard lock(self->mutex_);
        if (self->writingLater_ && self->laterRound_ == round) self->Failed();
      });
    }
    Later().async_wait(asio::socket_base::wait_write,
                       [self = shared_from_this()](const asio::error_code& error) { self->WhenWritable(error); });
  }

  // On the reading thread: the socket takes bytes again, or the thread's turn came for what queued behind a write.
  void WhenWritable(const asio::error_code& error) {
    std::unique_lock lock(mutex_);
    if (error || !writing_ || cutOff_) {
      if (writing_) return Failed(std::move(inflight_));
      // The write was given up (stalled): what is left of it is freed, outside the lock.
      writingLater_ = false;
      auto dropped = std::move(inflight_);
      lock.unlock();
      return;
    }
    WriteQueued(std::move(lock));
  }

  // Frames of `bytes` were written: a connection that was not read while they waited is read again. The lock is
  // held.
  void Released(uint64_t bytes) {
    queued_ -= bytes;
    if (readPaused_ && !inboundHeld_ && !HeldForPeerLocked()) {
      readPaused_ = false;
      Io::Get().Post([self = shared_from_this()] { self->Read(); });
    }
  }

  // The sink tells the stream to read again; `awaited`: also while the peer leaves too much unread, the sink
  // awaiting what comes behind it.
  void Resume(bool awaited) {
    std::lock_guard lock(mutex_);
    ++readAgains_;
    inboundHeld_ = false;
    if (readPaused_ && (awaited || !HeldForPeerLocked())) {
      readPaused_ = false;
      Io::Get().Post([self = shared_from_this()] { self->Read(); });
    }
  }

  enum class Reading { On, HeldForPeer, HeldForNode };

  // Whether the connection is not read while the peer leaves too much of what is queued for it unread. Only a
  // server's end holds so: a caller's end that did too would wait for a server that holds for the same reason, each
  // with the other's answers or calls unread, for ever. A caller's end reads on, and its node's own hold bounds
  // what it keeps of the server's frames. The lock is held.
  bool HeldForPeerLocked() const { return !calling_ && queued_ > limits_.readPausedAbove; }

  // On the reading thread, after frames were handed on: reading pauses while the peer leaves too much of what is
  // queued for it unread (unless the sink awaits an interruption, which comes behind what the peer sent), and while
  // its node has too much of what it sent left to handle.
  Reading KeepReading() {
    // Read first: a `ReadAgain` or `ReadAwaited` that comes after the sink was asked is seen below, and keeps the
    // reading on.
    const uint64_t readAgains = readAgains_.load();
    uint64_t unhandled = 0;
    bool awaits = false;
    sinkEnd_.WithSink([&](FrameSink* sink) {
      if (!sink) return;
      unhandled = sink->Unhandled();
      awaits = sink->Awaits();
    });
    std::lock_guard lock(mutex_);
    if (ended_) return Reading::On;
    const bool toldSince = readAgains != readAgains_.load();
    inboundHeld_ = !peerGone_ && unhandled > limits_.maxUnhandled && !toldSince;
    const bool outboundHeld = HeldForPeerLocked() && !awaits && !toldSince;
    if (!inboundHeld_ && !outboundHeld) return Reading::On;
    readPaused_ = true;
    return outboundHeld ? Reading::HeldForPeer : Reading::HeldForNode;
  }

  // Nothing is being written: queues that many frames grew are let go, smaller ones are kept for the next frames.
  // The lock is held.
  void TrimLocked() {
    if (inflight_.capacity() > kKeptFrames) std::vector<wire::Coded>().swap(inflight_);
    if (pending_.capacity() > kKeptFrames) std::vector<wire::Coded>().swap(pending_);
  }

  // The frames queued behind the write under way, taken out to be freed once the lock is let go. The lock is held.
  std::vector<wire::Coded> TakePendingLocked() {
    std::vector<wire::Coded> taken;
    taken.swap(pending_);
    for (auto& frame : taken) queued_ -= frame.Held();
    return taken;
  }

  // A write failed or stalled: the lock is held. Nothing more is written; the stream ends, and what was queued is
  // freed once the lock is let go, with what the writer gives of the write under way (`unsent`).
  void Failed(std::vector<wire::Coded> unsent = {}) {
    closed_ = true;
    writing_ = false;
    writingLater_ = false;
    Io::Get().Post([self = shared_from_this(), dropped = TakePendingLocked(), unsent = std::move(unsent)] {
      self->End("");
      self->ShutIfDone();
    });
  }

  // On the reading thread: a connection whose first frame (the hello or its answer) does not come in time is
  // closed.
  void LimitTheAnswer() {
    answerLimit_.expires_after(limits_.handshake);
    answerLimit_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
      auto self = weak.lock();
      if (error || !self || (!self->awaitingAck_ && !self->onHello_)) return;
      self->GiveUp();
    });
  }

  // On the reading thread: tries the connection again while the server's queue is full, until the deadline.
  void ConnectLater(const sockaddr_un& address, std::chrono::steady_clock::time_point deadline) {
    if (Ended()) return GiveUp();
    int fd = fd_;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 || errno == EISCONN) {
      if (!PeerIsThisUser(fd)) return GiveUp();
      {
        std::unique_lock lock(mutex_);
        connecting_ = false;
        WriteQueued(std::move(lock));  // `writing_` is held: the hello leaves first
      }
      LimitTheAnswer();
      Read();
      return;
    }
    if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) return GiveUp();
    answerLimit_.expires_after(std::chrono::milliseconds(2));
    answerLimit_.async_wait([self = shared_from_this(), address, deadline](const asio::error_code& error) {
      if (error) return;
      self->ConnectLater(address, deadline);
    });
  }

  // On the reading thread: the connection could not be made or answered. Nothing more is written; the stream ends.
  void GiveUp() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (connecting_) {
        connecting_ = false;
        writing_ = false;
        TakePendingLocked();
      }
    }
    Stop("");
  }

  // On the reading thread: the socket closes once the stream ended and nothing is left to write.
  void ShutIfDone() {
    {
      std::lock_guard lock(mutex_);
      if (!ended_ || writing_) return;
    }
    if (handedOver_) {
      Io::Get().Post([self = shared_from_this()] { self->ClosePolled(); });
      return;
    }
    hangUpWatch_.reset();
    asio::error_code ignored;
    socket_.close(ignored);
  }

  // On the reading thread: once the stream reaches a node's links, its reading goes to that node's poller, which
  // reads it on the node's compute thread while that is idle. A write that waits for the socket keeps it here for
  // now. The socket leaves the event loop, so that a frame wakes only the thread that reads it.
  bool HandOver() {
    auto poller =
        sinkEnd_.WithSink([](FrameSink* sink) { return sink ? sink->Poller() : std::shared_ptr<LinkPoller>(); });
    if (!poller) return false;
    {
      std::lock_guard lock(mutex_);
      if (writingLater_ || ended_) return false;
    }
    asio::error_code error;
    int fd = socket_.release(error);
    if (error || fd < 0) return false;
    {
      std::lock_guard reading(readMutex_);
      polledFd_.Reset(fd);
      poller_ = poller;
    }
    handedOver_ = true;
    // Bytes already waiting are read as soon as it looks: the poller's descriptors are level-triggered.
    if (poller->Add(fd, weak_from_this())) return true;
    Io::Get().Post([self = shared_from_this()] {
      self->End("");
      self->ShutIfDone();
    });
    return true;
  }

  // Any thread, one reader at a time: one read of what the socket holds, whose whole frames it hands on. One read
  // a turn, as on the reading thread: a peer that keeps sending keeps no thread from its other work. A brief read
  // takes as many small frames as are handed on in a moment, or a large payload's share.
  void ReadReady(bool brief) override {
    std::lock_guard reading(readMutex_);
    if (!polledFd_ || readStopped_) return;
    if (watchingHangUp_) {
      // Held for the node, and watched for the peer's going only. A peer that went sends nothing more: what it sent
      // before is read, whatever the node holds, and then its close.
      pollfd hangUp{polledFd_.Get(), POLLRDHUP, 0};
      if (::poll(&hangUp, 1, 0) <= 0 || !(hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
      {
        std::lock_guard lock(mutex_);
        peerGone_ = true;
        inboundHeld_ = false;
        readPaused_ = HeldForPeerLocked();
      }
      watchingHangUp_ = false;
      poller_->Watch(polledFd_.Get(), true);
    }
    constexpr size_t kBriefSmall = 8 << 10;
    constexpr size_t kBriefPayload = 1 << 20;
    const size_t missing = reader_.Missing();
    auto space = reader_.Space(!brief                           ? std::clamp<size_t>(missing, 64 << 10, 4 << 20)
                               : missing >= wire::kPayloadApart ? std::min(missing, kBriefPayload)
                                                                : kBriefSmall);
    ssize_t n;
    do {
      n = ::recv(polledFd_.Get(), space.data(), space.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      reader_.Filled(static_cast<size_t>(n));
      if (!Deliver()) {
        // the stream ended: nothing more is read
      } else {
        switch (KeepReading()) {
          case Reading::On:
            return;  // the rest, if any, is read on the poller's next look
          case Reading::HeldForPeer:
            poller_->Remove(polledFd_.Get());  // paused: `Read` gives it back to the poller
            return;
          case Reading::HeldForNode:
            // Paused, but a peer that goes meanwhile is still noticed: `Read` watches its bytes again.
            watchingHangUp_ = poller_->Watch(polledFd_.Get(), false);
            if (!watchingHangUp_) poller_->Remove(polledFd_.Get());
            return;
        }
      }
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      End("");
      ShutIfDone();
    }
    // Nothing more is read: the descriptor leaves the poller at once, and closes once the writing is through.
    readStopped_ = true;
    poller_->Remove(polledFd_.Get());
  }

  // On the reading thread, once the stream ended and nothing is left to write.
  void ClosePolled() {
    laterWriter_.reset();
    std::lock_guard reading(readMutex_);
    if (!polledFd_) return;
    poller_->Remove(polledFd_.Get());
    polledFd_.Reset();
  }

  // On the reading thread: the socket that a write that waits goes through. Once the socket was handed over, it is
  // one of its own on the same connection, kept only while the write waits.
  asio::local::stream_protocol::socket& Later() {
    if (!handedOver_) return socket_;
    if (!laterWriter_) {
      laterWriter_.emplace(Io::Get().Context());
      UniqueFd copy(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
      asio::error_code error;
      laterWriter_->assign(asio::local::stream_protocol(), copy.Get(), error);
      if (!error) copy.Release();
    }
    return *laterWriter_;
  }

  void Read() {
    hangUpWatch_.reset();  // read again: the peer's going shows as the end of its bytes
    if (handedOver_) {     // reading paused: the poller takes the socket again
      std::lock_guard reading(readMutex_);
      if (!polledFd_ || readStopped_) return;
      if (watchingHangUp_) {
        watchingHangUp_ = false;
        poller_->Watch(polledFd_.Get(), true);
      } else {
        poller_->Add(polledFd_.Get(), weak_from_this());
      }
      return;
    }
    if (!awaitingAck_ && !onHello_ && HandOver()) return;
    auto space = reader_.Space(std::clamp<size_t>(reader_.Missing(), 64 * 1024, 4 * 1024 * 1024));
    socket_.async_read_some(asio::buffer(space.data(), space.size()),
                            [self = shared_from_this()](const asio::error_code& error, size_t count) {
                              if (error) {
                                self->End("");
                                self->ShutIfDone();
                                return;
                              }
                              self->reader_.Filled(count);
                              if (!self->Deliver()) return;
                              switch (self->KeepReading()) {
                                case Reading::On:
                                  return self->Read();
                                case Reading::HeldForPeer:
                                  return;  // `Released` reads again
                                case Reading::HeldForNode:
                                  return self->WatchHangUp();  // `ReadAgain` reads again
                              }
                            });
  }

  // On the reading thread: held for its node before a poller took the socket (or when none will), and watched for
  // the peer's going only, as a poller does. The watch has a descriptor of its own, so that the bytes waiting on the
  // socket do not wake it (only what changes does: a close, or more bytes), and a write that waits for the socket
  // goes on meanwhile.
  void WatchHangUp() {
    if (!hangUpWatch_) {
      hangUpWatch_.emplace(Io::Get().Context());
      UniqueFd copy(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
      asio::error_code error;
      hangUpWatch_->assign(asio::local::stream_protocol(), copy.Get(), error);
      if (error) {
        // Not watched, so not held: read on, as for a peer that went.
        hangUpWatch_.reset();
        return PeerWent();
      }
      copy.Release();
    }
    hangUpWatch_->async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const asio::error_code& error) {
      if (!error && self->hangUpWatch_) self->WatchHangUp();
    });
    // A going before the wait began would wake nothing: it is looked for now, with the wait under way.
    pollfd hangUp{fd_, POLLRDHUP, 0};
    if (::poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR))) PeerWent();
  }

  // On the reading thread: the peer of a connection held for its node went. It sends nothing more: what it sent
  // before is read, whatever the node holds, and then its close.
  void PeerWent() {
    hangUpWatch_.reset();
    bool resume;
    {
      std::lock_guard lock(mutex_);
      peerGone_ = true;
      inboundHeld_ = false;
      // Read again here unless a `ReadAgain` already did, or the peer still leaves too much unread (`Released`
      // reads again then).
      resume = readPaused_ && !HeldForPeerLocked();
      if (resume) readPaused_ = false;
    }
    if (resume) Read();
  }

  // Hands the whole frames read so far to the sink; false once the stream ended.
  bool Deliver() {
    uint8_t kind = 0;
    Frame frame(FrameKind::Open);
    int got = reader_.Next(kind, frame);
    // The next frame, once one was handed on: true while it is one for the sink.
    const auto nextForSink = [&](Frame& next) {
      got = reader_.Next(kind, next);
      if (got != 1 || !wire::IsStreamKind(kind)) return false;
      next.kind = static_cast<FrameKind>(kind);
      return true;
    };
    for (; got == 1; got = reader_.Next(kind, frame)) {
      if (wire::IsStreamKind(kind) && !awaitingAck_ && !onHello_) {
        // The frames of the stream that this read brought go to the sink together, up to one of the link's own.
        // The sink's own end check stands for the stream's: the stream's lock, which its senders take, is left
        // alone.
        frame.kind = static_cast<FrameKind>(kind);
        if (!sinkEnd_.DeliverRun(frame, nextForSink)) return false;
        if (got != 1) break;
      }
      if (Ended()) return false;
      if (awaitingAck_) {  // the server's answer comes first
        awaitingAck_ = false;
        if (kind != wire::kAck || !frame.flag) return Stop("");
      } else if (onHello_) {
        auto onHello = std::move(onHello_);
        onHello_ = nullptr;
        if (kind != wire::kHello || !Hello(onHello, frame)) return Stop("");
      } else if (kind == wire::kBye) {
        return Stop(frame.text);
      } else {
        return Stop("");  // a frame this stream cannot carry: the peer is broken
      }
    }
    if (got < 0) return Stop("");
    return true;
  }

  bool Stop(const std::string& reason) {
    End(reason);
    ShutIfDone();
    return false;
  }

  // The caller's first frame names the node it opens a stream to; the answer is the first frame back.
  bool Hello(const HelloHandler& onHello, const Frame& hello) {
    NodeAddress caller;
    if (!ParseNodeAddressText(hello.text, caller)) return false;
    {
      std::lock_guard lock(mutex_);
      writing_ = true;  // held until the answer is queued first
    }
    auto sink = onHello(caller, hello.selection, shared_from_this());
    bool accepted = sink != nullptr;
    if (sink) sink->ReadAgainBelow(ReadAgainMark(limits_.maxUnhandled));
    sinkEnd_.Attach(std::move(sink));
    wire::Coded ack;
    Frame answer(FrameKind::End);
    answer.flag = accepted;
    wire::Code(wire::kAck, answer, ack);
    std::unique_lock lock(mutex_);
    queued_ += ack.Held();
    pending_.insert(pending_.begin(), std::move(ack));
    if (!accepted) closed_ = true;
    // The first frame back, written once the socket is writable (nothing was written before it: `inflight_` is
    // empty).
    inflight_.swap(pending_);
    lock.unlock();
    WaitWritable(true);
    if (!accepted) {
      End("");
      return false;
    }
    return true;
  }

  bool Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // The sink hears of the end once, after the frames it was handed; the stream takes no more frames. Any thread,
  // but never from inside the sink's `OnFrame`.
  void End(const std::string& reason) {
    sinkEnd_.End(reason, [this] {
      std::lock_guard lock(mutex_);
      ended_ = true;
      closed_ = true;
    });
  }

  asio::local::stream_protocol::socket socket_;
  const int fd_;                         // the socket's descriptor, for the writes of any thread
  std::atomic<bool> handedOver_{false};  // the socket left the event loop for a poller
  std::optional<asio::local::stream_protocol::socket> laterWriter_;  // reading thread only: a write that waits
  std::optional<asio::local::stream_protocol::socket> hangUpWatch_;  // reading thread only: held before a poller
  std::mutex readMutex_;                                             // held while a poller's thread reads the socket
  std::shared_ptr<LinkPoller> poller_;                               // guarded by readMutex_, set once
  UniqueFd polledFd_;                                                // guarded by readMutex_: owned once handed over
  bool readStopped_ = false;                                         // guarded by readMutex_
  asio::steady_timer stall_;                                         // reading thread only
  asio::steady_timer answerLimit_;  // reading thread only: the first frame's deadline, or the next connection try
  bool awaitingAck_ = false;        // reading thread only: a caller's end waits for the server's answer
  bool calling_ = false;            // set once, before the connection is shared: this is a caller's end
  const SocketLimits limits_;
  wire::Reader reader_;  // the reading thread, then under readMutex_ once handed over
  SinkEnd sinkEnd_;
  HelloHandler onHello_;  // reading thread only
  BriefMutex mutex_;
  std::vector<wire::Coded> pending_;   // guarded by mutex_: frames queued behind the write under way
  std::vector<wire::Coded> inflight_;  // owned by whoever holds `writing_`: the frames being written
  size_t sent_ = 0;                    // owned with `inflight_`: its frames written whole (and let go)
  size_t sentBytes_ = 0;               // owned with `inflight_`: bytes written of the next one
  uint64_t queued_ = 0;                // guarded by mutex_: bytes of memory both queues keep for the peer
  bool writing_ = false;               // guarded by mutex_
  bool connecting_ = false;            // guarded by mutex_: holds `writing_` until the socket is connected
  bool writingLater_ = false;          // guarded by mutex_: the reading thread writes `inflight_`
  uint64_t laterRound_ = 0;            // guarded by mutex_: counts the reading thread's writes, for the stall timer
  bool closed_ = false;                // guarded by mutex_: takes no more frames
  bool cutOff_ = false;                // guarded by mutex_: the peer took too much; the write under way is given up
  bool readPaused_ = false;            // guarded by mutex_: not read until the peer takes what is queued for it
  bool inboundHeld_ = false;           // guarded by mutex_: ... or until its node handles what it sent
  bool peerGone_ = false;              // guarded by mutex_: the peer hung up; what it sent is read whatever it costs
  bool ended_ = false;                 // guarded by mutex_: the sink was told
  bool handedOff_ = false;             // guarded by mutex_: `writing_` is held for a write left to the reading thread
  std::chrono::steady_clock::time_point lastDirect_;  // guarded by mutex_: the last write a sender began itself
  static constexpr auto kBurst = std::chrono::microseconds(10);

  std::vector<std::vector<uint8_t>> written_;  // owned with `inflight_`: buffers of frames written, to be kept
  FlagLock spareMutex_;  // neither side waits for the other: a sender makes a buffer, the writer lets it go
  std::vector<std::vector<uint8_t>> spareHeads_;  // guarded by spareMutex_: empty buffers for the next small frames
  // A backlog of answers to the calls in flight is written at once: with fewer spares than it holds frames, each
  // write's surplus is freed and made again for the next backlog.
  static constexpr size_t kSpareHeads = 64;
  static constexpr size_t kSpareHeadBytes = 1024;

  bool watchingHangUp_ = false;  // guarded by readMutex_: held for the node, the poller watches for the peer's going
  std::atomic<uint64_t> readAgains_{0};  // written under mutex_: counts the sink's `ReadAgain`
};

}  // namespace

void Serve(UniqueFd fd, const SocketLimits& limits, HelloHandler onHello) {
  std::make_shared<Connection>(std::move(fd), limits)->Serve(std::move(onHello));
}

std::shared_ptr<Stream> Call(UniqueFd fd, const SocketLimits& limits, std::shared_ptr<FrameSink> sink,
                             wire::Coded hello, std::optional<sockaddr_un> later) {
  auto connection = std::make_shared<Connection>(std::move(fd), limits);
  connection->Call(std::move(sink), std::move(hello), later);
  return connection;
}

}  // namespace HX::kernel::sockets
