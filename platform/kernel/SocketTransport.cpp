// The socket transport. Each process that announces a node listens on one Unix-domain socket of the announcement
// folder and holds a lock beside it; each announced node is a small file there, named after its escaped pool. A
// file whose process no longer holds its lock was left by a killed process: it is ignored and removed. Every
// stream is a connection of its own. Once it reaches a node's links it is read by that node's compute thread while
// the thread is idle, and by the process's one reading thread while it computes, so reading never waits for a
// compute thread; a sender writes at once on an idle connection, and what queues up behind a write goes out in one
// write.
#include "platform/kernel/SocketTransport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "HX/System.h"
#include "platform/kernel/Access.h"
#include "platform/kernel/ContextImpl.h"
#include "platform/kernel/ExitGate.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/NatsTransport.h"
#include "platform/kernel/NodeAddressText.h"
#include "platform/kernel/SinkEnd.h"
#include "platform/kernel/SpinPolicy.h"
#include "platform/kernel/UniqueFd.h"
#include "platform/kernel/Wire.h"

namespace HX::kernel {

namespace {

// An entry's file name holds the escaped pool, the process key and the node number, within the 255 bytes of a name.
constexpr size_t kMaxEscapedPool = 255 - 2 - 64 - 20;
// The longest name of a process's socket: "<pid>-<16 hex digits>.sock", a process number having at most 7 digits.
constexpr size_t kLongestSocketName = 7 + 1 + 16 + 5;
// The longest folder whose sockets a socket address can name, with the "/" between them and the closing NUL.
constexpr size_t kMaxFolder = sizeof(sockaddr_un::sun_path) - 1 - 1 - kLongestSocketName;

// "unix:<process>:<node>" -> process, node.
bool SplitAddress(const std::string& address, std::string& process, std::string& node) {
  if (address.rfind("unix:", 0) != 0) return false;
  auto colon = address.find(':', 5);
  if (colon == std::string::npos || colon == 5 || colon + 1 == address.size()) return false;
  process = address.substr(5, colon - 5);
  node = address.substr(colon + 1);
  auto safe = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
  };
  return safe(process) && safe(node);
}

bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == getuid();
}

std::string ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return {};
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd.Get(), chunk, sizeof(chunk))) > 0 && text.size() < (1u << 20)) text.append(chunk, n);
  return text;
}

// The reading thread of the process, shared by every socket transport. It runs until the process exits: then it
// stops and is joined, before the statics that its handlers use (the event loop's error categories among them) are
// destroyed. The object itself is never destroyed, so that a connection ending during the exit still finds its loop.
class Io {
 public:
  static Io& Get() {
    static Io* io = new Io();
    return *io;
  }
  asio::io_context& Context() { return context_; }
  template <class F>
  void Post(F&& f) {
    asio::post(context_, std::forward<F>(f));
  }
  bool OnThread() const { return std::this_thread::get_id() == id_; }
  /// Queues a write that a sender leaves to this thread. The writes run in the thread's next turn, and also between
  /// the reads of a look at the busy nodes' links, which a flood of frames can make long: a write never waits for a
  /// whole look.
  void PostWrite(std::function<void()> write) {
    bool first;
    {
      std::lock_guard lock(writesMutex_);
      first = writes_.empty();
      writes_.push_back(std::move(write));
      hasWrites_.store(true, std::memory_order_release);
    }
    if (first) asio::post(context_, [this] { RunWrites(); });
  }

 private:
  Io() : guard_(asio::make_work_guard(context_)) {
    // Made before the exit handler is registered, so destroyed only after it ran.
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    // The links of the nodes whose compute thread is busy are read here, and the writes left to this thread go on
    // between their reads.
    LinkPoller::SetBusyWatch([this] { asio::post(context_, [this] { LookAtBusyLater(); }); }, [this] { RunWrites(); });
    thread_ = std::thread([this] { Run(); });
    id_ = thread_.get_id();
    std::atexit([] { Get().StopAtExit(); });
  }

  void LookAtBusyLater() {
    busyLook_.expires_after(LinkPoller::kBusyLook);
    busyLook_.async_wait([this](const asio::error_code& error) {
      looked_ = true;
      if (!error && LinkPoller::LookAtBusy()) LookAtBusyLater();
    });
  }

  void RunWrites() {
    if (!hasWrites_.load(std::memory_order_acquire)) return;
    std::vector<std::function<void()>> writes;
    {
      std::lock_guard lock(writesMutex_);
      writes.swap(writes_);
      hasWrites_.store(false, std::memory_order_relaxed);
    }
    for (auto& write : writes) write();
  }

