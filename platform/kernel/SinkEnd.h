// The receiving side of a stream that crosses the process, the same for every such transport: its sink is handed
// the frames one at a time, then told of the end once, after every frame it was handed.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/Transport.h"

namespace HX::kernel {

class SinkEnd {
 public:
  /// Attaches the sink. One attached once the stream ended hears of the end at once, as a pipe's late side does:
  /// a sink is always told, and never keeps a stream that is over.
  void Attach(std::shared_ptr<FrameSink> sink) {
    std::string reason;
    {
      std::lock_guard delivering(mutex_);
      if (!ended_) {
        sink_ = std::move(sink);
        return;
      }
      reason = reason_;
    }
    if (sink) sink->OnClosed(reason);
  }

  /// Hands a frame to the sink, if any; false once the stream ended, the frame then dropped.
  bool Deliver(Frame&& frame) {
    std::lock_guard delivering(mutex_);
    if (ended_) return false;
    if (sink_) sink_->OnFrame(std::move(frame));
    return true;
  }

  /// Hands `frame` to the sink, then each frame that `next(frame)` puts in its place (into a fresh frame), until it
  /// returns false, all under one hold of the delivery lock: the frames of one read cost one lock, not one each.
  /// False once the stream ended, the frames then dropped; else `frame` holds what the last `next` left in it.
  template <class Next>
  bool DeliverRun(Frame& frame, Next&& next) {
    std::lock_guard delivering(mutex_);
    if (ended_) return false;
    do {
      if (sink_) sink_->OnFrame(std::move(frame));
      frame = Frame(FrameKind::Open);
    } while (next(frame));
    return true;
  }

  /// Calls `use` with the sink (null when none is attached, or the stream ended), which it must not keep.
  template <class Use>
  auto WithSink(Use&& use) {
    std::lock_guard delivering(mutex_);
    return use(sink_.get());
  }

  /// Ends the stream, once: `record`, run first and under the delivery lock (no frame is being handed meanwhile),
  /// notes the end in the stream's own state; the sink is then told, outside every lock. Any thread, but never from
  /// inside the sink's `OnFrame`. False when the stream had ended already.
  template <class Record>
  bool End(const std::string& reason, Record&& record) {
    std::shared_ptr<FrameSink> sink;
    {
      std::lock_guard delivering(mutex_);
      if (ended_) return false;
      ended_ = true;
      reason_ = reason;
      record();
      sink = std::move(sink_);  // released here: the sink holds the stream
    }
    if (sink) sink->OnClosed(reason);
    return true;
  }

 private:
  std::mutex mutex_;  // held while the sink is handed a frame
  std::shared_ptr<FrameSink> sink_;
  bool ended_ = false;
  std::string reason_;  // of the end, for a sink attached after it
};

}  // namespace HX::kernel
