// HX::BinaryReader: reads the little-endian forms that HX::BinaryWriter writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "HX/Binary.h"
#include "HX/Result.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"

namespace HX {

class Node;
class NodeId;

/// Reads numbers, strings and bytes in order from a binary, which it keeps alive. Every read returns S_OK, or
/// E_FAIL when too few bytes are left; a failed read changes neither its output nor the position. Counts read from
/// the bytes are compared with the bytes left before anything is multiplied or allocated, so no input makes a read
/// allocate more than the input's size.
class HX_API BinaryReader {
 public:
  explicit BinaryReader(const Binary& binary);
  BinaryReader(const void* data, size_t size);

  long ReadInt8(int8_t& v) { return ReadScalar(v); }
  long ReadUint8(uint8_t& v) { return ReadScalar(v); }
  long ReadInt16(int16_t& v) { return ReadScalar(v); }
  long ReadUint16(uint16_t& v) { return ReadScalar(v); }
  long ReadInt32(int32_t& v) { return ReadScalar(v); }
  long ReadUint32(uint32_t& v) { return ReadScalar(v); }
  long ReadInt64(int64_t& v) { return ReadScalar(v); }
  long ReadUint64(uint64_t& v) { return ReadScalar(v); }
  long ReadFloat(float& v) { return ReadScalar(v); }
  long ReadDouble(double& v) { return ReadScalar(v); }
  /// One byte; any value but 0 is true.
  long ReadBool(bool& v);
  /// Any arithmetic type by its width.
  template <class T>
  requires std::is_arithmetic_v<T>
  long Read(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return ReadBool(v);
    } else {
      return ReadScalar(v);
    }
  }

  /// A string: u32 byte length, then the bytes.
  long ReadString(std::string& out);
  long ReadString(VELUnicodeString& out);
  /// A string as a view into the bytes, valid while this reader or a copy of its binary lives.
  long ReadStringView(StringView& out);
  /// `count` strings, appended to `out` only when all of them could be read.
  long ReadStrings(uint64_t count, std::vector<std::string>& out);
  long ReadStrings(uint64_t count, std::vector<VELUnicodeString>& out);

  /// `size` bytes in place: `data` points into the binary.
  long ReadBuffer(const uint8_t*& data, uint64_t size);
  long ReadBuffer(const void*& data, uint64_t size);
  /// `size` bytes as a binary that shares the buffer.
  long ReadBinary(uint64_t size, Binary& out);
  /// `count` numbers of type T, replacing the content of `out`.
  template <class T>
  requires std::is_arithmetic_v<T>
  long ReadArray(uint64_t count, std::vector<T>& out) {
    if (count > Remains() / sizeof(T)) return E_FAIL;
    std::vector<T> values(static_cast<size_t>(count));
    if constexpr (std::is_same_v<T, bool>) {
      for (size_t i = 0; i < values.size(); ++i) values[i] = data_[position_ + i] != 0;
    } else if (count != 0) {
      std::memcpy(values.data(), data_ + position_, static_cast<size_t>(count) * sizeof(T));
    }
    position_ += static_cast<size_t>(count) * sizeof(T);
    out = std::move(values);
    return S_OK;
  }

  /// A node id written by `BinaryWriter::WriteNodeId`. The id is a selection made by `node`, of the same target
  /// with the same infos. Malformed bytes give E_FAIL. Implemented by the kernel.
  long ReadNodeId(Node& node, NodeId& out);

  /// The read position, in bytes from the start.
  uint64_t Tell() const { return position_; }
  /// Moves to `position`; E_FAIL beyond the end, the position then unchanged.
  long Seek(uint64_t position);
  /// Moves by `count` bytes; E_FAIL when fewer are left.
  long Skip(uint64_t count);
  /// Bytes left after the position.
  uint64_t Remains() const { return size_ - position_; }
  uint64_t GetSize() const { return size_; }
  const Binary& GetBinary() const { return binary_; }

 private:
  template <class T>
  long ReadScalar(T& v) {
    if (Remains() < sizeof(T)) return E_FAIL;
    std::memcpy(&v, data_ + position_, sizeof(T));
    position_ += sizeof(T);
    return S_OK;
  }

  Binary binary_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
};

}  // namespace HX