  // Stops the loop and waits, within a bound, for the handler under way; then joins the thread, so that nothing of
  // it runs while the exit goes on. Handlers must be quick; one that is stuck is not waited for beyond the bound,
  // so that the exit always ends. An exit from a handler cannot wait for the thread it runs on.
  void StopAtExit() {
    ExitGate::Close();
    stopping_.store(true);
    context_.stop();
    if (OnThread() || !thread_.joinable()) return;
    bool stopped;
    {
      std::unique_lock lock(stoppedMutex_);
      stopped = stoppedCv_.wait_for(lock, std::chrono::seconds(2), [this] { return stopped_; });
    }
    if (stopped) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  // An answer often follows within microseconds: looking for work a little while before sleeping in the event loop
  // saves the wake-up. An idle process soon sleeps and then uses no processor time. A wake-up for a look at the busy
  // nodes is not followed by a spin: what the look read went to the nodes' mailboxes and the next look is a
  // millisecond away, so spinning then would only keep a processor from the threads that compute.
  void Run() {
    SpinPolicy spin;
    const auto stopping = [this] { return stopping_.load(std::memory_order_relaxed); };
    while (!stopping()) {
      looked_ = false;
      context_.run_one();
      if (looked_) continue;
      spin.Woke();
      while (!stopping() && spin.Spin([&] { return context_.poll() > 0 || stopping(); })) {
      }
    }
    {
      std::lock_guard lock(stoppedMutex_);
      stopped_ = true;
    }
    stoppedCv_.notify_all();
  }
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::steady_timer busyLook_{context_};  // reading thread only
  bool looked_ = false;                    // reading thread only: the handler that ran was the look at busy nodes
  std::thread thread_;                     // joined by the exit handler only
  std::thread::id id_;
  std::atomic<bool> stopping_{false};
  std::mutex writesMutex_;
  std::vector<std::function<void()>> writes_;  // guarded by writesMutex_
  std::atomic<bool> hasWrites_{false};         // `writes_` is not empty
  std::mutex stoppedMutex_;
  std::condition_variable stoppedCv_;
  bool stopped_ = false;  // guarded by stoppedMutex_
};

// One stream: a connection with a frame reader and a write queue. Its sink is called by one thread at a time: the
// reading thread, or, once the connection was handed over, whichever thread its node's poller reads it on.
class Connection final : public Stream, public PolledStream, public std::enable_shared_from_this<Connection> {
 public:
  using HelloHandler =
      std::function<std::shared_ptr<FrameSink>(const NodeAddress&, uint64_t node, std::shared_ptr<Stream> back)>;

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
    const bool fits = wire::Code(static_cast<uint8_t>(frame.kind), frame, coded[0], limits_.maxFrame);
    return Queue(coded, fits);
  }

  bool SendPair(Frame&& first, Frame&& second) override {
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

  void ReadAgain() override {
    std::lock_guard lock(mutex_);
    ++readAgains_;
    inboundHeld_ = false;
    if (readPaused_ && queued_ <= limits_.readPausedAbove) {
      readPaused_ = false;
      Io::Get().Post([self = shared_from_this()] { self->Read(); });
    }
  }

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
    if (writing_) {
      // It leaves with the write under way, or right after it. The last task of a backlog takes back a write left
      // to the reading thread and not begun yet: what the backlog's tasks sent leaves now, together.
      if (!handedOff_ || MoreToSend::Likely() || !MoreToSend::Said()) return true;
      handedOff_ = false;
      WriteQueued(std::move(lock));
      return true;
    }
    writing_ = true;
    const auto now = std::chrono::steady_clock::now();
    const bool burst = !MoreToSend::Said() && now - lastDirect_ < kBurst;
    if ((MoreToSend::Likely() || burst) && !Io::Get().OnThread()) {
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

  enum class Wrote { All, Blocked, Failed };

  // Writes `inflight_` from where it stands while the socket takes it, as many frames at a time as one call can
  // carry; frames written whole are let go at once. Called without the lock, by the holder of `writing_`;
  // `released` counts the bytes let go, `progressed` tells whether any byte was taken.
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
        released += frame.Held();
        frame = wire::Coded();
        ++sent_;
        sentBytes_ = 0;
      }
    }
    inflight_.clear();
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
  void WriteQueued(std::unique_lock<std::mutex> lock, bool progressed = false) {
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
    if (readPaused_ && !inboundHeld_ && queued_ <= limits_.readPausedAbove) {
      readPaused_ = false;
      Io::Get().Post([self = shared_from_this()] { self->Read(); });
    }
  }

