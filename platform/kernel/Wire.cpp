#include "platform/kernel/Wire.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "HX/Result.h"

namespace HX::kernel {
namespace wire {
namespace {

// Stores `v` little-endian in `bytes` bytes at `p`; gives the byte after them. On a little-endian processor the
// bytes are those of the number, copied in one move.
uint8_t* Put(uint8_t* p, uint64_t v, int bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, static_cast<size_t>(bytes));
    return p + bytes;
  }
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  return p;
}
uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
  }
  for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Appends the frame's bytes up to its payload, with room for `extra` more; 0 when the body would be over `limit`,
// else the size of the body.
uint64_t AppendHead(std::vector<uint8_t>& out, uint8_t kind, const Frame& frame, uint64_t limit, size_t extra) {
  std::string infos = frame.infos.IsEmpty() ? std::string() : frame.infos.ToJSON();
  uint64_t body = kFixedBody + frame.text.size() + infos.size() + PayloadSize(frame);
  if (body > std::min<uint64_t>(limit, UINT32_MAX)) return 0;
  // Frames coded one after the other into one buffer: growing by half at least keeps that linear.
  const size_t head = 4 + kFixedBody + frame.text.size() + infos.size();
  if (size_t need = out.size() + head + extra; need > out.capacity()) {
    out.reserve(std::max(need, out.capacity() * 3 / 2));
  }
  // The fixed part is put together apart and copied in, as the text and infos are: the buffer is never filled
  // with zeros first.
  uint8_t fixed[4 + kFixedBody];
  uint8_t* p = Put(fixed, body, 4);
  *p++ = kind;
  *p++ = frame.flag ? 1 : 0;
  p = Put(p, frame.selection, 8);
  p = Put(p, frame.exchange, 8);
  p = Put(p, frame.text.size(), 4);
  Put(p, infos.size(), 4);
  out.insert(out.end(), fixed, fixed + sizeof(fixed));
  out.insert(out.end(), frame.text.begin(), frame.text.end());
  out.insert(out.end(), infos.begin(), infos.end());
  return body;
}

void AppendPayload(std::vector<uint8_t>& out, const Frame& frame) {
  out.insert(out.end(), frame.payload.GetData(), frame.payload.GetData() + frame.payload.GetSize());
  for (const Binary& piece : frame.payloadRest)
    out.insert(out.end(), piece.GetData(), piece.GetData() + piece.GetSize());
}

}  // namespace

bool Code(uint8_t kind, const Frame& frame, Coded& out, uint64_t limit) {
  const uint64_t payload = PayloadSize(frame);
  const bool apart = payload >= kPayloadApart;
  std::vector<uint8_t> head;
  if (AppendHead(head, kind, frame, limit, apart ? 0 : static_cast<size_t>(payload)) == 0) return false;
  if (!apart) AppendPayload(head, frame);
  out.head = std::move(head);
  out.payload = apart ? frame.payload : Binary();
  out.payloadRest = apart ? frame.payloadRest : std::vector<Binary>();
  return true;
}

bool Append(std::vector<uint8_t>& out, uint8_t kind, const Frame& frame, uint64_t limit) {
  if (AppendHead(out, kind, frame, limit, static_cast<size_t>(PayloadSize(frame))) == 0) return false;
  AppendPayload(out, frame);
  return true;
}

void Reader::SetPayloadApart() {
  size_t have = end_ - begin_;
  if (have < 4 + kFixedBody) return;
  const uint8_t* p = buffer_.data() + begin_;
  uint64_t body = Get(p, 4);
  // A frame that is whole, over the limit or malformed is left to `Next`.
  if (body > limit_ || body < kFixedBody || have >= 4 + body) return;
  uint64_t before = kFixedBody + Get(p + 4 + 18, 4) + Get(p + 4 + 22, 4);
  if (before > body || have < 4 + before || body - before < kPayloadApart) return;
  const size_t payload = static_cast<size_t>(body - before);
  try {
    // Only reserved: the system gives its pages as the bytes are written, so a frame announced but not sent costs
    // nothing.
    payload_.reserve(payload);
  } catch (const std::bad_alloc&) {
    error_ = "a frame of " + std::to_string(body) + " bytes cannot be held";
    return;
  }
  payload_.assign(p + 4 + before, p + have);
  payloadSize_ = payload;
  payloadHave_ = payload_.size();
  end_ = begin_ + 4 + static_cast<size_t>(before);
}

