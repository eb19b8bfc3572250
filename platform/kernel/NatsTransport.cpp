// The NATS transport. Every process subscribes to two subjects: "<subjects>.dir", where each process states the
// nodes it announces (at once on a change, and again each heartbeat, so that a silent process's nodes expire), and
// "<subjects>.in.<process>", its inbox, which carries the messages of every link that ends there.
//
// A link message starts with a small header: a magic byte, its kind, which end sent it, the key of the process
// that opened the link and the link's number there (together they name the link), and its sequence number in its
// direction. The opener sends a hello naming the target node; the target's process answers with the verdict, and
// only then does data flow. Data is the frame coding of Wire.h, as one byte stream cut into messages of
// at most the server's payload limit; a sender keeps no more than a window of bytes unconsumed by its receiver,
// which returns credit as it reads.
#include "platform/kernel/NatsTransport.h"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "HX/System.h"
#include "platform/kernel/ExitGate.h"
#include "platform/kernel/NodeAddressText.h"
#include "platform/kernel/SinkEnd.h"
#include "platform/kernel/Wire.h"

namespace HX::kernel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kMagic = 0xA7;
enum class Kind : uint8_t { Hello = 1, Ack, Data, Credit, Beat, Bye };
enum Role : uint8_t { kByOpener = 0, kByServer = 1 };

constexpr auto kRetryConnect = std::chrono::milliseconds(500);
constexpr int kConnectTimeoutMs = 2000;

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

struct Header {
  Kind kind = Kind::Beat;
  uint8_t role = kByOpener;
  std::string openerKey;
  uint64_t link = 0;
  uint64_t seq = 0;
};

void PutHeader(std::vector<uint8_t>& out, const Header& header) {
  out.push_back(kMagic);
  out.push_back(static_cast<uint8_t>(header.kind));
  out.push_back(header.role);
  out.push_back(static_cast<uint8_t>(header.openerKey.size()));
  out.insert(out.end(), header.openerKey.begin(), header.openerKey.end());
  Put64(out, header.link);
  Put64(out, header.seq);
}

// The header's size, or 0 when the message holds none.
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