  enum class Reading { On, HeldForPeer, HeldForNode };

  // On the reading thread, after frames were handed on: reading pauses while the peer leaves too much of what is
  // queued for it unread, and while its node has too much of what it sent left to handle.
  Reading KeepReading() {
    // Read first: a `ReadAgain` that comes after the sink was asked is seen below, and keeps the reading on.
    const uint64_t readAgains = readAgains_.load();
    const uint64_t unhandled = sinkEnd_.WithSink([](FrameSink* sink) { return sink ? sink->Unhandled() : 0; });
    std::lock_guard lock(mutex_);
    if (ended_) return Reading::On;
    inboundHeld_ = !peerGone_ && unhandled > limits_.maxUnhandled && readAgains == readAgains_.load();
    const bool outboundHeld = queued_ > limits_.readPausedAbove;
    if (!inboundHeld_ && !outboundHeld) return Reading::On;
    readPaused_ = true;
    return outboundHeld ? Reading::HeldForPeer : Reading::HeldForNode;
  }

  // Nothing is being written: queues that many frames grew are let go, smaller ones are kept for the next frames.
  // The lock is held.
  void TrimLocked() {
    constexpr size_t kKeptFrames = 1024;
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
        readPaused_ = queued_ > limits_.readPausedAbove;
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
      resume = readPaused_ && queued_ <= limits_.readPausedAbove;
      if (resume) readPaused_ = false;
    }
    if (resume) Read();
  }

  // Hands the whole frames read so far to the sink; false once the stream ended.
  bool Deliver() {
    uint8_t kind = 0;
    Frame frame(FrameKind::Open);
    int got;
    while ((got = reader_.Next(kind, frame)) == 1) {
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
      } else if (wire::IsStreamKind(kind)) {
        frame.kind = static_cast<FrameKind>(kind);
        if (!sinkEnd_.Deliver(std::move(frame))) return false;
        frame = Frame(FrameKind::Open);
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
    if (sink) sink->ReadAgainBelow(std::max<uint64_t>(limits_.maxUnhandled / 2, 1));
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
  const SocketLimits limits_;
  wire::Reader reader_;  // the reading thread, then under readMutex_ once handed over
  SinkEnd sinkEnd_;
  HelloHandler onHello_;  // reading thread only
  std::mutex mutex_;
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

  bool watchingHangUp_ = false;  // guarded by readMutex_: held for the node, the poller watches for the peer's going
  std::atomic<uint64_t> readAgains_{0};  // written under mutex_: counts the sink's `ReadAgain`
};

std::string ThisProcessKey() {
  std::random_device random;
  char key[64];
  std::snprintf(key, sizeof(key), "%ld-%08x%08x", static_cast<long>(::getpid()), random(), random());
  return key;
}

bool MakePrivateFolder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "The runtime folder <" + folder + "> cannot be made: " + std::strerror(errno);
    return false;
  }
  return true;
}

class SocketTransportImpl;

// A process that ends normally takes its files out of the folder: what its transports still hold there is removed
// at exit (the default transport is never destroyed). A killed process leaves them, and the next process that looks
// clears them.
class ExitCleanup {
 public:
  static ExitCleanup& Get() {
    static ExitCleanup* cleanup = new ExitCleanup();  // never destroyed: used by the exit handler
    return *cleanup;
  }
  void Add(SocketTransportImpl* transport) {
    std::lock_guard lock(mutex_);
    if (!registered_) registered_ = std::atexit([] { Get().RunAll(); }) == 0;
    live_.push_back(transport);
  }
  void Remove(SocketTransportImpl* transport) {
    std::lock_guard lock(mutex_);
    std::erase(live_, transport);
  }

 private:
  void RunAll();
  std::mutex mutex_;
  bool registered_ = false;                 // guarded by mutex_
  std::vector<SocketTransportImpl*> live_;  // guarded by mutex_
};

class SocketTransportImpl final : public Transport, public std::enable_shared_from_this<SocketTransportImpl> {
 public:
  SocketTransportImpl(std::string folder, bool ownsFolder, const SocketLimits& limits)
      : folder_(std::move(folder)),
        ownsFolder_(ownsFolder),
        process_(ThisProcessKey()),
        limits_(limits),
        acceptBelow_(AcceptBelow(limits.spareDescriptors)) {}

