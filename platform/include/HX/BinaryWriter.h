// HX::BinaryWriter: builds a binary from numbers (little-endian), strings and bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "HX/Binary.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"

namespace HX {

class NodeId;

/// Appends values to a growing buffer. `CreateBinary` hands the bytes over without copying them and leaves the
/// writer empty, ready for reuse. One thread at a time.
class HX_API BinaryWriter {
 public:
  BinaryWriter() = default;
  /// Reserves room for `capacity` bytes.
  explicit BinaryWriter(size_t capacity);

  void WriteInt8(int8_t v) { WriteScalar(v); }
  void WriteUint8(uint8_t v) { WriteScalar(v); }
  void WriteInt16(int16_t v) { WriteScalar(v); }
  void WriteUint16(uint16_t v) { WriteScalar(v); }
  void WriteInt32(int32_t v) { WriteScalar(v); }
  void WriteUint32(uint32_t v) { WriteScalar(v); }
  void WriteInt64(int64_t v) { WriteScalar(v); }
  void WriteUint64(uint64_t v) { WriteScalar(v); }
  void WriteFloat(float v) { WriteScalar(v); }
  void WriteDouble(double v) { WriteScalar(v); }
  /// One byte, 1 or 0.
  void WriteBool(bool v) { WriteUint8(v ? 1 : 0); }
  template <class T>
  requires std::is_arithmetic_v<T>
  void Write(T v) {
    if constexpr (std::is_same_v<T, bool>) {
      WriteBool(v);
    } else {
      WriteScalar(v);
    }
  }

  /// A string: u32 byte length, then the bytes, without terminator. E_INVALIDARG, writing nothing, when the text
  /// is longer than a u32 can count; else S_OK.
  long WriteString(StringView text);
  /// Raw bytes, no length.
  void WriteBytes(const void* data, size_t size);
  void WriteBinary(const Binary& bytes) { WriteBytes(bytes.GetData(), bytes.GetSize()); }
  /// Numbers back to back, no count.
  template <class T>
  requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>)void WriteArray(const T* values, size_t count) {
    WriteBytes(values, count * sizeof(T));
  }

  /// Overwrites 4 or 8 bytes already written at `offset` (a size known only later). False when out of range.
  bool PatchUint32(size_t offset, uint32_t v);
  bool PatchUint64(size_t offset, uint64_t v);

  /// Writes a node id, pending or not, so that `BinaryReader::ReadNodeId` on another node gives a selection of the
  /// same target with the same infos. Implemented by the kernel.
  long WriteNodeId(const NodeId& id);

  /// Bytes written so far.
  size_t GetSize() const { return bytes_.size(); }
  size_t Tell() const { return bytes_.size(); }
  const uint8_t* GetData() const { return bytes_.data(); }

  /// The bytes written, as a binary; the writer is empty afterwards.
  Binary CreateBinary();

 private:
  template <class T>
  void WriteScalar(T v) {
    WriteBytes(&v, sizeof(T));
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace HX