// Process keys name subjects: only what this transport makes is taken from a peer.
bool IsProcessKey(const std::string& key) {
  return !key.empty() && key.size() <= 64 &&
         std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string NewProcessKey() {
  std::random_device random;
  char key[40];
  std::snprintf(key, sizeof(key), "%08x%08x%08x", random(), random(), random());
  return key;
}

// The client's text for a status, with the details of its last error when they add something (without the
// source location that the client puts in front of them).
std::string StatusText(natsStatus status) {
  std::string text = natsStatus_GetText(status);
  const char* last = nats_GetLastError(nullptr);
  std::string detail = last ? last : "";
  if (detail.rfind('(', 0) == 0) {
    auto end = detail.find("): ");
    if (end != std::string::npos) detail.erase(0, end + 3);
  }
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

class Core;

// True while this thread runs a callback of the client library. The library waits for such a callback to return
// before it lets go of the subscription or the connection that called it, so a core released there must not wait
// for its worker, which is letting go of them.
thread_local bool tInClientCallback = false;

class ClientCallback {
 public:
  ClientCallback() : outer_(tInClientCallback) { tInClientCallback = true; }
  ~ClientCallback() { tInClientCallback = outer_; }
  ClientCallback(const ClientCallback&) = delete;
  ClientCallback& operator=(const ClientCallback&) = delete;

 private:
  bool outer_;
};

// Callbacks of the client library name their core by number, so that none reaches a core that is gone.
class Registry {
 public:
  static Registry& Get() {
    static Registry* registry = new Registry();  // never destroyed: the library's threads may outlive exit
    return *registry;
  }
  uintptr_t Add(std::weak_ptr<Core> core) {
    std::lock_guard lock(mutex_);
    cores_[++last_] = std::move(core);
    return last_;
  }
  /// Forgets a core; the last one to go, from a thread of the owner, releases the client library, whose threads and
  /// memory would otherwise outlive every transport. A worker that was left to end on its own may still be leaving
  /// the server: the library is released once it is through, or else stays for the next owner or the exit.
  void Remove(uintptr_t id, bool mayRelease) {
    std::lock_guard library(library_);
    {
      std::unique_lock lock(mutex_);
      cores_.erase(id);
      if (!cores_.empty() || !mayRelease) return;
      if (!WorkersEnded(lock, Clock::now() + kReleaseWait)) return;
    }
    nats_CloseAndWait(kReleaseWait.count());
  }
  /// Counts the workers that run, from before each starts until its thread has let go of its core.
  void WorkerStarts() {
    std::lock_guard lock(mutex_);
    ++workers_;
  }
  void WorkerEnded() {
    {
      std::lock_guard lock(mutex_);
      --workers_;
    }
    workersEnded_.notify_all();
  }
  /// Held while the client library is used to connect, so that it is never opened while it is being released.
  std::mutex& Library() { return library_; }
  /// Starts the client library (and what it uses inside, which registers its own cleanup at exit), then makes
  /// sure that every core's worker is stopped at the process's exit before that cleanup runs: exit handlers run in
  /// the reverse order of their registration. Once per process, from an owner's thread.
  void StopWorkersAtExit() {
    static std::once_flag once;
    std::call_once(once, [this] {
      {
        std::lock_guard library(library_);
        (void)nats_Open(-1);
      }
      std::atexit([] { Get().StopAll(); });
    });
  }
  void StopAll();
  std::shared_ptr<Core> Find(void* closure) {
    std::lock_guard lock(mutex_);
    auto it = cores_.find(reinterpret_cast<uintptr_t>(closure));
    return it == cores_.end() ? nullptr : it->second.lock();
  }

 private:
  static constexpr std::chrono::milliseconds kReleaseWait{2000};

  bool WorkersEnded(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    return workersEnded_.wait_until(lock, deadline, [this] { return workers_ == 0; });
  }

  std::mutex library_;
  std::mutex mutex_;
  std::condition_variable workersEnded_;
  std::unordered_map<uintptr_t, std::weak_ptr<Core>> cores_;  // guarded by mutex_
  uintptr_t last_ = 0;                                        // guarded by mutex_
  size_t workers_ = 0;                                        // guarded by mutex_
};

// One end of a link. Frames sent are coded into `queue_` and leave as the window allows; messages received are
// checked for their number and read into frames for the sink.
class Link final : public Stream, public std::enable_shared_from_this<Link> {
 public:
  Link(std::weak_ptr<Core> core, const NatsSettings& settings, bool opener, std::string openerKey, uint64_t number,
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
    if (sink) sink->ReadAgainBelow(std::max<uint64_t>(maxUnhandled_ / 2, 1));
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
  void End(const std::string& reason) {
    sinkEnd_.End(reason, [this] {
      std::lock_guard lock(mutex_);
      ended_ = true;
      closed_ = true;
    });
  }
  void ReadData(const uint8_t* body, size_t size);

  const std::weak_ptr<Core> core_;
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

class Core final : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(NatsSettings settings)
      : settings_(std::move(settings)),
        key_(NewProcessKey()),
        dirSubject_(settings_.subjects + ".dir"),
        inbox_(InboxOf(key_)) {}

  void Begin() {
    Registry::Get().StopWorkersAtExit();
    closure_ = Registry::Get().Add(weak_from_this());
  }

  /// Stops the heartbeat and leaves the server; the links end. From the owner's thread, once.
  void Shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      worker.swap(worker_);
    }
    // The last owner may let go on the worker itself, or in a callback of the client library, from a link's
    // close: the worker then ends on its own.
    if (!worker.joinable()) {
      Registry::Get().Remove(closure_, false);  // never started: nothing was connected
    } else if (worker.get_id() == std::this_thread::get_id() || tInClientCallback) {
      worker.detach();
      Registry::Get().Remove(closure_, false);  // the library stays: this thread still uses it
    } else {
      worker.join();
      Registry::Get().Remove(closure_, true);
    }
    {
      std::lock_guard lock(mutex_);
      shutDown_ = true;
    }
    wake_.notify_all();
  }

  /// At the process's exit: asks the worker to end and waits for it until `deadline`, so that the exit always ends.
  /// An owner may be stopping it on another thread at that moment, having taken the worker to join it: then that
  /// stop is waited for, up to its release of the client library. The worker itself is never joined from itself.
  /// True once the worker is over and joined (or never started); false when it still runs, the client library with it.
  bool StopAtExit(Clock::time_point deadline) {
    std::thread worker;
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
      if (!started_) return true;
      if (worker_.get_id() == std::this_thread::get_id()) return false;
      const bool over =
          wake_.wait_until(lock, deadline, [this] { return ended_ && (worker_.joinable() || shutDown_); });
      worker.swap(worker_);
      if (!over) {
        if (worker.joinable()) worker.detach();  // stuck in the client library: the exit does not wait for it
        return false;
      }
    }
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    return true;
  }

  std::string InboxOf(const std::string& key) const { return settings_.subjects + ".in." + key; }
  const std::string& Key() const { return key_; }

  // The transport's operations.
  std::string NewAddress() { return "nats:" + key_ + ":" + std::to_string(++lastNode_); }
  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor);
  void Withdraw(const std::string& address);
  std::vector<NodeAddress> FindNodes(StringView pool);
  bool FindNode(const std::string& address, NodeAddress& out);
  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced);
  void Unwatch(uint64_t watch);
  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller, std::shared_ptr<FrameSink> sink);
  uint64_t ListenErrors(std::function<void(const std::string&)> onError);
  void StopListening(uint64_t listener);

  /// Publishes on the connection; false when there is none or the publication failed.
  bool Publish(const std::string& subject, const uint8_t* data, size_t size) {
    std::shared_lock lock(connectionMutex_);
    if (!connection_) return false;
    return natsConnection_Publish(connection_, subject.c_str(), data, static_cast<int>(size)) == NATS_OK;
  }
  bool Loses(uint64_t seq, size_t size) const { return settings_.losesData && settings_.losesData(seq, size); }
  /// The most bytes of data one message may carry.
  size_t MaxChunk() const { return chunk_.load(std::memory_order_relaxed); }

  void Report(const std::string& text);

 private:
  struct Mine {
    NodeAddress node;
    std::weak_ptr<Acceptor> acceptor;
    uint64_t order;
  };
  struct Remote {
    std::vector<std::pair<uint64_t, NodeAddress>> nodes;  // with their order
    Clock::time_point heard;
  };
  struct Watch {
    std::string pool;
    std::function<void()> onAnnounced;
  };

  void Run();
  void StartLocked() {
    if (started_ || stopping_) return;
    started_ = true;
    Registry::Get().WorkerStarts();
    worker_ = std::thread([self = shared_from_this()]() mutable {
      self->Run();
      self.reset();  // a core whose owner let it end on its own goes here
      Registry::Get().WorkerEnded();
    });
  }
  natsConnection* Connect(std::string& failure);
  void Disconnect(natsConnection* connection, natsSubscription* dir, natsSubscription* inbox);
  void PublishDirectory(bool query, bool gone = false);
  void OnDirectory(const uint8_t* data, size_t size);
  void OnInbox(const uint8_t* data, size_t size);
  void OnHello(const Header& header, const uint8_t* body, size_t size);
  void Heartbeat();
  void DropEverything();
  void NotifyWatchers(const std::vector<std::string>& pools);

  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure);
  static void OnDisconnected(natsConnection*, void* closure);
  static void OnReconnected(natsConnection*, void* closure);
  static void OnClosed(natsConnection*, void* closure);

  const NatsSettings settings_;
  const std::string key_;
  const std::string dirSubject_;
  const std::string inbox_;
  uintptr_t closure_ = 0;
  std::atomic<uint64_t> lastNode_{0};
  std::atomic<size_t> chunk_{64 * 1024};

  std::shared_mutex connectionMutex_;              // shared by publishers, taken alone to change the connection
  natsConnection* connection_ = nullptr;           // guarded by connectionMutex_
  natsSubscription* dirSubscription_ = nullptr;    // worker only
  natsSubscription* inboxSubscription_ = nullptr;  // worker only

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;                              // guarded by mutex_
  bool stopping_ = false;                             // guarded by mutex_
  bool ended_ = false;                                // guarded by mutex_: the worker has left the server
  bool shutDown_ = false;                             // guarded by mutex_: `Shutdown` is through
  bool lost_ = false;                                 // guarded by mutex_: the connection closed for good
  bool announceDue_ = false;                          // guarded by mutex_: our nodes changed, or a peer asked
  bool reported_ = false;                             // guarded by mutex_: this outage was reported
  bool droppedSinceConnect_ = false;                  // guarded by mutex_
  std::thread worker_;                                // guarded by mutex_
  std::map<std::string, Mine> mine_;                  // guarded by mutex_, by address
  std::map<std::string, Remote> remotes_;             // guarded by mutex_, by process key
  std::map<uint64_t, Watch> watches_;                 // guarded by mutex_
  uint64_t lastWatch_ = 0;                            // guarded by mutex_
  uint64_t lastLink_ = 0;                             // guarded by mutex_
  std::map<uint64_t, std::shared_ptr<Link>> opened_;  // guarded by mutex_
  std::map<std::pair<std::string, uint64_t>, std::shared_ptr<Link>> accepted_;  // guarded by mutex_

  // Listeners run under a shared lock, so that leaving (an exclusive lock) waits for the calls under way.
  std::shared_mutex listenersMutex_;
  std::map<uint64_t, std::function<void(const std::string&)>> listeners_;  // guarded by listenersMutex_
  uint64_t lastListener_ = 0;                                              // guarded by listenersMutex_
};