  ~SocketTransportImpl() override {
    ExitCleanup::Get().Remove(this);
    std::lock_guard lock(mutex_);
    for (auto& [number, node] : nodes_) ::unlink(EntryPath(node.node).c_str());
    if (listener_) {
      Io::Get().Post([listener = listener_] {
        asio::error_code ignored;
        listener->close(ignored);
      });
    }
    if (inotify_) {
      Io::Get().Post([watcher = inotify_] {
        asio::error_code ignored;
        watcher->close(ignored);
      });
    }
    if (started_) {
      ::unlink(SocketPath(process_).c_str());
      ::unlink(LockPath(process_).c_str());
      lockFd_.Reset();
    }
    if (ownsFolder_) ::rmdir(folder_.c_str());
  }

  /// At the process's exit: the entries of its nodes, its socket and its lock leave the folder. Skipped when the
  /// transport is busy at that moment, as a killed process's files would be.
  void RemoveFiles() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (auto& [number, node] : nodes_) ::unlink(EntryPath(node.node).c_str());
    if (started_) {
      ::unlink(SocketPath(process_).c_str());
      ::unlink(LockPath(process_).c_str());
    }
  }

  std::string NewAddress() override { return "unix:" + process_ + ":" + std::to_string(++lastNode_); }

  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) override {
    std::unique_lock lock(mutex_);
    if (!StartLocked()) return;
    std::string process, number;
    if (!SplitAddress(node.address, process, number)) return;
    nodes_[number] = {node, std::move(acceptor)};
    auto json = NodeAddressJson(node);
    json["order"] = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::string text = json.dump();
    std::string path = EntryPath(node);
    std::string temporary = folder_ + "/.tmp-" + process_ + "-" + number;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return;
    bool written = ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.Reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
  }

  std::string AnnounceProblem(const NodeAddress& node) override {
    const std::string escaped = EscapePoolName(node.pool);
    if (escaped.size() <= kMaxEscapedPool) return {};
    return "Node of pool <" + node.pool + "> is not announced to other processes: its escaped name takes " +
           std::to_string(escaped.size()) + " bytes, over the limit of " + std::to_string(kMaxEscapedPool);
  }

  void Withdraw(const std::string& address) override {
    std::string process, number;
    if (!SplitAddress(address, process, number)) return;
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(number);
    if (it == nodes_.end()) return;
    ::unlink(EntryPath(it->second.node).c_str());
    nodes_.erase(it);
  }

  std::vector<NodeAddress> FindNodes(StringView pool) override {
    std::string prefix = EscapePoolName(pool.ToString()) + "~";
    std::vector<std::pair<uint64_t, NodeAddress>> found;
    std::map<std::string, bool> alive;
    for (auto& [name, inode] : Entries()) {
      if (name.rfind(prefix, 0) != 0) continue;
      NodeAddress node;
      uint64_t order = 0;
      if (ReadEntry(name, inode, alive, node, &order) && StringView(node.pool) == pool)
        found.emplace_back(order, std::move(node));
    }
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<NodeAddress> nodes;
    nodes.reserve(found.size());
    for (auto& [order, node] : found) nodes.push_back(std::move(node));
    return nodes;
  }

  bool FindNode(const std::string& address, NodeAddress& out) override {
    std::string process, number;
    if (!SplitAddress(address, process, number)) return false;
    std::string suffix = "~" + process + "~" + number;
    std::map<std::string, bool> alive;
    for (auto& [name, inode] : Entries()) {
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          ReadEntry(name, inode, alive, out) && out.address == address) {
        return true;
      }
    }
    return false;
  }

  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) override {
    std::lock_guard lock(mutex_);
    StartLocked();
    watches_[++lastWatch_] = {EscapePoolName(pool.ToString()) + "~", std::move(onAnnounced)};
    return lastWatch_;
  }

  void Unwatch(uint64_t watch) override {
    std::function<void()> released;  // destroyed outside the lock: it may own what takes it again
    std::lock_guard lock(mutex_);
    auto it = watches_.find(watch);
    if (it == watches_.end()) return;
    released = std::move(it->second.onAnnounced);
    watches_.erase(it);
  }

  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                               std::shared_ptr<FrameSink> sink) override {
    std::string process, number;
    if (!SplitAddress(target, process, number)) return nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!StartLocked()) return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(process);
    if (path.size() >= sizeof(address.sun_path)) return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Nothing here waits for the server: the connection is made without blocking, and the server's answer is
    // read by the reading thread.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return nullptr;
    bool later = false;
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      later = errno == EAGAIN;  // the server's queue is full: tried again from the reading thread
      if (!later) {
        fd.Reset();
        if (!Alive(process)) ClearProcess(process);
        return nullptr;
      }
    }
    wire::Coded hello;
    Frame frame(FrameKind::Open);
    frame.selection = std::stoull(number);
    frame.text = NodeAddressText(caller);
    if ((!later && !PeerIsThisUser(fd.Get())) || !wire::Code(wire::kHello, frame, hello)) return nullptr;
    auto connection = std::make_shared<Connection>(std::move(fd), limits_);
    connection->Call(std::move(sink), std::move(hello), later ? std::optional(address) : std::nullopt);
    return connection;
  }

 private:
  struct Announced {
    NodeAddress node;
    std::weak_ptr<Acceptor> acceptor;
  };
  struct Watch {
    std::string prefix;
    std::function<void()> onAnnounced;
  };

  std::string SocketPath(const std::string& process) const { return folder_ + "/" + process + ".sock"; }
  std::string LockPath(const std::string& process) const { return folder_ + "/" + process + ".lock"; }
  std::string EntryPath(const NodeAddress& node) const {
    std::string process, number;
    SplitAddress(node.address, process, number);
    return folder_ + "/" + EscapePoolName(node.pool) + "~" + process + "~" + number;
  }

  // Listens, takes this process's lock and watches the folder; once. Called with the lock held.
  bool StartLocked() {
    if (started_) return listener_ != nullptr;
    started_ = true;
    ExitCleanup::Get().Add(this);
    // The lock is taken under a passing name and then put in place, so that nobody sees it free meanwhile.
    std::string passing = folder_ + "/.tmp-" + process_ + ".lock";
    lockFd_.Reset(::open(passing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFd_ || ::flock(lockFd_.Get(), LOCK_EX) != 0 || ::rename(passing.c_str(), LockPath(process_).c_str()) != 0)
      return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(process_);
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    ::unlink(path.c_str());
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd.Get(), 128) != 0)
      return false;
    listener_ = std::make_shared<asio::posix::stream_descriptor>(Io::Get().Context(), fd.Get());
    fd.Release();  // the loop's descriptor owns it now
    UniqueFd watcher(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watcher && ::inotify_add_watch(watcher.Get(), folder_.c_str(), IN_MOVED_TO | IN_CREATE) >= 0) {
      inotify_ = std::make_shared<asio::posix::stream_descriptor>(Io::Get().Context(), watcher.Get());
      watcher.Release();
    }
    std::weak_ptr<SocketTransportImpl> weak = weak_from_this();
    Io::Get().Post([weak, listener = listener_, watcher = inotify_] {
      AcceptNext(weak, listener);
      if (watcher) WatchNext(weak, watcher, std::make_shared<std::vector<char>>(64 * 1024));
    });
    return true;
  }

  static void AcceptNext(const std::weak_ptr<SocketTransportImpl>& weak,
                         const std::shared_ptr<asio::posix::stream_descriptor>& listener) {
    listener->async_wait(asio::posix::descriptor_base::wait_read, [weak, listener](const asio::error_code& error) {
      if (!error) AcceptSome(weak, listener);
    });
  }

  // Takes a few of the waiting connections, then lets the loop read those (and let go of the ones their caller
  // already closed) before it takes more: accepting until none is left would let a caller that connects and closes
  // in a loop fill the process's descriptors, and the process would go on, and exit, without any to spare.
  static void AcceptSome(const std::weak_ptr<SocketTransportImpl>& weak,
                         const std::shared_ptr<asio::posix::stream_descriptor>& listener) {
    auto self = weak.lock();
    if (!self) return;
    for (int taken = 0;; ++taken) {
      if (taken >= self->limits_.acceptsPerWake) {
        Io::Get().Post([weak, listener] { AcceptSome(weak, listener); });
        return;
      }
      // Descriptors are handed out lowest first, so the lowest free one tells whether the table is nearly full: if
      // it is, the caller is not even taken from the queue.
      if (!self->LeavesSpare(LowestFreeDescriptor(listener->native_handle()))) return Rest(weak, listener);
      UniqueFd fd(::accept4(listener->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (!fd && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
        return Rest(weak, listener);
      if (!fd) break;
      if (!self->LeavesSpare(fd.Get())) return Rest(weak, listener);  // another thread took descriptors meanwhile
      if (!PeerIsThisUser(fd.Get())) continue;                        // only this user's processes may reach our nodes
      auto connection = std::make_shared<Connection>(std::move(fd), self->limits_);
      connection->Serve(
          [weak](const NodeAddress& caller, uint64_t node, std::shared_ptr<Stream> back) -> std::shared_ptr<FrameSink> {
            auto self = weak.lock();
            if (!self) return nullptr;
            std::shared_ptr<Acceptor> acceptor;
            {
              std::lock_guard lock(self->mutex_);
              auto it = self->nodes_.find(std::to_string(node));
              if (it != self->nodes_.end()) acceptor = it->second.acceptor.lock();
            }
            return acceptor ? acceptor->Accept(caller, std::move(back)) : nullptr;
          });
    }
    AcceptNext(weak, listener);
  }

  // The listener stays readable while nothing can be taken: waiting on it again would spin. It rests instead, until
  // connections that end give their descriptors back; the callers wait in its queue meanwhile.
  static void Rest(const std::weak_ptr<SocketTransportImpl>& weak,
                   const std::shared_ptr<asio::posix::stream_descriptor>& listener) {
    auto self = weak.lock();
    if (!self) return;
    auto rest = std::make_shared<asio::steady_timer>(Io::Get().Context(), self->limits_.acceptPause);
    rest->async_wait([weak, listener, rest](const asio::error_code& error) {
      if (!error) AcceptNext(weak, listener);
    });
  }

  // The descriptor that the next one opened would get (-1 when none is free), found by taking and giving back a
  // copy of `open`.
  static int LowestFreeDescriptor(int open) { return UniqueFd(::fcntl(open, F_DUPFD_CLOEXEC, 0)).Get(); }

  // The first descriptor that accepted connections leave to the process: the soft limit, read once, less the spare
  // ones.
  static int AcceptBelow(int spare) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
      return INT_MAX;
    const int most = static_cast<int>(limit.rlim_cur);
    return most - std::clamp(spare, 0, most / 2);
  }

  // Whether a connection may hold descriptor `fd`, the lowest free one, and leave the spare ones to the process.
  bool LeavesSpare(int fd) const { return fd >= 0 && fd < acceptBelow_; }

  static void WatchNext(const std::weak_ptr<SocketTransportImpl>& weak,
                        const std::shared_ptr<asio::posix::stream_descriptor>& watcher,
                        const std::shared_ptr<std::vector<char>>& buffer) {
    watcher->async_read_some(asio::buffer(*buffer),
                             [weak, watcher, buffer](const asio::error_code& error, size_t count) {
                               if (error) return;
                               auto self = weak.lock();
                               if (!self) return;
                               std::vector<std::function<void()>> toCall;
                               for (size_t at = 0; at + sizeof(inotify_event) <= count;) {
                                 auto* event = reinterpret_cast<const inotify_event*>(buffer->data() + at);
                                 std::string name = event->len ? std::string(event->name) : std::string();
                                 std::lock_guard lock(self->mutex_);
                                 for (auto& [id, watch] : self->watches_) {
                                   if (name.rfind(watch.prefix, 0) == 0) toCall.push_back(watch.onAnnounced);
                                 }
                                 at += sizeof(inotify_event) + event->len;
                               }
                               for (auto& call : toCall) call();
                               WatchNext(weak, watcher, buffer);
                             });
  }

  // The entries of the folder (name, inode). What was read of entries no longer there is forgotten.
  std::vector<std::pair<std::string, uint64_t>> Entries() {
    std::vector<std::pair<std::string, uint64_t>> names;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.empty() || name[0] == '.' || name.find('~') == std::string::npos) continue;
      names.emplace_back(std::move(name), entry->d_ino);
    }
    ::closedir(dir);
    std::lock_guard lock(readMutex_);
    if (read_.size() > names.size()) {
      std::map<std::string, Read> kept;
      for (auto& [name, inode] : names) {
        auto it = read_.find(name);
        if (it != read_.end()) kept.insert(read_.extract(it));
      }
      read_.swap(kept);
    }
    return names;
  }

  // Reads an entry, once for each file put under that name; one of a process that is gone is removed, with what
  // that process left. `alive` keeps what was learnt of each process during one look at the folder.
  bool ReadEntry(const std::string& name, uint64_t inode, std::map<std::string, bool>& alive, NodeAddress& out,
                 uint64_t* order = nullptr) {
    auto last = name.rfind('~');
    auto before = name.rfind('~', last - 1);
    if (before == std::string::npos) return false;
    std::string process = name.substr(before + 1, last - before - 1);
    auto known = alive.find(process);
    if (known == alive.end()) known = alive.emplace(process, Alive(process)).first;
    if (!known->second) {
      ClearProcess(process);
      ::unlink((folder_ + "/" + name).c_str());
      std::lock_guard lock(readMutex_);
      read_.erase(name);
      return false;
    }
    {
      std::lock_guard lock(readMutex_);
      auto it = read_.find(name);
      if (it != read_.end() && it->second.inode == inode) {
        out = it->second.node;
        if (order) *order = it->second.order;
        return true;
      }
    }
    Read entry{inode, {}, 0};
    if (!ParseNodeAddressText(ReadFile(folder_ + "/" + name), entry.node, &entry.order)) return false;
    out = entry.node;
    if (order) *order = entry.order;
    std::lock_guard lock(readMutex_);
    read_[name] = std::move(entry);
    return true;
  }

  // A process is alive while it holds its lock.
  bool Alive(const std::string& process) {
    if (process == process_) return true;
    UniqueFd fd(::open(LockPath(process).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  void ClearProcess(const std::string& process) {
    ::unlink(SocketPath(process).c_str());
    ::unlink(LockPath(process).c_str());
  }

  const std::string folder_;
  const bool ownsFolder_;
  const std::string process_;
  const SocketLimits limits_;
  const int acceptBelow_;  // accepted connections take only descriptors below it
  std::atomic<uint64_t> lastNode_{0};
  std::mutex mutex_;
  bool started_ = false;                                      // guarded by mutex_
  UniqueFd lockFd_;                                           // guarded by mutex_
  std::shared_ptr<asio::posix::stream_descriptor> listener_;  // guarded by mutex_
  std::shared_ptr<asio::posix::stream_descriptor> inotify_;   // guarded by mutex_
  std::map<std::string, Announced> nodes_;                    // guarded by mutex_, by node number
  std::map<uint64_t, Watch> watches_;                         // guarded by mutex_
  uint64_t lastWatch_ = 0;                                    // guarded by mutex_
  // What was read of the folder's entries: an entry's file is written whole under a passing name and then renamed,
  // so a name with the same inode holds the same text.
  struct Read {
    uint64_t inode;
    NodeAddress node;
    uint64_t order;
  };
  std::mutex readMutex_;
  std::map<std::string, Read> read_;  // guarded by readMutex_, by entry name
};

void ExitCleanup::RunAll() {
  ExitGate::Close();
  std::lock_guard lock(mutex_);
  for (auto* transport : live_) transport->RemoveFiles();
  live_.clear();
}

// Nodes of this process through the in-process transport, the others through the sockets. Every node is announced
// on both, under the socket transport's address, which means the same in every process. The same joins the
// machine's sockets to the network, whose addresses are the sockets' too.
class NearestTransport final : public Transport {
 public:
  NearestTransport(std::shared_ptr<Transport> near, std::shared_ptr<Transport> far, bool nearNames = false)
      : near_(std::move(near)), far_(std::move(far)), nearNames_(nearNames) {}

  std::string NewAddress() override { return nearNames_ ? near_->NewAddress() : far_->NewAddress(); }
  uint64_t ListenErrors(std::function<void(const std::string&)> onError) override {
    return far_->ListenErrors(std::move(onError));
  }
  void StopListening(uint64_t listener) override { far_->StopListening(listener); }
  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) override {
    // The process is announced on the machine first, so that once found in it a node is on the machine too; but
    // the machine on the network only after, so that a neighbour that finds it there also finds its socket.
    if (nearNames_) near_->Announce(node, acceptor);
    far_->Announce(node, acceptor);
    if (!nearNames_) near_->Announce(node, std::move(acceptor));
  }
  std::string AnnounceProblem(const NodeAddress& node) override {
    std::string problem = near_->AnnounceProblem(node);
    return problem.empty() ? far_->AnnounceProblem(node) : problem;
  }
  void Withdraw(const std::string& address) override {
    near_->Withdraw(address);
    far_->Withdraw(address);
  }
  std::vector<NodeAddress> FindNodes(StringView pool) override {
    auto nodes = near_->FindNodes(pool);
    for (auto& node : far_->FindNodes(pool)) {
      bool known =
          std::any_of(nodes.begin(), nodes.end(), [&](const NodeAddress& n) { return n.address == node.address; });
      if (!known) nodes.push_back(std::move(node));
    }
    return nodes;
  }
  bool FindNode(const std::string& address, NodeAddress& out) override {
    return near_->FindNode(address, out) || far_->FindNode(address, out);
  }
  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) override {
    uint64_t nearWatch = near_->WatchPool(pool, onAnnounced);
    uint64_t farWatch = far_->WatchPool(pool, std::move(onAnnounced));
    std::lock_guard lock(mutex_);
    watches_[++lastWatch_] = {nearWatch, farWatch};
    return lastWatch_;
  }
  void Unwatch(uint64_t watch) override {
    std::pair<uint64_t, uint64_t> inner;
    {
      std::lock_guard lock(mutex_);
      auto it = watches_.find(watch);
      if (it == watches_.end()) return;
      inner = it->second;
      watches_.erase(it);
    }
    near_->Unwatch(inner.first);
    far_->Unwatch(inner.second);
  }
  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                               std::shared_ptr<FrameSink> sink) override {
    NodeAddress ignored;
    if (near_->FindNode(target, ignored)) return near_->Open(target, caller, std::move(sink));
    return far_->Open(target, caller, std::move(sink));
  }

 private:
  std::shared_ptr<Transport> near_;
  std::shared_ptr<Transport> far_;
  const bool nearNames_;
  std::mutex mutex_;
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> watches_;  // guarded by mutex_
  uint64_t lastWatch_ = 0;                                     // guarded by mutex_
};

}  // namespace

