// What a connection of the socket transport may cost its process: the limits of its peers.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/kernel/Wire.h"

namespace HX::kernel {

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
  /// Bytes queued for a caller past which its connection is not read until it takes them: a caller that sends and
  /// never reads holds up its own calls, not those of the other callers of the node. It is read all the same while an
  /// interruption of its calls is asked for, which comes behind what it sent. A caller's end reads on: were both
  /// ends to hold so, each would wait for the other to read first.
  uint64_t readPausedAbove = uint64_t{16} << 20;
  /// Bytes that the frames read from a peer and not handled yet by this end's node may keep, bookkeeping included,
  /// before its connection is no longer read; it is read again once they fall to half of it. A caller that sends
  /// faster than its node computes, or a server that answers and emits faster than its caller's node handles, then
  /// waits in its own connection, and costs the node no more than that. The connection is read all the same while
  /// the node's compute thread waits inside a callback, while an interruption of that caller's calls is asked for
  /// (on a server's end), and once the peer is gone, so that what it sent before still arrives, and then its close.
  uint64_t maxUnhandled = uint64_t{64} << 20;
  /// The system's send buffer of each connection (the system doubles it, and caps it at its own maximum): a frame
  /// that fits leaves in one write instead of one a wake-up of each end, at the cost of that much of the system's
  /// memory for a peer that does not read. 0 keeps the system's default.
  int sendBuffer = 1 << 20;
};

}  // namespace HX::kernel