std::span<uint8_t> Reader::Space(size_t want) {
  want = std::max<size_t>(want, 1);
  if (payloadSize_ == 0 && error_.empty()) SetPayloadApart();
  if (ReadingPayload()) {
    // A vector zero-fills what it grows by: growing a step at a time, just ahead of the bytes, fills each byte once
    // while the step is still in the cache that the read then writes to.
    size_t room = std::min({want, payloadSize_ - payloadHave_, kPayloadStep});
    if (payloadHave_ + room > payload_.size()) payload_.resize(payloadHave_ + room);
    return {payload_.data() + payloadHave_, room};
  }
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (buffer_.capacity() > kKeptBuffer) std::vector<uint8_t>().swap(buffer_);  // a large frame went: let it go
  }
  if (begin_ > 0 && buffer_.size() - end_ < want) {  // move the frame under way to the front, keeping the buffer
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (size_t need = end_ + want; need > buffer_.size()) {
    if (need > buffer_.capacity()) {
      // Grows by doubling, as the bytes come, but never far past the frame under way: a frame's length is only
      // what the peer says, and a large frame's last read should not double the buffer.
      size_t grown = std::max(need, buffer_.capacity() * 2);
      if (end_ - begin_ >= 4)
        grown = std::min(grown, std::max(need, begin_ + 4 + static_cast<size_t>(Get(buffer_.data() + begin_, 4))));
      buffer_.reserve(grown);
    }
    buffer_.resize(need);
  }
  return {buffer_.data() + end_, want};
}

void Reader::Filled(size_t count) {
  if (ReadingPayload()) {
    payloadHave_ += count;  // the room given and not filled stays, for the next read
  } else {
    end_ += count;
  }
}

void Reader::Put(const uint8_t* data, size_t size) {
  while (size > 0) {
    auto room = Space(size);
    std::memcpy(room.data(), data, room.size());
    Filled(room.size());
    data += room.size();
    size -= room.size();
  }
}

size_t Reader::Missing() const {
  if (payloadSize_ != 0) return std::max<size_t>(payloadSize_ - payloadHave_, 1);  // 1 once the frame is whole
  size_t have = end_ - begin_;
  if (have < 4) return 4 - have;
  uint64_t body = Get(buffer_.data() + begin_, 4);
  return body + 4 > have ? static_cast<size_t>(body + 4 - have) : 1;
}

Binary Reader::SmallPayload(size_t frameSize, size_t offset, size_t size) {
  if (runLeft_ == 0) {
    // The frame, then the whole frames right behind it, as long as they fit in the run.
    size_t end = begin_ + frameSize;
    while (end + 4 <= end_) {
      const uint64_t body = Get(buffer_.data() + end, 4);
      if (body < kFixedBody || body > limit_ || end + 4 + body > end_ || end + 4 + body - begin_ > kRunBytes) break;
      end += 4 + static_cast<size_t>(body);
    }
    run_ = Binary(buffer_.data() + begin_, end - begin_);
    runAt_ = 0;
    runLeft_ = end - begin_;
  }
  Binary payload = run_.Slice(runAt_ + offset, size);
  runAt_ += frameSize;
  runLeft_ -= frameSize;
  if (runLeft_ == 0) run_ = Binary();  // the frames hold what they need of it
  return payload;
}

int Reader::Next(uint8_t& kind, Frame& frame) {
  if (!error_.empty()) return -1;
  size_t have = end_ - begin_;
  if (have < 4) return 0;
  const uint8_t* p = buffer_.data() + begin_;
  uint64_t body = Get(p, 4);
  if (body > limit_) {
    error_ = "a frame of " + std::to_string(body) + " bytes is over the limit of " + std::to_string(limit_);
    return -1;
  }
  if (body < kFixedBody) {
    error_ = "a frame is too short";
    return -1;
  }
  if (payloadSize_ != 0 ? payloadHave_ < payloadSize_ : have < 4 + body) return 0;
  p += 4;
  kind = p[0];
  uint64_t textSize = Get(p + 18, 4);
  uint64_t infosSize = Get(p + 22, 4);
  if (p[1] > 1 || textSize + infosSize > body - kFixedBody) {
    error_ = "a frame is malformed";
    return -1;
  }
  frame.flag = p[1] == 1;
  frame.selection = Get(p + 2, 8);
  frame.exchange = Get(p + 10, 8);
  const char* text = reinterpret_cast<const char*>(p + kFixedBody);
  if (textSize != 0 || !frame.text.empty()) frame.text.assign(text, textSize);  // most frames have none
  if (infosSize != 0) {
    if (ChannelInfos::FromJSON(StringView(text + textSize, infosSize), frame.infos) != S_OK) {
      error_ = "a frame holds unreadable channel infos";
      return -1;
    }
  } else {
    frame.infos = ChannelInfos();
  }
  size_t payloadOffset = kFixedBody + textSize + infosSize;
  if (payloadSize_ != 0) {
    frame.payload = Binary(std::move(payload_));  // read into its own buffer: handed on as it is
    payload_ = std::vector<uint8_t>();
    payloadSize_ = payloadHave_ = 0;
    begin_ += 4 + payloadOffset;
  } else {
    frame.payload = SmallPayload(static_cast<size_t>(4 + body), 4 + payloadOffset, body - payloadOffset);
    begin_ += 4 + body;
  }
  if (begin_ == end_) begin_ = end_ = 0;
  return 1;
}

}  // namespace wire

}  // namespace HX::kernel