std::string EscapePoolName(const std::string& pool) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : pool) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool CheckRuntimeFolder(const std::string& folder, std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "The runtime folder <" + folder + "> is not an absolute path";
    return false;
  }
  if (folder.size() > kMaxFolder) {
    // A socket in it could not be bound nor reached: the process would announce its nodes to nobody.
    error = "The runtime folder <" + folder + "> is too long for the sockets in it: it takes " +
            std::to_string(folder.size()) + " bytes, over the limit of " + std::to_string(kMaxFolder);
    return false;
  }
  if (!MakePrivateFolder(folder, error)) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "The runtime folder <" + folder + "> is not a folder";
    return false;
  }
  if (info.st_uid != ::getuid()) {
    error = "The runtime folder <" + folder + "> belongs to another user: it is refused";
    return false;
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    error = "The runtime folder <" + folder + "> may be written by other users: it is refused";
    return false;
  }
  return true;
}

std::string RuntimeFolder(std::string& error) {
  std::string folder;
  if (isEnvSet("HX_RUNTIME_DIR") && !getEnv("HX_RUNTIME_DIR").empty()) {
    folder = getEnv("HX_RUNTIME_DIR");
  } else if (isEnvSet("XDG_RUNTIME_DIR") && !getEnv("XDG_RUNTIME_DIR").empty()) {
    folder = getEnv("XDG_RUNTIME_DIR") + "/halvex";
  } else {
    std::string temporary = isEnvSet("TMPDIR") && !getEnv("TMPDIR").empty() ? getEnv("TMPDIR") : "/tmp";
    folder = temporary + "/halvex-" + std::to_string(::getuid());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!CheckRuntimeFolder(folder, error)) return {};
  return folder;
}

