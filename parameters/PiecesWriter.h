// A writer of binary forms whose large values are shared, not copied: what a message carries to the transports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HX/Binary.h"
#include "HX/BinaryWriter.h"
#include "HX/StringView.h"
#include "ZEM/Export.h"
#include "platform/kernel/Pieces.h"

namespace ZEM {

/// Writes what a `HX::BinaryWriter` writes, as pieces that follow one another: the small parts are copied into
/// buffers of their own, and each binary of at least `kShared` bytes is a piece of its own, shared with its owner.
/// Binaries never change once made, so a shared piece reads the same for as long as the message holds it.
class ZEM_INTERNAL PiecesWriter {
 public:
  /// Smaller binaries are copied: one piece more costs about as much as copying this many bytes.
  static constexpr size_t kShared = size_t{16} << 10;

  /// `size`: the bytes that the pieces will hold in all, for the first buffer's room.
  explicit PiecesWriter(size_t size) : bytes_(size < kShared ? size : kShared) {}

  void WriteUint8(uint8_t v) { bytes_.WriteUint8(v); }
  void WriteInt32(int32_t v) { bytes_.WriteInt32(v); }
  void WriteUint32(uint32_t v) { bytes_.WriteUint32(v); }
  void WriteUint64(uint64_t v) { bytes_.WriteUint64(v); }
  void WriteBool(bool v) { bytes_.WriteBool(v); }
  long WriteString(HX::StringView text) { return bytes_.WriteString(text); }
  void WriteBinary(const HX::Binary& bytes);

  /// The pieces written, in order; the writer is empty afterwards.
  HX::kernel::Pieces TakePieces();

 private:
  void Add(HX::Binary piece);

  HX::BinaryWriter bytes_;  // the small part under way
  HX::kernel::Pieces pieces_;
  bool begun_ = false;  // `pieces_.first` is written
};

}  // namespace ZEM