// ---------------------------------------------------------------------------------------------------------------
// Link.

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
    auto core = core_.lock();
    bool told = ended_;
    CloseLocked(lock, "", true);
    if (core && !told) {
      core->Report("A message from <" + peerName_ +
                   "> was lost on the way through the NATS server: the link is closed");
    }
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
      consumed_ += size;
      bool ended = ended_;
      if (consumed_ - credited_ >= window_ / 4 && !(creditHeld && readAgains == readAgains_.load())) CreditLocked();
      lock.unlock();
      if (!ended) ReadData(body, size);
      break;
    }
    case Kind::Credit:
      if (size == 8) creditedBytes_ = std::max(creditedBytes_, Get64(body));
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

// ---------------------------------------------------------------------------------------------------------------
// Core: directory and links.

void Core::Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) {
  std::vector<std::string> pools{node.pool};
  {
    std::lock_guard lock(mutex_);
    StartLocked();
    auto order = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    mine_[node.address] = {node, std::move(acceptor), order};
    announceDue_ = true;
  }
  wake_.notify_all();
  NotifyWatchers(pools);
}

void Core::Withdraw(const std::string& address) {
  {
    std::lock_guard lock(mutex_);
    if (!mine_.erase(address)) return;
    announceDue_ = true;
  }
  wake_.notify_all();
}

