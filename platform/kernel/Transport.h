// The transport seam: the only way node logic reaches other nodes. A transport announces nodes, finds the nodes of
// a pool, and opens ordered streams of frames between two nodes that either deliver or visibly close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HX/Binary.h"
#include "HX/ChannelInfos.h"
#include "HX/StringView.h"

namespace HX::kernel {

class LinkPoller;

/// What travels on a link. Frames of one direction of one stream arrive in the order they were sent.
enum class FrameKind : uint8_t {
  // Caller to server.
  Open,         // a selection joins the link: selection, infos
  Close,        // a selection leaves the link: selection
  Send,         // an exchange begins: selection, exchange, payload; flag: already interrupted
  Interrupt,    // exchange
  Farewell,     // payload to deliver to the server when the link closes
  Subscribe,    // selection, exchange (the request), text (event name)
  Unsubscribe,  // selection, text (event name)
  // Server to caller.
  Accepted,  // selection
  Refused,   // selection
  Answer,    // exchange, payload; flag: the payload is a text
  End,       // exchange
  Verdict,   // exchange (the request); flag: accepted
  Event,     // selection, text (event name), payload
};

struct Frame {
  explicit Frame(FrameKind k) : kind(k) {}
  FrameKind kind;
  uint64_t selection = 0;
  uint64_t exchange = 0;
  bool flag = false;
  Binary payload;
  /// The payload goes on in these, when a sender gave it in pieces: the large values of a message, shared with
  /// their owners instead of copied into one buffer. A receiver always gets the payload whole, in `payload`.
  std::vector<Binary> payloadRest;
  std::string text;
  ChannelInfos infos;
};

/// The bytes of a frame's payload, its rest included.
uint64_t PayloadSize(const Frame& frame);
/// Puts a payload sent in pieces into `payload` alone: one copy of its bytes, for a transport that hands the
/// payload on as it is.
void JoinPayload(Frame& frame);

/// The mark that a stream of `bound` gives its sink (`FrameSink::ReadAgainBelow`): half the bound, at least a byte,
/// so that a held stream reads again only once what it brought is well below what held it.
constexpr uint64_t ReadAgainMark(uint64_t bound) { return bound / 2 > 0 ? bound / 2 : 1; }

/// Receives the frames of one stream. `OnFrame` may run on any thread (for the in-process transport, the sender's)
/// and must be quick: it must never block, send on a stream or close one. `OnClosed` comes once, after every frame
/// sent before the close; `reason` is empty unless the peer rejected the link.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void OnFrame(Frame&& frame) = 0;
  virtual void OnClosed(const std::string& reason) = 0;
  /// The poller of the node whose mailbox this sink fills: a transport may let that node's compute thread read the
  /// stream itself while it is idle. Null when there is none.
  virtual std::shared_ptr<LinkPoller> Poller() { return nullptr; }
  // The sink's hold on the stream's reading, which a link decides in one place (`LinkHold`). A stream asks both
  // after each read, and stops reading while either holds.
  /// Bytes of memory that the frames handed to the sink and not handled yet keep, bookkeeping included; 0 while
  /// they must not hold the stream up: its node waits inside a callback, or a handler asks for an interruption, and
  /// what it waits for may come on it (a serving end's only up to many times the bound). A stream carries its frames
  /// in order, so that comes only once what was sent before it is read. A stream stops reading while it is over the
  /// stream's bound; any thread.
  virtual uint64_t Unhandled() { return 0; }
  /// From now on the sink calls the stream's `ReadAgain` whenever what it has not handled falls to `mark` or
  /// below, and whenever the hold lifts; called once, before the first frame.
  virtual void ReadAgainBelow(uint64_t /*mark*/) {}
  /// Whether a handler of the sink's node asks for an interruption, which may come on the stream behind whatever it
  /// has not read: a stream that stops reading while its peer leaves too much unread reads on meanwhile, and the
  /// sink calls its `ReadAwaited` as the question begins. Any thread.
  virtual bool Awaits() { return false; }
};

/// Whether the thread that sends has more work queued right behind what it runs: a compute thread with tasks waiting
/// in its mailbox says so while it runs one. A stream may then leave the writing of what this thread sends to a
/// thread of its own, where the frames of the tasks that follow join it in one write, instead of this thread
/// writing each one; what this thread sends last, with nothing behind it, it writes itself at once, with whatever
/// that other thread has not begun to write by then.
class MoreToSend {
 public:
  /// What the thread says while it runs a task.
  struct Saying {
    bool more = false;  // tasks wait right behind the one under way
    bool said = false;  // the thread says at all
  };

  /// `here`: this thread's saying (`Here`), found once by a thread that runs task after task: a thread-local of a
  /// library that may be loaded late costs a look-up each time it is found.
  MoreToSend(Saying& here, bool more) : here_(here), before_(here) { here_ = {more, true}; }
  ~MoreToSend() { here_ = before_; }
  MoreToSend(const MoreToSend&) = delete;
  MoreToSend& operator=(const MoreToSend&) = delete;
  static Saying& Here();
  /// What this thread says now: whether more is likely to follow, and whether it says at all (a thread that runs no
  /// tasks, such as a host's own thread, does not).
  static Saying Now() { return Here(); }

