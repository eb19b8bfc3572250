// One end of a link of the network transport, and the header of the link's messages. A link message starts with a
// small header: a magic byte, its kind, which end sent it, the key of the process that opened the link and the
// link's number there (together they name the link), and its sequence number in its direction. The opener sends a
// hello naming the target node; the target's process answers with the verdict, and only then does data flow. Data
// is the frame coding of Wire.h, as one byte stream cut into messages of at most the server's payload limit; a
// sender keeps no more than a window of bytes unconsumed by its receiver, which returns credit as it reads; a peer
// that sends past the window, or returns credit for more than it was sent, loses its link.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/NatsSettings.h"
#include "platform/kernel/SinkEnd.h"
#include "platform/kernel/Tested.h"
#include "platform/kernel/Transport.h"
#include "platform/kernel/Wire.h"

namespace HX::kernel::nats {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kMagic = 0xA7;
enum class Kind : uint8_t { Hello = 1, Ack, Data, Credit, Beat, Bye };
enum Role : uint8_t { kByOpener = 0, kByServer = 1 };

struct Header {
  Kind kind = Kind::Beat;
  uint8_t role = kByOpener;
  std::string openerKey;
  uint64_t link = 0;
  uint64_t seq = 0;
};

/// Appends the header to `out`.
void PutHeader(std::vector<uint8_t>& out, const Header& header);
/// Reads the header at the start of a message: its size, or 0 when the message holds none.
HX_KERNEL_TESTED size_t ReadHeader(const uint8_t* data, size_t size, Header& header);

/// What a link needs of the connection that carries its messages.
class Carrier {
 public:
  virtual ~Carrier() = default;
  /// Publishes on the connection; false when there is none or the publication failed.
  virtual bool Publish(const std::string& subject, const uint8_t* data, size_t size) = 0;
  /// Whether the message of this sequence number and size is to be lost on the way (set for tests).
  virtual bool Loses(uint64_t seq, size_t size) const = 0;
  /// The most bytes of data one message may carry.
  virtual size_t MaxChunk() const = 0;
  /// Tells the transport's error listeners.
  virtual void Report(const std::string& text) = 0;
};

// One end of a link. Frames sent are coded into `queue_` and leave as the window allows; messages received are
// checked for their number and read into frames for the sink.
class HX_KERNEL_TESTED Link final : public Stream, public std::enable_shared_from_this<Link> {
 public:
  Link(std::weak_ptr<Carrier> core, const NatsSettings& settings, bool opener, std::string openerKey, uint64_t number,
       std::string peerInbox, std::string peerName)
      : core_(std::move(core)),
        window_(std::max<uint64_t>(settings.window, 1)),
        maxQueued_(settings.maxQueued),
        maxUnhandled_(settings.maxUnhandled),
        opener_(opener),
        openerKey_(std::move(openerKey)),
        number_(number),
        peerInbox_(std::move(peerInbox)),
        peerName_(std::move(peerName)),
        lastHeard_(Clock::now()),
        lastSent_(Clock::now()) {}

  bool Send(Frame&& frame) override;
  void Close(const std::string& reason) override;
  uint64_t WireSize(const Binary& payload) const override { return wire::CodedSize(payload); }

  void SetSink(std::shared_ptr<FrameSink> sink) {
    if (sink) sink->ReadAgainBelow(ReadAgainMark(maxUnhandled_));
    sinkEnd_.Attach(std::move(sink));
  }
  /// The sink handled enough of what it held: the credit held back for it goes.
  void ReadAgain() override {
    std::lock_guard lock(mutex_);
    ++readAgains_;
    if (open_ && !byeSent_ && consumed_ > credited_) CreditLocked();
  }
  /// The opener's first message, kept until a connection takes it.
  void SetHello(std::vector<uint8_t> body) {
    std::lock_guard lock(mutex_);
    hello_ = std::move(body);
  }
  void SendHello() {
    std::lock_guard lock(mutex_);
    if (helloSent_ || closed_) return;
    if (PublishLocked(Kind::Hello, hello_.data(), hello_.size())) {
      helloSent_ = true;
      hello_ = {};
    }
  }
  /// The server's end: the hello, the first message of its direction, was heard.
  void HeardHello() {
    std::lock_guard lock(mutex_);
    heardSeq_ = 1;
  }
  /// Drops a link whose hello never left: there is no server to take it.
  bool DropIfUnsent() {
    {
      std::lock_guard lock(mutex_);
      if (!opener_ || helloSent_) return false;
    }
    Drop();
    return true;
  }
  /// The answer to the hello, sent first; the link then carries data.
  void SendVerdict(bool accepted);
  /// A message of this link from the peer.
  void Receive(const Header& header, const uint8_t* body, size_t size);
  /// The heartbeat's visit: beats when idle; false once the link is over (silent, or closed and flushed).
  bool Tick(Clock::time_point now, std::chrono::milliseconds heartbeat, std::chrono::milliseconds silence);
  /// The server or the process is gone: the sink hears of it, nothing more is sent.
  void Drop() {
    std::deque<wire::Coded> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      byeSent_ = true;
      dropped = TakeQueueLocked();
    }
    End("");
  }
  const std::string& PeerInbox() const { return peerInbox_; }