std::vector<NodeAddress> Core::FindNodes(StringView pool) {
  std::vector<std::pair<uint64_t, NodeAddress>> found;
  {
    std::lock_guard lock(mutex_);
    StartLocked();
    for (auto& [address, mine] : mine_) {
      if (StringView(mine.node.pool) == pool) found.emplace_back(mine.order, mine.node);
    }
    for (auto& [key, remote] : remotes_) {
      for (auto& [order, node] : remote.nodes) {
        if (StringView(node.pool) == pool) found.emplace_back(order, node);
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<NodeAddress> nodes;
  nodes.reserve(found.size());
  for (auto& [order, node] : found) nodes.push_back(std::move(node));
  return nodes;
}

bool Core::FindNode(const std::string& address, NodeAddress& out) {
  std::lock_guard lock(mutex_);
  StartLocked();
  if (auto it = mine_.find(address); it != mine_.end()) {
    out = it->second.node;
    return true;
  }
  for (auto& [key, remote] : remotes_) {
    for (auto& [order, node] : remote.nodes) {
      if (node.address == address) {
        out = node;
        return true;
      }
    }
  }
  return false;
}

uint64_t Core::WatchPool(StringView pool, std::function<void()> onAnnounced) {
  std::lock_guard lock(mutex_);
  StartLocked();
  watches_[++lastWatch_] = {pool.ToString(), std::move(onAnnounced)};
  return lastWatch_;
}

void Core::Unwatch(uint64_t watch) {
  std::function<void()> released;  // destroyed outside the lock: it may own what takes it again
  std::lock_guard lock(mutex_);
  auto it = watches_.find(watch);
  if (it == watches_.end()) return;
  released = std::move(it->second.onAnnounced);
  watches_.erase(it);
}

void Core::NotifyWatchers(const std::vector<std::string>& pools) {
  std::vector<std::function<void()>> toCall;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, watch] : watches_) {
      if (std::find(pools.begin(), pools.end(), watch.pool) != pools.end()) toCall.push_back(watch.onAnnounced);
    }
  }
  for (auto& call : toCall) call();
}

std::shared_ptr<Stream> Core::Open(const std::string& target, const NodeAddress& caller,
                                   std::shared_ptr<FrameSink> sink) {
  std::vector<uint8_t> hello;
  hello.reserve(4 + target.size());
  uint32_t targetSize = static_cast<uint32_t>(target.size());
  for (int i = 0; i < 4; ++i) hello.push_back(static_cast<uint8_t>(targetSize >> (8 * i)));
  hello.insert(hello.end(), target.begin(), target.end());
  std::string callerText = NodeAddressText(caller);
  hello.insert(hello.end(), callerText.begin(), callerText.end());
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    StartLocked();
    if (stopping_) return nullptr;
    std::string peerKey;
    if (mine_.count(target)) {
      peerKey = key_;
    } else {
      for (auto& [key, remote] : remotes_) {
        for (auto& [order, node] : remote.nodes) {
          if (node.address == target) peerKey = key;
        }
      }
    }
    if (peerKey.empty()) return nullptr;
    uint64_t number = ++lastLink_;
    link = std::make_shared<Link>(weak_from_this(), settings_, true, key_, number, InboxOf(peerKey), target);
    // Whole before it is listed: the worker sends the hello of every listed link once it connects, and ends them
    // all when the connection goes, so a listed link without its hello or its sink would send an empty hello or
    // end unheard.
    link->SetSink(std::move(sink));
    link->SetHello(std::move(hello));
    opened_[number] = link;
  }
  link->SendHello();  // or once the connection is made
  return link;
}

uint64_t Core::ListenErrors(std::function<void(const std::string&)> onError) {
  std::unique_lock lock(listenersMutex_);
  listeners_[++lastListener_] = std::move(onError);
  return lastListener_;
}

void Core::StopListening(uint64_t listener) {
  std::function<void(const std::string&)> released;
  std::unique_lock lock(listenersMutex_);
  auto it = listeners_.find(listener);
  if (it == listeners_.end()) return;
  released = std::move(it->second);
  listeners_.erase(it);
}

void Core::Report(const std::string& text) {
  std::shared_lock lock(listenersMutex_);
  for (auto& [id, listener] : listeners_) listener(text);
}

// ---------------------------------------------------------------------------------------------------------------
void Registry::StopAll() {
  ExitGate::Close();
  std::vector<std::shared_ptr<Core>> cores;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : cores_)
      if (auto core = weak.lock()) cores.push_back(std::move(core));
  }
  // A worker may be inside a connection attempt, which ends within its timeout; then it leaves the server.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs) + std::chrono::seconds(2);
  bool stopped = true;
  for (auto& core : cores) stopped = core->StopAtExit(deadline) && stopped;
  cores.clear();
  if (!stopped) return;  // a worker still uses the client library: it cannot be released under it
  {
    std::unique_lock lock(mutex_);
    if (!WorkersEnded(lock, deadline)) return;  // so does one that was left to end on its own
  }
  // The connections are destroyed, but the client library's own threads (its timers, the drains of subscriptions,
  // the one that frees what was released) may still run and use the TLS library, whose cleanup is the next exit
  // handler: they are waited for here, so that none of them runs once the exit goes on.
  std::lock_guard library(library_);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  nats_CloseAndWait(std::max<int64_t>(left.count(), 500));
}

