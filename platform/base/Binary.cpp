#include "HX/Binary.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "HX/BinaryReader.h"
#include "HX/BinaryWriter.h"

static_assert(std::endian::native == std::endian::little, "the binary forms are little-endian and copied as is");

namespace HX {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

using Buffer = std::shared_ptr<std::vector<uint8_t>>;

// The buffers of the last few small binaries that this thread made, kept for the next ones once every copy has let
// them go: a message made on one thread and read on another would otherwise cost both of them the allocator's lock
// for the shared count of its bytes, and the writer its room. At most a few pages a thread are kept.
class KeptBuffers {
 public:
  Buffer Hold(std::vector<uint8_t>&& bytes) {
    const bool small = bytes.capacity() <= kKeptBytes;
    if (small) {
      if (Buffer buffer = Free()) {
        // The bytes that it held go back to the caller, emptied, as room for the next binary it writes.
        buffer->swap(bytes);
        bytes.clear();
        return buffer;
      }
    }
    return Keep(std::make_shared<std::vector<uint8_t>>(std::move(bytes)), small);
  }

  /// A buffer holding a copy of `size` bytes at `data`: a kept one that is free takes them into its own room.
  Buffer Copy(const uint8_t* data, size_t size) {
    const bool small = size <= kKeptBytes;
    if (small) {
      if (Buffer buffer = Free()) {
        buffer->assign(data, data + size);
        return buffer;
      }
    }
    return Keep(std::make_shared<std::vector<uint8_t>>(data, data + size), small);
  }

 private:
  // A kept buffer that no binary holds any more, or null.
  Buffer Free() const {
    for (const Buffer& kept : kept_) {
      // The count is only a hint here; the copy below is what tells.
      if (!kept || kept.use_count() != 1) continue;
      // Taking a copy is an atomic step that sees every release of the copies that went before it: with the kept
      // one and this one its only owners, no other thread holds or can reach it, and its bytes are this thread's to
      // replace.
      Buffer buffer = kept;
      if (buffer.use_count() == 2) return buffer;
    }
    return nullptr;
  }

  Buffer Keep(Buffer buffer, bool small) {
    if (small) {
      kept_[next_] = buffer;
      next_ = (next_ + 1) % kept_.size();
    }
    return buffer;
  }

  static constexpr size_t kKeptBytes = 4096;
  std::array<Buffer, 8> kept_;
  size_t next_ = 0;
};

KeptBuffers& ThreadKept() {
  thread_local KeptBuffers kept;
  return kept;
}

}  // namespace

Binary::Binary(const void* data, size_t size) {
  if (!data || size == 0) return;
  // Copied once, never zero-filled first, into the room of a kept buffer when one is free.
  Buffer buffer = ThreadKept().Copy(static_cast<const uint8_t*>(data), size);
  data_ = buffer->data();
  size_ = buffer->size();
  buffer_ = std::move(buffer);
}

Binary::Binary(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return;
  Buffer buffer = ThreadKept().Hold(std::move(bytes));
  data_ = buffer->data();
  size_ = buffer->size();
  buffer_ = std::move(buffer);
}

Binary Binary::Slice(size_t offset, size_t size) const {
  if (offset > size_ || size > size_ - offset || size == 0) return Binary();
  Binary slice;
  slice.buffer_ = buffer_;
  slice.data_ = data_ + offset;
  slice.size_ = size;
  return slice;
}

bool Binary::IsSameBinary(const Binary& other) const {
  return buffer_ == other.buffer_ && data_ == other.data_ && size_ == other.size_;
}

