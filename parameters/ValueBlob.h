// Value blobs: the one-byte tag and payload in which every property value is held, in memory and on the wire.
// The list of scalar C types below drives every typed read, write, text, JSON and import of the container.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "HX/Binary.h"
#include "HX/BinaryReader.h"
#include "HX/Result.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"

namespace ZEM {

/// The first byte of every blob. Tags 0 to 23 are the value types of the same index (ZEM/ValueTypes.h).
namespace Tags {
inline constexpr uint8_t String = 11;
inline constexpr uint8_t StringArray = 12;
inline constexpr uint8_t FirstArray = 13;  // "bool[]"; the number arrays follow in scalar order
inline constexpr uint8_t LastArray = 23;
inline constexpr uint8_t Envelope = 24;
inline constexpr uint8_t BufferArray = 28;
}  // namespace Tags

/// What an envelope (tag 24) holds: the u32 after its u64 size.
namespace EnvelopeKinds {
inline constexpr uint32_t Buffer = 1;
inline constexpr uint32_t ParametersArray = 3;
inline constexpr uint32_t ObjectReference = 5;
inline constexpr uint32_t Object = 0x5A450001;  // a nested set; also the magic of every binary form
inline constexpr uint32_t Json = 0x5A450002;
}  // namespace EnvelopeKinds

/// The version field of the binary form; written always, never checked.
inline constexpr uint32_t kBinaryFormVersion = 82516;

template <class... T>
struct TypeList {};

/// The scalar value types in tag order: the C type of tag i is the i-th; its array's tag is i + 13.
using ScalarTypes =
    TypeList<bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, float, double>;
inline constexpr uint8_t kScalarTypeCount = 11;

namespace details {
template <class T, class First, class... Rest>
constexpr uint8_t IndexOf(TypeList<First, Rest...>) {
  if constexpr (std::is_same_v<T, First>) {
    return 0;
  } else {
    static_assert(sizeof...(Rest) > 0, "not a scalar value type");
    return 1 + IndexOf<T>(TypeList<Rest...>{});
  }
}
template <class F, class... T>
bool VisitScalar(uint8_t index, F&& f, TypeList<T...>) {
  uint8_t i = 0;
  return ((i++ == index ? (f(std::type_identity<T>{}), true) : false) || ...);
}
}  // namespace details

template <class T>
inline constexpr uint8_t kScalarTag = details::IndexOf<T>(ScalarTypes{});
template <class T>
inline constexpr uint8_t kArrayTag = kScalarTag<T> + Tags::FirstArray;

/// Calls `f(std::type_identity<T>{})` with the C type of scalar index `index` (0 to 10); false for another index.
template <class F>
bool VisitScalarType(uint8_t index, F&& f) {
  return details::VisitScalar(index, std::forward<F>(f), ScalarTypes{});
}

/// A blob's fixed-width fields, read in place. Every read checks the bytes left first and never moves on failure.
class BlobCursor {
 public:
  explicit BlobCursor(const HX::Binary& blob) : data_(blob.GetData()), size_(blob.GetSize()) {}
  BlobCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <class T>
  bool Read(T& value) {
    if (Remains() < sizeof(T)) return false;
    if constexpr (std::is_same_v<T, bool>) {
      value = data_[position_] != 0;  // any byte but 0 is true, never copied raw into a bool
    } else {
      std::memcpy(&value, data_ + position_, sizeof(T));
    }
    position_ += sizeof(T);
    return true;
  }
  bool ReadString(std::string_view& text) {
    uint32_t length;
    if (Remains() < sizeof(length)) return false;
    std::memcpy(&length, data_ + position_, sizeof(length));
    if (Remains() - sizeof(length) < length) return false;
    text = std::string_view(reinterpret_cast<const char*>(data_ + position_ + sizeof(length)), length);
    position_ += sizeof(length) + length;
    return true;
  }
  bool Skip(uint64_t count) {
    if (Remains() < count) return false;
    position_ += static_cast<size_t>(count);
    return true;
  }
  const uint8_t* Here() const { return data_ + position_; }
  size_t Tell() const { return position_; }
  size_t Remains() const { return size_ - position_; }
  bool AtEnd() const { return position_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

/// An envelope's header: tag 24, its u64 size (the bytes after the size field) and its kind.
struct EnvelopeHeader {
  uint64_t size = 0;
  uint32_t kind = 0;
  /// Bytes after the kind.
  uint64_t BodySize() const { return size - 4; }
};

/// Reads an envelope header at the cursor. False unless the tag is 24, the size is at least 4 (it counts the kind)
/// and at most the bytes left after the size field; the cursor then stands at the body. Inline: every read of a
/// nested set, a buffer or a type name opens one.
inline bool ReadEnvelopeHeader(BlobCursor& cursor, EnvelopeHeader& header) {
  BlobCursor probe = cursor;
  uint8_t tag;
  EnvelopeHeader read;
  if (!probe.Read(tag) || tag != Tags::Envelope || !probe.Read(read.size)) return false;
  // The size counts the kind; one below 4, or beyond the bytes left, cannot be a complete envelope.
  if (read.size < 4 || read.size > probe.Remains() || !probe.Read(read.kind)) return false;
  header = read;
  cursor = probe;
  return true;
}

namespace ValueBlob {

template <class T>
HX::Binary Scalar(T value) {
  uint8_t bytes[1 + sizeof(T)];
  bytes[0] = kScalarTag<T>;
  if constexpr (std::is_same_v<T, bool>) {
    bytes[1] = value ? 1 : 0;
  } else {
    std::memcpy(bytes + 1, &value, sizeof(T));
  }
  return HX::Binary(bytes, sizeof(bytes));
}

/// The scalar at the cursor: bytes read in place, where no blob of them is held.
template <class T>
long ReadScalar(BlobCursor cursor, T& value) {
  uint8_t tag;
  T read;
  if (!cursor.Read(tag) || tag != kScalarTag<T> || !cursor.Read(read)) return E_FAIL;
  value = read;
  return S_OK;
}

template <class T>
long ReadScalar(const HX::Binary& blob, T& value) {
  return ReadScalar(BlobCursor(blob), value);
}

template <class T>
HX::Binary Array(const T* values, size_t count) {
  static_assert(!std::is_same_v<T, bool>, "bool arrays go through BoolArray");
  std::vector<uint8_t> bytes(9 + count * sizeof(T));
  bytes[0] = kArrayTag<T>;
  uint64_t n = count;
  std::memcpy(bytes.data() + 1, &n, 8);
  if (count != 0) std::memcpy(bytes.data() + 9, values, count * sizeof(T));
  return HX::Binary(std::move(bytes));
}

HX::Binary BoolArray(const std::vector<bool>& values);
HX::Binary BoolArray(const bool* values, size_t count);

/// Replaces `values` on success only.
template <class T>
long ReadArray(const HX::Binary& blob, std::vector<T>& values) {
  BlobCursor cursor(blob);
  uint8_t tag;
  uint64_t count;
  if (!cursor.Read(tag) || tag != kArrayTag<T> || !cursor.Read(count)) return E_FAIL;
  constexpr size_t width = std::is_same_v<T, bool> ? 1 : sizeof(T);
  if (count > cursor.Remains() / width) return E_FAIL;
  std::vector<T> read(static_cast<size_t>(count));
  if constexpr (std::is_same_v<T, bool>) {
    for (size_t i = 0; i < read.size(); ++i) read[i] = cursor.Here()[i] != 0;
  } else if (count != 0) {
    std::memcpy(read.data(), cursor.Here(), static_cast<size_t>(count) * width);
  }
  values = std::move(read);
  return S_OK;
}

/// E_INVALIDARG when the text is too long for its u32 length.
long String(HX::StringView text, HX::Binary& blob);
long ReadString(const HX::Binary& blob, std::string_view& text);
long ReadString(BlobCursor cursor, std::string_view& text);
long StringArray(const std::vector<std::string>& texts, HX::Binary& blob);
long StringArray(const std::vector<VELUnicodeString>& texts, HX::Binary& blob);
/// Replaces `texts` on success only.
long ReadStringArray(const HX::Binary& blob, std::vector<std::string>& texts);
long ReadStringArray(const HX::Binary& blob, std::vector<VELUnicodeString>& texts);

HX::Binary Buffer(const void* data, uint64_t size);
HX::Binary BufferArray(const std::vector<HX::Binary>& buffers);

/// An envelope of `kind` around `body`.
HX::Binary Envelope(uint32_t kind, const void* body, uint64_t size);

}  // namespace ValueBlob

/// Walks the elements of a buffer array (tag 28): each a complete buffer envelope. `Next` gives the next element's
/// body (shared with the blob); it returns false at the end and, setting `Failed`, on a malformed element.
class BufferArrayWalker {
 public:
  /// False when the blob is not a buffer array with a readable total.
  bool Open(const HX::Binary& blob);
  /// With `requireBufferKind`, an element of another envelope kind cannot be read; without, it is walked over and
  /// `Kind` tells the caller, who refuses it.
  bool Next(HX::Binary& body, bool requireBufferKind);
  /// The envelope kind of the element that `Next` gave last.
  uint32_t Kind() const { return kind_; }
  bool Failed() const { return failed_; }
  bool AtEnd() const { return cursor_.AtEnd(); }

 private:
  HX::Binary blob_;
  BlobCursor cursor_{nullptr, 0};
  uint32_t kind_ = 0;
  bool failed_ = false;
};

}  // namespace ZEM