// Core: the connection and the heartbeat.

natsConnection* Core::Connect(std::string& failure) {
  natsOptions* options = nullptr;
  natsConnection* connection = nullptr;
  std::string url = ShownUrl(settings_.url);
  auto refuse = [&](const std::string& what, natsStatus status) {
    failure = what + ": " + StatusText(status);
    return nullptr;
  };
  std::lock_guard library(Registry::Get().Library());
  natsStatus status = natsOptions_Create(&options);
  if (status != NATS_OK) return refuse("The NATS client cannot start", status);
  std::unique_ptr<natsOptions, void (*)(natsOptions*)> owned(options, natsOptions_Destroy);

  std::vector<std::string> urls;
  for (size_t begin = 0; begin <= settings_.url.size();) {
    size_t end = std::min(settings_.url.find(',', begin), settings_.url.size());
    std::string one = settings_.url.substr(begin, end - begin);
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    if (!one.empty()) urls.push_back(one);
    begin = end + 1;
  }
  std::vector<const char*> servers;
  servers.reserve(urls.size());
  for (auto& one : urls) servers.push_back(one.c_str());
  if (servers.empty()) return refuse("The NATS server URL is empty", NATS_ADDRESS_MISSING);
  if ((status = natsOptions_SetServers(options, servers.data(), static_cast<int>(servers.size()))) != NATS_OK)
    return refuse("The NATS server URL <" + url + "> is refused", status);
  natsOptions_SetName(options, "halvex");
  natsOptions_SetSendAsap(options, true);  // no buffering delay: a call's message leaves at once
  natsOptions_SetNoRandomize(options, true);
  natsOptions_SetTimeout(options, kConnectTimeoutMs);
  natsOptions_SetAllowReconnect(options, true);
  natsOptions_SetMaxReconnect(options, 1 << 30);
  natsOptions_SetReconnectWait(options, kRetryConnect.count());
  natsOptions_SetPingInterval(options, 2000);
  natsOptions_SetMaxPingsOut(options, 2);
  natsOptions_SetMaxPendingMsgs(options, 1 << 20);
  // The client's callbacks get the registry key of this core, never a pointer to it.
  void* closure = reinterpret_cast<void*>(closure_);  // NOLINT(performance-no-int-to-ptr)
  natsOptions_SetDisconnectedCB(options, &Core::OnDisconnected, closure);
  natsOptions_SetReconnectedCB(options, &Core::OnReconnected, closure);
  natsOptions_SetClosedCB(options, &Core::OnClosed, closure);
  if (!settings_.user.empty() || !settings_.password.empty()) {
    if ((status = natsOptions_SetUserInfo(options, settings_.user.c_str(), settings_.password.c_str())) != NATS_OK)
      return refuse("HX_NATS_USER and HX_NATS_PASSWORD are refused", status);
  }
  if (!settings_.token.empty() && (status = natsOptions_SetToken(options, settings_.token.c_str())) != NATS_OK)
    return refuse("HX_NATS_TOKEN is refused", status);
  if (!settings_.credentials.empty() &&
      (status = natsOptions_SetUserCredentialsFromFiles(options, settings_.credentials.c_str(), nullptr)) != NATS_OK)
    return refuse("The credentials file of HX_NATS_CREDS cannot be used", status);
  if (!settings_.ca.empty()) {
    if ((status = natsOptions_SetSecure(options, true)) != NATS_OK ||
        (status = natsOptions_LoadCATrustedCertificates(options, settings_.ca.c_str())) != NATS_OK)
      return refuse("The certificates of HX_NATS_CA cannot be used", status);
  }
  if (!settings_.certificate.empty() || !settings_.key.empty()) {
    if ((status = natsOptions_SetSecure(options, true)) != NATS_OK ||
        (status = natsOptions_LoadCertificatesChain(options, settings_.certificate.c_str(), settings_.key.c_str())) !=
            NATS_OK)
      return refuse("The certificate of HX_NATS_CERT and HX_NATS_KEY cannot be used", status);
  }
  status = natsConnection_Connect(&connection, options);
  if (status == NATS_CONNECTION_AUTH_FAILED || status == NATS_NOT_PERMITTED) {
    return refuse("The NATS server at <" + url + "> refused the login", status);
  }
  if (status == NATS_SSL_ERROR) return refuse("The TLS handshake with the NATS server at <" + url + "> failed", status);
  if (status != NATS_OK) return refuse("The NATS server at <" + url + "> cannot be reached", status);
  natsSubscription* dir = nullptr;
  natsSubscription* inbox = nullptr;
  if ((status = natsConnection_Subscribe(&dir, connection, dirSubject_.c_str(), &Core::OnMessage, closure)) !=
          NATS_OK ||
      (status = natsConnection_Subscribe(&inbox, connection, inbox_.c_str(), &Core::OnMessage, closure)) != NATS_OK ||
      (status = natsConnection_Flush(connection)) != NATS_OK) {
    Disconnect(connection, dir, inbox);
    return refuse("The NATS server at <" + url + "> refused the subscriptions", status);
  }
  natsSubscription_SetPendingLimits(dir, 1 << 20, 1 << 28);
  natsSubscription_SetPendingLimits(inbox, 1 << 20, 1 << 30);
  dirSubscription_ = dir;
  inboxSubscription_ = inbox;
  int64_t max = natsConnection_GetMaxPayload(connection);
  chunk_.store(static_cast<size_t>(std::max<int64_t>(max - 128, 1024)), std::memory_order_relaxed);
  return connection;
}