std::shared_ptr<Transport> SocketTransport(const std::string& folder, std::string& error, const SocketLimits& limits) {
  struct stat info {};
  bool existed = ::lstat(folder.c_str(), &info) == 0;
  if (!CheckRuntimeFolder(folder, error)) return nullptr;
  return std::make_shared<SocketTransportImpl>(folder, !existed, limits);
}

std::shared_ptr<Transport> DefaultTransport(std::string& error) {
  static std::once_flag once;
  static std::shared_ptr<Transport>* transport = nullptr;  // never destroyed: nodes may outlive static destructors
  static std::string* failure = new std::string();  // never destroyed: read by every context made, in the exit too
  std::call_once(once, [] {
    std::string folder = RuntimeFolder(*failure);
    std::shared_ptr<Transport> sockets;
    if (!folder.empty()) sockets = std::make_shared<SocketTransportImpl>(folder, false, SocketLimits());
    // With a server named, other machines are reached through it, and this one still through its sockets.
    NatsSettings network = NatsSettingsFromEnvironment();
    if (!network.url.empty()) {
      auto nats = NatsTransport(network);
      sockets = sockets ? std::make_shared<NearestTransport>(sockets, nats, true) : nats;
    }
    transport = new std::shared_ptr<Transport>(
        sockets ? std::make_shared<NearestTransport>(InProcessTransport(), sockets) : InProcessTransport());
  });
  static std::atomic<bool> told{false};
  if (!failure->empty() && !told.exchange(true)) error = *failure + "; only nodes of this process can be reached";
  return *transport;
}

Context ContextOver(std::shared_ptr<Transport> transport, const LinkLimits& links) {
  return Access::MakeContext(std::make_shared<ContextImpl>(std::move(transport), links));
}

}  // namespace HX::kernel
