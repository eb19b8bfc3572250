// Whether a link holds up the reading of its stream: one decision per link, from what it keeps of its peer, whether
// anything awaits what comes behind that, and how far it reads on meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Transport.h"

namespace HX::kernel {

/// The hold of one link on its stream, which the stream asks after each read (`FrameSink::Unhandled` and `Awaits`)
/// and which tells the stream to read again. Any thread.
///
/// - The node's hold: the bytes that the link's frames keep until their node's tasks begin hold the stream once they
///   pass the stream's bound, until they fall to its mark (half of it).
/// - It lifts while something awaits what comes behind them, since a stream carries its frames in order: while the
///   node's compute thread waits inside a callback (either end), and while a handler asks whether one of the link's
///   exchanges was interrupted, until the link's task under way ends (a serving end only).
/// - The cap: a serving end is read on meanwhile only until it keeps `kLiftedMarks` marks (about 16 times the
///   bound); past it, the caller is held again, and only that caller waits. A calling end has none, since the end
///   of what its node waits for comes from its server behind whatever that sends first.
/// - A stream that pauses for a peer that leaves too much of what was sent to it unread (a serving end's) reads on
///   while an interruption is asked for, which comes behind what the peer sent.
///
/// What the stream adds of its own: a peer that went is read whatever the node holds, and a stream told to read
/// again while it asked reads on.
class LinkHold {
 public:
  enum class End : uint8_t { Serving, Calling };
  /// The marks of what a serving end keeps, past which it is held again however its hold lifted.
  static constexpr uint64_t kLiftedMarks = 32;

  explicit LinkHold(End end) : capped_(end == End::Serving) {}

  /// Set by the stream, once, before the first frame: at or below `mark` a held stream reads again (0: none, the
  /// stream never holds).
  void SetMark(uint64_t mark) { mark_.store(mark, std::memory_order_relaxed); }

  /// A frame was handed to the link that keeps `cost` bytes until its task begins.
  void Add(uint64_t cost) { count_.fetch_add(cost); }
  /// That task began, or was dropped; true when that brought what the link keeps to the mark, so that the link tells
  /// its stream to read again (once it knows it: the stream is looked at after the count, never before). Only that
  /// task tells it: the others cost an atomic operation each.
  bool Handled(uint64_t cost) {
    if (cost == 0) return false;
    const uint64_t before = count_.fetch_sub(cost);
    const uint64_t mark = mark_.load(std::memory_order_relaxed);
    return mark != 0 && before > mark && before - cost <= mark;
  }

  /// What the stream weighs against its bound: what the link keeps, or 0 while the hold is lifted (`waitsInside`:
  /// the node's compute thread waits inside a callback), short of the cap.
  uint64_t Unhandled(bool waitsInside) const {
    const uint64_t kept = count_.load();
    if (capped_ && PastCap(kept)) return kept;
    return awaited_.load() || waitsInside ? 0 : kept;
  }
  /// Whether an interruption is asked for, which lifts the stream's pause for a peer that leaves too much unread.
  bool Awaits() const { return awaited_.load(); }

  /// The node's compute thread begins to wait inside a callback: a stream held for the node reads again.
  void Lift(Stream* stream) const {
    if (stream && Above()) stream->ReadAgain();
  }
  /// A handler asks whether one of the link's exchanges was interrupted: the first time in the task under way, the
  /// stream reads again, past its pause for the peer too.
  void Await(Stream* stream) {
    if (awaited_.load(std::memory_order_relaxed) || awaited_.exchange(true)) return;
    Lift(stream);
    if (stream) stream->ReadAwaited();
  }
  /// The link's task under way ended, however: its question is over.
  void TaskEnded() { awaited_.store(false); }

 private:
  /// Whether what the link keeps is past the mark, which holds the stream.
  bool Above() const {
    const uint64_t mark = mark_.load(std::memory_order_relaxed);
    return mark != 0 && count_.load() > mark;
  }
  bool PastCap(uint64_t kept) const {
    const uint64_t mark = mark_.load(std::memory_order_relaxed);
    return mark != 0 && kept / kLiftedMarks > mark;
  }

  const bool capped_;
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> mark_{0};
  std::atomic<bool> awaited_{false};  // an interruption of the link's is asked for in the task under way
};

}  // namespace HX::kernel