void Core::Disconnect(natsConnection* connection, natsSubscription* dir, natsSubscription* inbox) {
  // Draining hands what is still queued to the handler, which frees each message; the links are over by now.
  for (natsSubscription* subscription : {dir, inbox}) {
    if (subscription && natsSubscription_Drain(subscription) == NATS_OK) {
      natsSubscription_WaitForDrainCompletion(subscription, 1000);
    } else if (subscription) {
      natsSubscription_Unsubscribe(subscription);
    }
  }
  if (connection) natsConnection_Close(connection);
  if (dir) natsSubscription_Destroy(dir);
  if (inbox) natsSubscription_Destroy(inbox);
  if (connection) natsConnection_Destroy(connection);
}

void Core::Run() {
  std::unique_lock lock(mutex_);
  auto nextBeat = Clock::now();
  while (!stopping_) {
    bool connected;
    {
      std::shared_lock shared(connectionMutex_);
      connected = connection_ != nullptr;
    }
    if (connected && lost_) {
      // The client library gave up: start again from scratch.
      lost_ = false;
      natsConnection* old;
      {
        std::unique_lock exclusive(connectionMutex_);
        old = connection_;
        connection_ = nullptr;
      }
      lock.unlock();
      DropEverything();
      Disconnect(old, dirSubscription_, inboxSubscription_);
      dirSubscription_ = inboxSubscription_ = nullptr;
      lock.lock();
      continue;
    }
    if (!connected) {
      droppedSinceConnect_ = false;
      lock.unlock();
      std::string failure;
      natsConnection* connection = Connect(failure);
      lock.lock();
      if (!connection) {
        bool report = !reported_;
        reported_ = true;
        std::vector<std::shared_ptr<Link>> unsent;
        for (auto& [number, link] : opened_) unsent.push_back(link);
        lock.unlock();
        for (auto& link : unsent) link->DropIfUnsent();
        if (report) Report(failure + "; only nodes of this machine can be reached until it answers");
        lock.lock();
        wake_.wait_for(lock, kRetryConnect, [this] { return stopping_; });
        continue;
      }
      {
        std::unique_lock exclusive(connectionMutex_);
        connection_ = connection;
      }
      // A connection lost as soon as it was made is the outage that was told, or is told by its own callback.
      if (!droppedSinceConnect_) reported_ = false;
      announceDue_ = false;
      std::vector<std::shared_ptr<Link>> links;
      for (auto& [number, link] : opened_) links.push_back(link);
      lock.unlock();
      PublishDirectory(true);
      for (auto& link : links) link->SendHello();
      lock.lock();
      nextBeat = Clock::now() + settings_.heartbeat;
      continue;
    }
    wake_.wait_until(lock, std::min(nextBeat, Clock::now() + settings_.heartbeat / 4),
                     [this] { return stopping_ || announceDue_ || lost_; });
    if (stopping_ || lost_) continue;
    bool announce = announceDue_;
    announceDue_ = false;
    bool beat = Clock::now() >= nextBeat;
    if (beat) nextBeat = Clock::now() + settings_.heartbeat;
    lock.unlock();
    if (announce || beat) PublishDirectory(false);
    Heartbeat();
    lock.lock();
  }
  lock.unlock();
  PublishDirectory(false, true);
  DropEverything();
  natsConnection* old;
  {
    std::unique_lock exclusive(connectionMutex_);
    old = connection_;
    connection_ = nullptr;
  }
  Disconnect(old, dirSubscription_, inboxSubscription_);
  dirSubscription_ = inboxSubscription_ = nullptr;
  // What the client library keeps for this thread would be freed as the thread ends, maybe after the library is
  // released, which then leaves it behind.
  nats_ReleaseThreadMemory();
  lock.lock();
  ended_ = true;
  wake_.notify_all();
}

