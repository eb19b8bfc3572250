// Frame coding on a byte stream, the same for every transport that carries frames past the process: the sockets
// write it to a connection, the network cuts it into messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/Tested.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

/// The largest frame a peer may send; a longer one closes its link.
inline constexpr uint64_t kMaxFrameSize = uint64_t{1} << 30;
/// What a connection keeps of its buffers between large frames, for the next ones.
inline constexpr size_t kKeptBuffer = size_t{8} << 20;

/// Frame coding on a byte stream: a little-endian 32-bit length, then the body. Exposed for the frame reader's tests
/// and fuzzing.
namespace wire {

enum : uint8_t {
  kHello = 0xF0,  // caller to server, first frame: selection = target node, text = the caller's address
  kAck = 0xF1,    // server to caller, first frame: flag = accepted
  kBye = 0xF2,    // either way, last frame: text = the reason
};

/// The bytes of a frame's body before its text: kind, flag, selection, exchange, text and infos lengths.
inline constexpr size_t kFixedBody = 1 + 1 + 8 + 8 + 4 + 4;

/// Bytes that a frame of this payload costs on the stream, with no text nor infos.
inline uint64_t CodedSize(const Binary& payload) { return 4 + kFixedBody + payload.GetSize(); }

/// Whether a frame of this kind is one a stream carries for its sink, and not one of the link's own.
inline bool IsStreamKind(uint8_t kind) { return kind <= static_cast<uint8_t>(FrameKind::Event); }

/// A payload at least this large travels apart from its frame's other bytes: shared when sent, read into a buffer
/// of its own when received.
inline constexpr size_t kPayloadApart = size_t{16} << 10;
/// The most room that one read is given in a large payload: about what a socket holds, and small enough to stay in
/// the processor's cache between making the room and filling it.
inline constexpr size_t kPayloadStep = size_t{256} << 10;

/// The most bytes of whole small frames that a reader copies out together, their payloads then slices of the copy:
/// what a thread keeps of a small binary for its next ones, so that the copy goes into such a kept buffer.
inline constexpr size_t kRunBytes = size_t{4} << 10;

/// A frame coded for sending: its length, fixed part, text and infos (and a small payload, copied after them), then
/// a large payload, shared with the sender and never copied, in the pieces that the sender gave.
struct Coded {
  std::vector<uint8_t> head;
  Binary payload;
  std::vector<Binary> payloadRest;
  uint64_t Size() const { return head.size() + PayloadBytes(); }
  /// Bytes of memory the frame keeps while it waits to be written: its bytes, and its bookkeeping (this record in
  /// its queue with the room the queue keeps for as many more, its pieces' records, the allocator's share of its head),
  /// which outweighs the bytes of a small frame.
  uint64_t Held() const {
    return head.capacity() + PayloadBytes() + payloadRest.capacity() * sizeof(Binary) + RecordShare() + 16;
  }
  /// The share of `Held` that is this record in its queue with the room the queue keeps for as many more.
  static constexpr uint64_t RecordShare() { return 2 * sizeof(Coded); }
  /// Calls `visit(data, size)` on each run of bytes to write, in order.
  template <class Visit>
  void ForEachPiece(Visit&& visit) const {
    visit(head.data(), head.size());
    visit(payload.GetData(), payload.GetSize());
    for (const Binary& piece : payloadRest) visit(piece.GetData(), piece.GetSize());
  }

 private:
  uint64_t PayloadBytes() const {
    uint64_t size = payload.GetSize();
    for (const Binary& piece : payloadRest) size += piece.GetSize();
    return size;
  }
};

/// Codes the frame (kind given apart, to code the link's own frames too). False, with `out` unchanged, when its
/// body would be over `limit` bytes: the peer would refuse it, and a length past 32 bits cannot be coded.
HX_KERNEL_TESTED bool Code(uint8_t kind, const Frame& frame, Coded& out, uint64_t limit = kMaxFrameSize);

/// Appends the coded frame, payload and all, to `out`. False, with nothing appended, as for `Code`.
HX_KERNEL_TESTED bool Append(std::vector<uint8_t>& out, uint8_t kind, const Frame& frame,
                             uint64_t limit = kMaxFrameSize);

/// Reads frames from bytes as they arrive; refuses an oversized or malformed frame without allocating ahead. Small
/// frames share one buffer, and the whole ones read together are copied out together, up to `kRunBytes`; the payload of
/// a large frame is read straight into a buffer of its own, made once at its size, whose memory the system gives only
/// as the bytes come, and handed on as the frame's payload.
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
  /// Bytes of memory the reader holds: its buffer, and what arrived of a large payload with the room given for it.
  size_t Held() const { return buffer_.capacity() + payload_.size(); }

 private:
  // Once the bytes before a large frame's payload are in, its payload is read apart from then on; the bytes after
  // it follow the frame's first bytes in the buffer.
  void SetPayloadApart();
  bool ReadingPayload() const { return payloadHave_ < payloadSize_; }
  // The payload, `size` bytes at `offset`, of the whole small frame of `frameSize` bytes at `begin_`: a slice of the
  // copy of the run of whole frames that the frame begins or belongs to.
  Binary SmallPayload(size_t frameSize, size_t offset, size_t size);

  uint64_t limit_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::vector<uint8_t> payload_;  // the large payload under way: what arrived of it, then the room given and not filled
  size_t payloadSize_ = 0;        // its full size; 0 while no payload is read apart
  size_t payloadHave_ = 0;        // its bytes that arrived
  Binary run_;                    // the copy of the run of whole frames under way, held while some are not taken
  size_t runAt_ = 0;              // where in it the next frame begins
  size_t runLeft_ = 0;            // its bytes not taken yet
  std::string error_;
};

}  // namespace wire

}  // namespace HX::kernel