 private:
  // Publishes what the window allows, then the farewell once everything went. Called with the lock held.
  void PumpLocked();
  bool PublishLocked(Kind kind, const uint8_t* body, size_t size);
  // Publishes a message whose body of `size` bytes `fill` appends to it.
  template <class Fill>
  bool PublishFilledLocked(Kind kind, size_t size, Fill&& fill);
  // The queue's first `n` bytes not yet published: `CopyQueuedLocked` appends them to `out`, `ReleaseQueuedLocked`
  // counts them as published and lets go of the frames that left whole.
  void CopyQueuedLocked(std::vector<uint8_t>& out, size_t n) const;
  void ReleaseQueuedLocked(size_t n);
  // Takes the queue out, to be freed once the lock is let go.
  std::deque<wire::Coded> TakeQueueLocked();
  // Tells the peer what was read so far: its window opens again by that much.
  void CreditLocked();
  // Whether credit is held back, the sink having too much left to handle. Asked outside the lock, after the count
  // of `ReadAgain` was read: one that comes since is seen under the lock, and the credit goes after all.
  bool CreditHeld() {
    return sinkEnd_.WithSink([](FrameSink* sink) { return sink ? sink->Unhandled() : 0; }) > maxUnhandled_;
  }
  void CloseLocked(std::unique_lock<std::mutex>& lock, const std::string& reason, bool tellPeer);
  // Whether a data message of `size` bytes takes the peer past the window this end gave it.
  bool PastWindowLocked(size_t size) const;
  // The link's messages broke its rules (one was lost, or the peer went past the window): the link closes, with
  // `error` told once; `dropQueued` lets go of what waits to be sent.
  void BreakLocked(std::unique_lock<std::mutex>& lock, const std::string& error, bool dropQueued);
  void End(const std::string& reason) {
    sinkEnd_.End(reason, [this] {
      std::lock_guard lock(mutex_);
      ended_ = true;
      closed_ = true;
    });
  }
  void ReadData(const uint8_t* body, size_t size);

  const std::weak_ptr<Carrier> core_;
  const uint64_t window_;
  const uint64_t maxQueued_;
  const uint64_t maxUnhandled_;
  const bool opener_;
  const std::string openerKey_;
  const uint64_t number_;
  const std::string peerInbox_;
  const std::string peerName_;  // for messages: the peer's address

  SinkEnd sinkEnd_;
  wire::Reader reader_;  // the inbox's delivery thread only

  std::atomic<uint64_t> readAgains_{0};  // written under mutex_: counts the sink's `ReadAgain`

  std::mutex mutex_;
  std::vector<uint8_t> hello_;     // guarded by mutex_
  bool helloSent_ = false;         // guarded by mutex_
  bool open_ = false;              // guarded by mutex_: the verdict was given, data may flow
  bool closed_ = false;            // guarded by mutex_: takes no more frames
  bool ended_ = false;             // guarded by mutex_: the sink was told
  bool byeSent_ = false;           // guarded by mutex_
  std::string byeReason_;          // guarded by mutex_
  std::deque<wire::Coded> queue_;  // guarded by mutex_: coded frames not yet published whole, in order
  size_t frontSent_ = 0;           // guarded by mutex_: bytes of the first one published
  uint64_t unsent_ = 0;            // guarded by mutex_: bytes of the queue not yet published
  uint64_t held_ = 0;              // guarded by mutex_: memory the queue keeps, as `wire::Coded::Held` counts it
  uint64_t sentSeq_ = 0;           // guarded by mutex_
  uint64_t sentBytes_ = 0;         // guarded by mutex_: data bytes published
  uint64_t creditedBytes_ = 0;     // guarded by mutex_: data bytes the peer consumed
  uint64_t heardSeq_ = 0;          // guarded by mutex_
  uint64_t consumed_ = 0;          // guarded by mutex_: data bytes read
  uint64_t credited_ = 0;          // guarded by mutex_: data bytes we returned credit for
  Clock::time_point lastHeard_;    // guarded by mutex_
  Clock::time_point lastSent_;     // guarded by mutex_
};

}  // namespace HX::kernel::nats
