// The transport between the processes of one machine: Unix-domain sockets, and an announcement folder that only
// this user can read or write.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "platform/kernel/Transport.h"

// What the tests reach of the transports beyond the exported headers.
#define HX_KERNEL_TESTED __attribute__((visibility("default")))

namespace HX::kernel {

/// The largest frame a peer may send; a longer one closes its link.
inline constexpr uint64_t kMaxFrameSize = uint64_t{1} << 30;
/// What a connection keeps of its buffers between large frames, for the next ones.
inline constexpr size_t kKeptBuffer = size_t{8} << 20;

/// What a peer that stops reading may cost before its link is closed: the bytes queued for it, and the time a write
/// to it may go without taking a byte (meanwhile, past a smaller amount queued, it is not read); and the time a new
/// connection may take to be answered (the server's answer for the caller, the caller's first frame for the server)
/// before it is closed.
struct SocketLimits {
  uint64_t maxQueued = kMaxFrameSize + (uint64_t{64} << 20);
  std::chrono::milliseconds stalled = std::chrono::seconds(30);
  /// The largest frame sent or read; a longer one closes its link.
  uint64_t maxFrame = kMaxFrameSize;
  std::chrono::milliseconds handshake = std::chrono::seconds(5);
  /// The connections taken from the listener at one wake-up, before the reading thread turns to those it took.
  int acceptsPerWake = 16;
  /// How long the listener rests when the process has no descriptor left for a new connection; the callers wait in
  /// its queue meanwhile.
  std::chrono::milliseconds acceptPause = std::chrono::milliseconds(20);
  /// The descriptors below the process's limit that accepted connections leave to the process's own work (files,
  /// the pipes of the commands it executes, the runtime's needs), at most half the limit: a connection that would
  /// take one of them is closed at once, and the listener rests as when none is left.
  int spareDescriptors = 16;
  /// Bytes queued for a peer past which its connection is not read until it takes them: a peer that sends and never
  /// reads holds up its own calls, not those of the other callers of the node.
  uint64_t readPausedAbove = uint64_t{16} << 20;
};

/// The announcement folder of this user: `HX_RUNTIME_DIR`, else `XDG_RUNTIME_DIR`/halvex, else halvex-<uid> in the
/// temporary folder. It is made with mode 0700 when missing; empty, with `error` set, when it belongs to another
/// user or others may write it.
HX_KERNEL_TESTED std::string RuntimeFolder(std::string& error);

/// Checks that `folder` exists (making it, mode 0700, when missing), is owned by this user and writable by nobody
/// else. False with a clear `error` otherwise.
HX_KERNEL_TESTED bool CheckRuntimeFolder(const std::string& folder, std::string& error);

/// A socket transport announcing in `folder` (checked as by `CheckRuntimeFolder`); null with `error` set when the
/// folder is refused. It opens nothing until a node is announced or a stream opened.
HX_KERNEL_TESTED std::shared_ptr<Transport> SocketTransport(const std::string& folder, std::string& error,
                                                            const SocketLimits& limits = {});

/// The transport of contexts made with no argument: nodes of this process are reached in process, the others
/// through the machine's sockets. `error` tells why the sockets are not used, once.
std::shared_ptr<Transport> DefaultTransport(std::string& error);

/// A context whose nodes reach each other through `transport` only, and serve links within `links`.
HX_KERNEL_TESTED Context ContextOver(std::shared_ptr<Transport> transport, const LinkLimits& links = {});

/// The escaped form of a pool name in the announcement folder: letters, digits, '-' and '_' stand, every other byte
/// becomes %XX.
HX_KERNEL_TESTED std::string EscapePoolName(const std::string& pool);

/// Frame coding on a byte stream: a little-endian 32-bit length, then the body. Exposed for the frame reader's tests
/// and fuzzing.
namespace wire {

enum : uint8_t {
  kHello = 0xF0,  // caller to server, first frame: selection = target node, text = the caller's address
  kAck = 0xF1,    // server to caller, first frame: flag = accepted
  kBye = 0xF2,    // either way, last frame: text = the reason
};

/// A payload at least this large travels apart from its frame's other bytes: shared when sent, read into a buffer
/// of its own when received.
inline constexpr size_t kPayloadApart = size_t{16} << 10;

/// A frame coded for sending: its length, fixed part, text and infos (and a small payload, copied after them), then
/// a large payload, shared with the sender and never copied.
struct Coded {
  std::vector<uint8_t> head;
  Binary payload;
  uint64_t Size() const { return head.size() + payload.GetSize(); }
  /// Bytes of memory the frame keeps while it waits to be written.
  uint64_t Held() const { return head.capacity() + payload.GetSize(); }
};

/// Codes the frame (kind given apart, to code the link's own frames too). False, with `out` unchanged, when its
/// body would be over `limit` bytes: the peer would refuse it, and a length past 32 bits cannot be coded.
HX_KERNEL_TESTED bool Code(uint8_t kind, const Frame& frame, Coded& out, uint64_t limit = kMaxFrameSize);

/// Appends the coded frame, payload and all, to `out`. False, with nothing appended, as for `Code`.
HX_KERNEL_TESTED bool Append(std::vector<uint8_t>& out, uint8_t kind, const Frame& frame,
                             uint64_t limit = kMaxFrameSize);

/// Reads frames from bytes as they arrive; refuses an oversized or malformed frame without allocating ahead. Small
/// frames share one buffer; the payload of a large frame is read straight into a buffer of its own, made once at
/// its size, whose memory the system gives only as the bytes come, and handed on as the frame's payload.
class HX_KERNEL_TESTED Reader {
 public:
  explicit Reader(uint64_t limit = kMaxFrameSize) : limit_(limit) {}
  /// Room for up to `want` more bytes (at least one), to be filled and then reported by `Filled`. The room may be
  /// smaller: it never reaches past a large frame's payload.
  std::span<uint8_t> Space(size_t want);
  void Filled(size_t count);
  /// Takes bytes that arrived elsewhere, as `Space` and `Filled` would.
  void Put(const uint8_t* data, size_t size);
  /// Takes the next whole frame. 1: a frame; 0: more bytes are needed; -1: the stream is broken (`Error` says why).
  int Next(uint8_t& kind, Frame& frame);
  const std::string& Error() const { return error_; }
  /// Bytes still expected by the frame under way (at least 1 when nothing is under way).
  size_t Missing() const;
  /// Bytes of memory the reader holds: its buffer, and what arrived of a large payload.
  size_t Held() const { return buffer_.capacity() + payload_.size(); }

 private:
  // Once the bytes before a large frame's payload are in, its payload is read apart from then on; the bytes after
  // it follow the frame's first bytes in the buffer.
  void SetPayloadApart();
  bool ReadingPayload() const { return payloadHave_ < payloadSize_; }

  uint64_t limit_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::vector<uint8_t> payload_;  // the large payload under way, as far as it arrived (and the room given for it)
  size_t payloadSize_ = 0;        // its full size; 0 while no payload is read apart
  size_t payloadHave_ = 0;        // its bytes that arrived
  std::string error_;
};

}  // namespace wire

}  // namespace HX::kernel
