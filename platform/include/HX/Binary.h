// HX::Binary: an immutable slice of a shared byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HX/Export.h"
#include "HX/StringView.h"

namespace HX {

/// Bytes that never change once made. Copies and sub-slices share the buffer and copy no byte; a pointer from
/// `GetData` stays valid while any copy of the binary, or of a slice of it, lives. Safe to read and copy from
/// several threads at once.
class HX_API Binary {
 public:
  /// The empty binary.
  Binary() = default;
  /// A copy of `size` bytes at `data`; a null `data` gives the empty binary.
  Binary(const void* data, size_t size);
  /// Takes over the bytes without copying them.
  explicit Binary(std::vector<uint8_t>&& bytes);
  explicit Binary(std::string_view bytes) : Binary(bytes.data(), bytes.size()) {}

  const uint8_t* GetData() const { return data_; }
  size_t GetSize() const { return size_; }
  bool IsEmpty() const { return size_ == 0; }
  /// The bytes as text (not checked as UTF-8).
  StringView AsStringView() const { return StringView(reinterpret_cast<const char*>(data_), size_); }
  std::string ToString() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

  /// `size` bytes from `offset`, sharing this buffer. Empty when the range is not inside this binary.
  Binary Slice(size_t offset, size_t size) const;

  /// True when both are the very same bytes: the same buffer, offset and size (not merely equal bytes).
  bool IsSameBinary(const Binary& other) const;
  /// Byte-wise equality.
  bool operator==(const Binary& other) const;
  bool operator!=(const Binary& other) const { return !(*this == other); }

  /// Standard base64 (A-Z a-z 0-9 + /) with "=" padding; the empty binary gives "".
  std::string ToBase64() const;
  /// Decodes standard, padded base64. Bad text (a foreign character, a wrong length or padding, bits set after the
  /// last byte) returns false and leaves `out` unchanged. "" decodes to the empty binary.
  static bool FromBase64(std::string_view text, Binary& out);

 private:
  std::shared_ptr<const std::vector<uint8_t>> buffer_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace HX