bool Binary::operator==(const Binary& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

std::string Binary::ToBase64() const {
  std::string out;
  out.reserve((size_ + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size_; i += 3) {
    const uint32_t v = (uint32_t{data_[i]} << 16) | (uint32_t{data_[i + 1]} << 8) | data_[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = size_ - i; rest != 0) {
    const uint32_t v = (uint32_t{data_[i]} << 16) | (rest == 2 ? uint32_t{data_[i + 1]} << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Binary::FromBase64(std::string_view text, Binary& out) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t digits = last ? 4 - padding : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int8_t d = 0;
      if (k < digits) {
        d = kDecode[static_cast<unsigned char>(text[i + k])];
        if (d < 0) return false;
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Bits below the last whole byte must be zero, so that each binary has exactly one text.
    if ((padding == 1 && last && (v & 0xFF)) || (padding == 2 && last && (v & 0xFFFF))) return false;
    bytes.push_back(static_cast<uint8_t>(v >> 16));
    if (digits > 2) bytes.push_back(static_cast<uint8_t>(v >> 8));
    if (digits > 3) bytes.push_back(static_cast<uint8_t>(v));
  }
  out = Binary(std::move(bytes));
  return true;
}

// --- BinaryReader ---

BinaryReader::BinaryReader(const Binary& binary)
    : binary_(binary), data_(binary_.GetData()), size_(binary_.GetSize()) {}

BinaryReader::BinaryReader(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

long BinaryReader::ReadBool(bool& v) {
  uint8_t byte;
  if (ReadScalar(byte) < 0) return E_FAIL;
  v = byte != 0;
  return S_OK;
}

long BinaryReader::ReadStringView(StringView& out) {
  uint32_t length;
  if (Remains() < sizeof(length)) return E_FAIL;
  std::memcpy(&length, data_ + position_, sizeof(length));
  if (Remains() - sizeof(length) < length) return E_FAIL;
  out = StringView(reinterpret_cast<const char*>(data_ + position_ + sizeof(length)), length);
  position_ += sizeof(length) + length;
  return S_OK;
}

long BinaryReader::ReadString(std::string& out) {
  StringView view;
  if (ReadStringView(view) < 0) return E_FAIL;
  out.assign(view.Data(), view.Size());
  return S_OK;
}

long BinaryReader::ReadString(VELUnicodeString& out) {
  StringView view;
  if (ReadStringView(view) < 0) return E_FAIL;
  out = VELUnicodeString(view.View());
  return S_OK;
}

namespace {
template <class String>
long ReadStringList(BinaryReader& reader, uint64_t count, std::vector<String>& out) {
  // Every string takes at least its 4-byte length, which bounds the count before anything is allocated.
  if (count > reader.Remains() / sizeof(uint32_t)) return E_FAIL;
  const uint64_t start = reader.Tell();
  std::vector<String> strings;
  strings.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    StringView view;
    if (reader.ReadStringView(view) < 0) {
      reader.Seek(start);
      return E_FAIL;
    }
    strings.emplace_back(view.View());
  }
  out.insert(out.end(), std::make_move_iterator(strings.begin()), std::make_move_iterator(strings.end()));
  return S_OK;
}
}  // namespace

long BinaryReader::ReadStrings(uint64_t count, std::vector<std::string>& out) {
  return ReadStringList(*this, count, out);
}

long BinaryReader::ReadStrings(uint64_t count, std::vector<VELUnicodeString>& out) {
  return ReadStringList(*this, count, out);
}

long BinaryReader::ReadBuffer(const uint8_t*& data, uint64_t size) {
  if (Remains() < size) return E_FAIL;
  data = data_ + position_;
  position_ += static_cast<size_t>(size);
  return S_OK;
}

long BinaryReader::ReadBuffer(const void*& data, uint64_t size) {
  const uint8_t* bytes;
  if (ReadBuffer(bytes, size) < 0) return E_FAIL;
  data = bytes;
  return S_OK;
}

long BinaryReader::ReadBinary(uint64_t size, Binary& out) {
  if (Remains() < size) return E_FAIL;
  if (binary_.GetData() == data_ && data_ != nullptr) {
    out = binary_.Slice(position_, static_cast<size_t>(size));
  } else {
    out = Binary(data_ + position_, static_cast<size_t>(size));  // a reader over foreign bytes cannot share them
  }
  position_ += static_cast<size_t>(size);
  return S_OK;
}

long BinaryReader::Seek(uint64_t position) {
  if (position > size_) return E_FAIL;
  position_ = static_cast<size_t>(position);
  return S_OK;
}

long BinaryReader::Skip(uint64_t count) {
  if (Remains() < count) return E_FAIL;
  position_ += static_cast<size_t>(count);
  return S_OK;
}

// --- BinaryWriter ---

BinaryWriter::BinaryWriter(size_t capacity) { bytes_.reserve(capacity); }

long BinaryWriter::WriteString(StringView text) {
  if (text.Size() > UINT32_MAX) return E_INVALIDARG;
  WriteUint32(static_cast<uint32_t>(text.Size()));
  WriteBytes(text.Data(), text.Size());
  return S_OK;
}

void BinaryWriter::WriteBytes(const void* data, size_t size) {
  if (size == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
}

bool BinaryWriter::PatchUint32(size_t offset, uint32_t v) {
  if (offset > bytes_.size() || bytes_.size() - offset < sizeof(v)) return false;
  std::memcpy(bytes_.data() + offset, &v, sizeof(v));
  return true;
}

bool BinaryWriter::PatchUint64(size_t offset, uint64_t v) {
  if (offset > bytes_.size() || bytes_.size() - offset < sizeof(v)) return false;
  std::memcpy(bytes_.data() + offset, &v, sizeof(v));
  return true;
}

Binary BinaryWriter::CreateBinary() {
  Binary binary(std::move(bytes_));
  bytes_ = {};
  return binary;
}

}  // namespace HX
