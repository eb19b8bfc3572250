// A writer of the binary form, built independently of the library, for tests that check or forge wire bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HX/Binary.h"

namespace test_support {

/// The binary form written by hand: little-endian numbers, strings with a u32 length.
class Bytes {
 public:
  Bytes& U8(uint8_t v) { return Raw(&v, 1); }
  Bytes& U32(uint32_t v) { return Raw(&v, 4); }
  Bytes& I32(int32_t v) { return Raw(&v, 4); }
  Bytes& U64(uint64_t v) { return Raw(&v, 8); }
  Bytes& Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    return Raw(s.data(), s.size());
  }
  Bytes& Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  Bytes& Add(const HX::Binary& b) { return Raw(b.GetData(), b.GetSize()); }
  /// The header of a bare binary form of `type`.
  Bytes& Header(const std::string& type = "Parameters") { return U32(0x5A450001).Str(type).U32(82516); }
  /// A property's key and its tag.
  Bytes& Key(const std::string& key, uint8_t tag) { return Str(key).U8(tag); }
  /// A nested set under `key`: tag 24, its size, then its bytes.
  Bytes& Nested(const std::string& key, const Bytes& set) {
    Key(key, 24).U64(set.Size());
    return Add(set.Binary());
  }
  /// Tag 24, the size of what follows, `kind` and `body`.
  Bytes& Envelope(uint32_t kind, const Bytes& body) { return U8(24).U64(4 + body.Size()).U32(kind).Add(body.Binary()); }
  /// The bytes, less the last `cut` of them.
  HX::Binary Binary(size_t cut = 0) const { return HX::Binary(bytes_.data(), bytes_.size() - cut); }
  size_t Size() const { return bytes_.size(); }
  std::string Hex() const { return HexOf(Binary()); }
  static std::string HexOf(const HX::Binary& binary) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < binary.GetSize(); ++i)
      (hex += digits[binary.GetData()[i] >> 4]) += digits[binary.GetData()[i] & 15];
    return hex;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace test_support