void Core::PublishDirectory(bool query, bool gone) {
  nlohmann::json nodes = nlohmann::json::array();
  {
    std::lock_guard lock(mutex_);
    if (!gone) {
      for (auto& [address, mine] : mine_) {
        auto entry = NodeAddressJson(mine.node);
        entry["order"] = mine.order;
        nodes.push_back(std::move(entry));
      }
    }
  }
  nlohmann::json message{{"process", key_}, {"nodes", std::move(nodes)}, {"query", query}, {"gone", gone}};
  std::string text = message.dump();
  Publish(dirSubject_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Core::OnDirectory(const uint8_t* data, size_t size) {
  auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!json.is_object() || !json.contains("process") || !json["process"].is_string()) return;
  std::string process = json["process"].get<std::string>();
  if (process == key_ || !IsProcessKey(process)) return;
  bool query = json.value("query", false);
  bool gone = json.value("gone", false);
  Remote remote;
  remote.heard = Clock::now();
  if (json.contains("nodes") && json["nodes"].is_array()) {
    for (auto& entry : json["nodes"]) {
      NodeAddress node;
      uint64_t order = 0;
      if (!ParseNodeAddress(entry, node, &order)) continue;
      remote.nodes.emplace_back(order, std::move(node));
    }
  }
  std::vector<std::string> newPools;
  std::vector<std::shared_ptr<Link>> orphans;
  {
    std::lock_guard lock(mutex_);
    auto& known = remotes_[process];
    for (auto& entry : remote.nodes) {
      const NodeAddress& node = entry.second;
      bool seen = std::any_of(known.nodes.begin(), known.nodes.end(),
                              [&](auto& k) { return k.second.address == node.address; });
      if (!seen) newPools.push_back(node.pool);
    }
    if (gone) {
      remotes_.erase(process);
      // Its links end at once: it said farewell.
      for (auto& [id, link] : accepted_) {
        if (id.first == process) orphans.push_back(link);
      }
      for (auto& [number, link] : opened_) {
        if (link->PeerInbox() == InboxOf(process)) orphans.push_back(link);
      }
    } else {
      known = std::move(remote);
    }
    if (query) announceDue_ = true;
  }
  if (query) wake_.notify_all();
  for (auto& link : orphans) link->Drop();
  if (!newPools.empty()) NotifyWatchers(newPools);
}

void Core::OnInbox(const uint8_t* data, size_t size) {
  Header header;
  size_t used = ReadHeader(data, size, header);
  if (used == 0 || !IsProcessKey(header.openerKey)) return;  // not ours
  const uint8_t* body = data + used;
  size_t bodySize = size - used;
  if (header.kind == Kind::Hello) {
    if (header.role == kByOpener && header.seq == 1) OnHello(header, body, bodySize);
    return;
  }
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    if (header.role == kByServer) {
      if (header.openerKey != key_) return;
      auto it = opened_.find(header.link);
      if (it != opened_.end()) link = it->second;
    } else {
      auto it = accepted_.find({header.openerKey, header.link});
      if (it != accepted_.end()) link = it->second;
    }
  }
  if (link) {
    link->Receive(header, body, bodySize);
  } else if (header.role == kByOpener && header.kind != Kind::Bye) {
    // A link we no longer know of: its opener hears that it is over.
    std::vector<uint8_t> bye;
    PutHeader(bye, {Kind::Bye, kByServer, header.openerKey, header.link, 0});
    Publish(InboxOf(header.openerKey), bye.data(), bye.size());
  }
}

void Core::OnHello(const Header& header, const uint8_t* body, size_t size) {
  if (size < 4) return;
  uint64_t targetSize = uint64_t{body[0]} | uint64_t{body[1]} << 8 | uint64_t{body[2]} << 16 | uint64_t{body[3]} << 24;
  if (targetSize > size - 4) return;
  std::string target(reinterpret_cast<const char*>(body + 4), targetSize);
  NodeAddress caller;
  if (!ParseNodeAddress(nlohmann::json::parse(body + 4 + targetSize, body + size, nullptr, false), caller)) return;
  std::shared_ptr<Acceptor> acceptor;
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || accepted_.count({header.openerKey, header.link})) return;
    auto it = mine_.find(target);
    if (it != mine_.end()) acceptor = it->second.acceptor.lock();
    link = std::make_shared<Link>(weak_from_this(), settings_, false, header.openerKey, header.link,
                                  InboxOf(header.openerKey), caller.address);
    link->HeardHello();
    if (acceptor) accepted_[{header.openerKey, header.link}] = link;
  }
  auto sink = acceptor ? acceptor->Accept(caller, link) : nullptr;
  if (!sink) {
    {
      std::lock_guard lock(mutex_);
      accepted_.erase({header.openerKey, header.link});
    }
    link->SendVerdict(false);
    return;
  }
  link->SetSink(std::move(sink));
  link->SendVerdict(true);
}

void Core::Heartbeat() {
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    for (auto& [number, link] : opened_) links.push_back(link);
    for (auto& [id, link] : accepted_) links.push_back(link);
    // A process that stopped announcing is gone, with its nodes.
    auto now = Clock::now();
    for (auto it = remotes_.begin(); it != remotes_.end();) {
      it = now - it->second.heard > settings_.silence ? remotes_.erase(it) : std::next(it);
    }
  }
  auto now = Clock::now();
  std::vector<const Link*> over;
  for (auto& link : links) {
    if (!link->Tick(now, settings_.heartbeat, settings_.silence)) over.push_back(link.get());
  }
  if (over.empty()) return;
  std::lock_guard lock(mutex_);
  std::erase_if(opened_, [&](auto& entry) { return std::count(over.begin(), over.end(), entry.second.get()) != 0; });
  std::erase_if(accepted_, [&](auto& entry) { return std::count(over.begin(), over.end(), entry.second.get()) != 0; });
}

