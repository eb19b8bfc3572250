// A writer of binary forms whose large values are shared, not copied: what a message carries to the transports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HX/Binary.h"
#include "HX/Result.h"
#include "HX/StringView.h"
#include "ZEM/Export.h"
#include "platform/kernel/Pieces.h"

namespace ZEM {

/// Writes what a `HX::BinaryWriter` writes, as pieces that follow one another: the small parts are copied into
/// buffers of their own, and each binary of at least `kShared` bytes is a piece of its own, shared with its owner.
/// Binaries never change once made, so a shared piece reads the same for as long as the message holds it.
/// A message writes many small values: each is copied inline into room made once for the whole message, so that a
/// value costs a bound check and a copy of its own width.
class ZEM_INTERNAL PiecesWriter {
 public:
  /// Smaller binaries are copied: one piece more costs about as much as copying this many bytes.
  static constexpr size_t kShared = size_t{16} << 10;

  /// `size`: the bytes that the pieces will hold in all, for the first buffer's room.
  explicit PiecesWriter(size_t size);
  ~PiecesWriter();
  PiecesWriter(const PiecesWriter&) = delete;
  PiecesWriter& operator=(const PiecesWriter&) = delete;

  void WriteUint8(uint8_t v) { WriteScalar(v); }
  void WriteInt32(int32_t v) { WriteScalar(v); }
  void WriteUint32(uint32_t v) { WriteScalar(v); }
  void WriteUint64(uint64_t v) { WriteScalar(v); }
  void WriteBool(bool v) { WriteScalar(static_cast<uint8_t>(v ? 1 : 0)); }
  /// As `HX::BinaryWriter::WriteString`: E_INVALIDARG, writing nothing, for a text longer than a u32 counts.
  long WriteString(HX::StringView text) {
    if (text.Size() > UINT32_MAX) return E_INVALIDARG;
    const auto length = static_cast<uint32_t>(text.Size());
    uint8_t* at = Room(sizeof(length) + text.Size());
    std::memcpy(at, &length, sizeof(length));
    if (length != 0) std::memcpy(at + sizeof(length), text.Data(), text.Size());
    return S_OK;
  }
  void WriteBinary(const HX::Binary& bytes);
  /// Raw bytes, no length, always copied.
  void WriteBytes(const void* data, size_t size) {
    if (size != 0) std::memcpy(Room(size), data, size);
  }

  /// The pieces written, in order; the writer is empty afterwards.
  HX::kernel::Pieces TakePieces();

 private:
  template <class T>
  void WriteScalar(T v) {
    std::memcpy(Room(sizeof(T)), &v, sizeof(T));
  }
  /// `size` bytes more of the small part under way, to be written over at once.
  uint8_t* Room(size_t size) {
    if (bytes_.size() - used_ < size) Grow(size);
    uint8_t* at = bytes_.data() + used_;
    used_ += size;
    return at;
  }
  void Grow(size_t size);
  /// Ends the small part under way as a piece of its own.
  void EndSmallPart();
  void Add(HX::Binary piece);

  std::vector<uint8_t> bytes_;  // the room of the small part under way, of which `used_` bytes are written
  size_t used_ = 0;
  HX::kernel::Pieces pieces_;
  bool begun_ = false;  // `pieces_.first` is written
};

/// Writes what a `HX::BinaryWriter` writes into room that its caller gives, such as a small message's room on the
/// stack, which then goes into its binary in one copy. A write that would pass the room's end writes nothing and
/// leaves the writer failed: what it holds is then no message.
class ZEM_INTERNAL RoomWriter {
 public:
  RoomWriter(uint8_t* room, size_t size) : room_(room), size_(size) {}
  RoomWriter(const RoomWriter&) = delete;
  RoomWriter& operator=(const RoomWriter&) = delete;

  void WriteUint8(uint8_t v) { WriteBytes(&v, sizeof(v)); }
  void WriteInt32(int32_t v) { WriteBytes(&v, sizeof(v)); }
  void WriteUint32(uint32_t v) { WriteBytes(&v, sizeof(v)); }
  void WriteUint64(uint64_t v) { WriteBytes(&v, sizeof(v)); }
  void WriteBool(bool v) { WriteUint8(v ? 1 : 0); }
  /// As `HX::BinaryWriter::WriteString`: E_INVALIDARG, writing nothing, for a text longer than a u32 counts.
  long WriteString(HX::StringView text) {
    if (text.Size() > UINT32_MAX) return E_INVALIDARG;
    const auto length = static_cast<uint32_t>(text.Size());
    if (!Fits(sizeof(length) + text.Size())) return S_OK;
    std::memcpy(room_ + used_, &length, sizeof(length));
    Copy(room_ + used_ + sizeof(length), text.Data(), text.Size());
    used_ += sizeof(length) + text.Size();
    return S_OK;
  }
  void WriteBinary(const HX::Binary& bytes) { WriteBytes(bytes.GetData(), bytes.GetSize()); }
  /// Raw bytes, no length.
  void WriteBytes(const void* data, size_t size) {
    if (!Fits(size)) return;
    Copy(room_ + used_, data, size);
    used_ += size;
  }

  bool Failed() const { return failed_; }
  size_t Written() const { return used_; }

 private:
  bool Fits(size_t size) {
    if (size <= size_ - used_) return true;
    failed_ = true;
    return false;
  }
  /// Most names and values of a message are a few bytes: those are copied inline, in two moves of a width that
  /// covers them (overlapping in the middle), rather than through a call each.
  static void Copy(uint8_t* to, const void* from, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(from);
    if (size > 16) {
      std::memcpy(to, bytes, size);
    } else if (size >= 8) {
      CopyEnds<uint64_t>(to, bytes, size);
    } else if (size >= 4) {
      CopyEnds<uint32_t>(to, bytes, size);
    } else if (size != 0) {
      to[0] = bytes[0];
      to[size / 2] = bytes[size / 2];
      to[size - 1] = bytes[size - 1];
    }
  }
  /// `size` bytes, from one to two widths of `Word`: the first and the last word.
  template <class Word>
  static void CopyEnds(uint8_t* to, const uint8_t* from, size_t size) {
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof(Word));
    std::memcpy(&last, from + size - sizeof(Word), sizeof(Word));
    std::memcpy(to, &first, sizeof(Word));
    std::memcpy(to + size - sizeof(Word), &last, sizeof(Word));
  }

  uint8_t* room_;
  size_t size_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace ZEM