 private:
  Saying& here_;
  const Saying before_;
};

/// One end of an ordered, two-way stream.
class Stream {
 public:
  virtual ~Stream() = default;
  /// False once the stream is closed: the frame is then dropped.
  virtual bool Send(Frame&& frame) = 0;
  /// `first`, then `second`; a stream that can leaves them together, in one write. False when either was dropped.
  virtual bool SendPair(Frame&& first, Frame&& second) {
    const bool sent = Send(std::move(first));
    return Send(std::move(second)) && sent;
  }
  /// Closes both directions; both sinks then get `OnClosed`. Repeating it does nothing. Must not be called from a
  /// sink's `OnFrame`.
  virtual void Close(const std::string& reason) = 0;
  /// Bytes that a frame of this payload costs on this stream.
  virtual uint64_t WireSize(const Binary& payload) const = 0;
  /// The sink handled enough of what it was handed (see `FrameSink::Unhandled`): a stream that stopped reading for
  /// it reads again. Any thread; harmless when it did not stop.
  virtual void ReadAgain() {}
  /// The sink began to await an interruption (see `FrameSink::Awaits`): a stream that stopped reading because its
  /// peer leaves too much unread reads again, and stops again only once the sink no longer awaits. Any thread;
  /// harmless when it did not stop.
  virtual void ReadAwaited() {}
};

/// What one caller may cost the serving end of a link, whatever carries it. A caller past a limit loses its link.
struct LinkLimits {
  /// The distinct binaries registered for the link's close, and their bytes.
  size_t farewells = 1024;
  uint64_t farewellBytes = uint64_t{64} << 20;
  /// The selections open at once, and the bytes of their infos together.
  size_t selections = 65536;
  uint64_t selectionInfosBytes = uint64_t{64} << 20;
  /// The bytes of the verdicts kept for the infos that the link carried: past them, those of closed selections are
  /// forgotten, oldest first, and their infos are asked about again should they come back.
  uint64_t verdictBytes = uint64_t{4} << 20;
};

/// How a node presents itself. `address` is the transport's text for reaching it, unique in the process.
struct NodeAddress {
  std::string address;
  std::string pool;
  std::string identifier;
  std::string hypervisor;
};

/// The server side of a node: hands the sink for a stream that a caller opens.
class Acceptor {
 public:
  virtual ~Acceptor() = default;
  /// Runs on the opener's thread; null refuses the stream.
  virtual std::shared_ptr<FrameSink> Accept(const NodeAddress& caller, std::shared_ptr<Stream> back) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  /// A new address, unique in the process, for a node to be announced under.
  virtual std::string NewAddress() = 0;
  /// Makes a node reachable at `node.address`.
  virtual void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) = 0;
  /// Why `Announce` would not make this node reachable from outside the process; empty when it would.
  virtual std::string AnnounceProblem(const NodeAddress&) { return {}; }
  virtual void Withdraw(const std::string& address) = 0;
  /// The announced nodes of a pool, in the order they were announced.
  virtual std::vector<NodeAddress> FindNodes(StringView pool) = 0;
  /// The node at an address, when it is announced.
  virtual bool FindNode(const std::string& address, NodeAddress& out) = 0;
  /// Calls `onAnnounced` (on the announcing thread) each time a node of `pool` is announced, until `Unwatch`.
  virtual uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) = 0;
  virtual void Unwatch(uint64_t watch) = 0;
  /// Opens a stream to the node at `target`, whose frames reach `sink`; null when the node cannot be reached.
  virtual std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                                       std::shared_ptr<FrameSink> sink) = 0;
  /// Calls `onError` (on any thread) with each error that the transport meets on its own, such as a server that
  /// is lost or refuses the login, until `StopListening`, which waits for a call under way. 0 when the transport
  /// meets none.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): a transport that listens keeps the function
  virtual uint64_t ListenErrors(std::function<void(const std::string&)> /*onError*/) { return 0; }
  virtual void StopListening(uint64_t listener) { (void)listener; }
};

/// A stream between two sinks of this process: frames are handed over on the sender's thread, payloads shared, not
/// copied. Side 0's stream sends to side 1's sink and the other way round. A side's sink is attached once; a
/// frame sent to a side not attached yet is dropped, and a side attached after the close gets `OnClosed` at once.
class InProcessPipe {
 public:
  static std::shared_ptr<InProcessPipe> Make();
  virtual ~InProcessPipe() = default;
  virtual std::shared_ptr<Stream> End(int side) = 0;
  virtual void Attach(int side, std::shared_ptr<FrameSink> sink) = 0;
};

/// The transport between the nodes of this process; one for the whole process.
std::shared_ptr<Transport> InProcessTransport();

}  // namespace HX::kernel