void Core::DropEverything() {
  std::map<uint64_t, std::shared_ptr<Link>> opened;
  std::map<std::pair<std::string, uint64_t>, std::shared_ptr<Link>> accepted;
  {
    std::lock_guard lock(mutex_);
    opened.swap(opened_);
    accepted.swap(accepted_);
    remotes_.clear();
  }
  for (auto& [number, link] : opened) link->Drop();
  for (auto& [id, link] : accepted) link->Drop();
}

void Core::OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
  ClientCallback inCallback;
  std::unique_ptr<natsMsg, void (*)(natsMsg*)> owned(message, natsMsg_Destroy);
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(message));
  auto size = static_cast<size_t>(natsMsg_GetDataLength(message));
  const char* subject = natsMsg_GetSubject(message);
  if (subject && core->dirSubject_ == subject) {
    core->OnDirectory(data, size);
  } else {
    core->OnInbox(data, size);
  }
}

void Core::OnDisconnected(natsConnection*, void* closure) {
  ClientCallback inCallback;
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  bool report;
  {
    std::lock_guard lock(core->mutex_);
    if (core->stopping_) return;
    report = !core->reported_;
    core->reported_ = true;
    core->droppedSinceConnect_ = true;
  }
  // Messages may have been lost on the way: every link through the server ends.
  core->DropEverything();
  if (report) {
    core->Report("The NATS server at <" + ShownUrl(core->settings_.url) +
                 "> was lost: its links are closed, and only nodes of this machine can be reached until it answers");
  }
}

void Core::OnReconnected(natsConnection*, void* closure) {
  ClientCallback inCallback;
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  {
    std::lock_guard lock(core->mutex_);
    core->reported_ = false;
  }
  core->PublishDirectory(true);
}

void Core::OnClosed(natsConnection*, void* closure) {
  ClientCallback inCallback;
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  {
    std::lock_guard lock(core->mutex_);
    core->lost_ = true;
  }
  core->wake_.notify_all();
}

// The transport that the kernel holds; the core behind it may outlive it in the client library's callbacks.
class NatsTransportImpl final : public Transport {
 public:
  explicit NatsTransportImpl(const NatsSettings& settings) : core_(std::make_shared<Core>(settings)) { core_->Begin(); }
  ~NatsTransportImpl() override { core_->Shutdown(); }

  std::string NewAddress() override { return core_->NewAddress(); }
  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) override {
    core_->Announce(node, std::move(acceptor));
  }
  void Withdraw(const std::string& address) override { core_->Withdraw(address); }
  std::vector<NodeAddress> FindNodes(StringView pool) override { return core_->FindNodes(pool); }
  bool FindNode(const std::string& address, NodeAddress& out) override { return core_->FindNode(address, out); }
  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) override {
    return core_->WatchPool(pool, std::move(onAnnounced));
  }
  void Unwatch(uint64_t watch) override { core_->Unwatch(watch); }
  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                               std::shared_ptr<FrameSink> sink) override {
    return core_->Open(target, caller, std::move(sink));
  }
  uint64_t ListenErrors(std::function<void(const std::string&)> onError) override {
    return core_->ListenErrors(std::move(onError));
  }
  void StopListening(uint64_t listener) override { core_->StopListening(listener); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

NatsSettings NatsSettingsFromEnvironment() {
  NatsSettings settings;
  auto read = [](const char* name) { return isEnvSet(name) ? getEnv(name) : std::string(); };
  settings.url = read("HX_NATS_URL");
  settings.user = read("HX_NATS_USER");
  settings.password = read("HX_NATS_PASSWORD");
  settings.token = read("HX_NATS_TOKEN");
  settings.credentials = read("HX_NATS_CREDS");
  settings.ca = read("HX_NATS_CA");
  settings.certificate = read("HX_NATS_CERT");
  settings.key = read("HX_NATS_KEY");
  return settings;
}

std::shared_ptr<Transport> NatsTransport(const NatsSettings& settings) {
  return std::make_shared<NatsTransportImpl>(settings);
}

std::string ShownUrl(const std::string& url) {
  std::string shown;
  for (size_t begin = 0; begin <= url.size();) {
    size_t end = std::min(url.find(',', begin), url.size());
    std::string one = url.substr(begin, end - begin);
    size_t scheme = one.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t at = one.rfind('@');
    if (at != std::string::npos && at >= hostStart) one.erase(hostStart, at + 1 - hostStart);
    if (!shown.empty()) shown += ",";
    shown += one;
    begin = end + 1;
  }
  return shown;
}

}  // namespace HX::kernel
