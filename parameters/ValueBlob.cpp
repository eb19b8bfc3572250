/*
 * Builds value blobs and reads them back. Each writer works out the full size first, then lays
 * down the tag, the count or length and the payload. The string readers go through a BlobCursor,
 * which checks the bytes left, and hand over their result only once the whole value has been read.
 * BufferArrayWalker steps through a buffer array one envelope at a time; it keeps the blob and its
 * position between calls, so Open comes before Next.
 */
#include "parameters/ValueBlob.h"

#include <limits>

#include "HX/BinaryWriter.h"

namespace ZEM {

namespace ValueBlob {
namespace {

template <class Strings>
long WriteStrings(const Strings& texts, HX::Binary& blob) {
  // One tag byte and an 8-byte count, then a 4-byte length before each text: "ab" and "c" take 9 +
  // 6 + 5 = 20 bytes.
  uint64_t size = 9;
  for (const auto& text : texts) {
    // Checked in the sizing pass, so a text that is too long fails before anything is written and
    // leaves `blob` as it was.
    if (HX::StringView(text).Size() > std::numeric_limits<uint32_t>::max()) return E_INVALIDARG;
    size += 4 + HX::StringView(text).Size();
  }
  HX::BinaryWriter writer(static_cast<size_t>(size));
  writer.WriteUint8(Tags::StringArray);
  writer.WriteUint64(texts.size());
  for (const auto& text : texts) writer.WriteString(HX::StringView(text));
  blob = writer.CreateBinary();
  return S_OK;
}

template <class String>
long ReadStrings(const HX::Binary& blob, std::vector<String>& texts) {
  BlobCursor cursor(blob);
  uint8_t tag;
  uint64_t count;
  if (!cursor.Read(tag) || tag != Tags::StringArray || !cursor.Read(count)) return E_FAIL;
  // Every string takes at least its 4-byte length: that bounds the count before anything is reserved.
  if (count > cursor.Remains() / 4) return E_FAIL;
  // Filled apart from `texts`, because a later string may still prove to be cut short.
  std::vector<String> read;
  read.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view text;
    if (!cursor.ReadString(text)) return E_FAIL;
    read.emplace_back(String(text));
  }
  texts = std::move(read);
  return S_OK;
}

}  // namespace

HX::Binary BoolArray(const bool* values, size_t count) {
  std::vector<uint8_t> bytes(9 + count);
  bytes[0] = kArrayTag<bool>;
  uint64_t n = count;
  std::memcpy(bytes.data() + 1, &n, 8);
  for (size_t i = 0; i < count; ++i) bytes[9 + i] = values[i] ? 1 : 0;
  return HX::Binary(std::move(bytes));
}

// A separate loop is needed because std::vector<bool> packs its bits and has no bool pointer to
// pass to the overload above.
HX::Binary BoolArray(const std::vector<bool>& values) {
  std::vector<uint8_t> bytes(9 + values.size());
  bytes[0] = kArrayTag<bool>;
  uint64_t n = values.size();
  std::memcpy(bytes.data() + 1, &n, 8);
  for (size_t i = 0; i < values.size(); ++i) bytes[9 + i] = values[i] ? 1 : 0;
  return HX::Binary(std::move(bytes));
}

long String(HX::StringView text, HX::Binary& blob) {
  if (text.Size() > std::numeric_limits<uint32_t>::max()) return E_INVALIDARG;
  std::vector<uint8_t> bytes(5 + text.Size());
  bytes[0] = Tags::String;
  uint32_t length = static_cast<uint32_t>(text.Size());
  std::memcpy(bytes.data() + 1, &length, 4);
  // An empty view may hold a null pointer, which memcpy does not allow even for zero bytes.
  if (length != 0) std::memcpy(bytes.data() + 5, text.Data(), length);
  blob = HX::Binary(std::move(bytes));
  return S_OK;
}

// The view points into the blob's own bytes, so it must not be used after they are gone.
long ReadString(const HX::Binary& blob, std::string_view& text) { return ReadString(BlobCursor(blob), text); }

// The cursor is taken by value, so the caller's position stays put whether or not the read
// succeeds.
long ReadString(BlobCursor cursor, std::string_view& text) {
  uint8_t tag;
  std::string_view read;
  if (!cursor.Read(tag) || tag != Tags::String || !cursor.ReadString(read)) return E_FAIL;
  text = read;
  return S_OK;
}

long StringArray(const std::vector<std::string>& texts, HX::Binary& blob) { return WriteStrings(texts, blob); }
long StringArray(const std::vector<VELUnicodeString>& texts, HX::Binary& blob) { return WriteStrings(texts, blob); }
long ReadStringArray(const HX::Binary& blob, std::vector<std::string>& texts) { return ReadStrings(blob, texts); }
long ReadStringArray(const HX::Binary& blob, std::vector<VELUnicodeString>& texts) { return ReadStrings(blob, texts); }

HX::Binary Envelope(uint32_t kind, const void* body, uint64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(13 + size));
  bytes[0] = Tags::Envelope;
  // The size field counts the 4-byte kind as well as the body: a body of 10 bytes stores 14, in a
  // blob of 23 bytes.
  uint64_t envelopeSize = size + 4;
  std::memcpy(bytes.data() + 1, &envelopeSize, 8);
  std::memcpy(bytes.data() + 9, &kind, 4);
  if (size != 0) std::memcpy(bytes.data() + 13, body, static_cast<size_t>(size));
  return HX::Binary(std::move(bytes));
}

HX::Binary Buffer(const void* data, uint64_t size) { return Envelope(EnvelopeKinds::Buffer, data, size); }

HX::Binary BufferArray(const std::vector<HX::Binary>& buffers) {
  // The total counts bytes, headers included, not elements: buffers of 3 and 5 bytes give 16 + 18
  // = 34, in a blob of 43 bytes.
  uint64_t total = 0;
  for (const HX::Binary& buffer : buffers) total += 13 + buffer.GetSize();
  HX::BinaryWriter writer(static_cast<size_t>(9 + total));
  writer.WriteUint8(Tags::BufferArray);
  writer.WriteUint64(total);
  for (const HX::Binary& buffer : buffers) {
    writer.WriteUint8(Tags::Envelope);
    writer.WriteUint64(buffer.GetSize() + 4);
    writer.WriteUint32(EnvelopeKinds::Buffer);
    writer.WriteBinary(buffer);
  }
  return writer.CreateBinary();
}

}  // namespace ValueBlob

bool BufferArrayWalker::Open(const HX::Binary& blob) {
  blob_ = blob;
  // The cursor holds a bare pointer, so it is set over the member, which stays with the walker,
  // and not over the argument.
  cursor_ = BlobCursor(blob_);
  failed_ = false;
  uint8_t tag;
  uint64_t total;  // read, not relied on: the elements run to the end of the blob
  return cursor_.Read(tag) && tag == Tags::BufferArray && cursor_.Read(total);
}

bool BufferArrayWalker::Next(HX::Binary& body, bool requireBufferKind) {
  if (failed_ || cursor_.AtEnd()) return false;
  EnvelopeHeader header;
  if (!ReadEnvelopeHeader(cursor_, header) || (requireBufferKind && header.kind != EnvelopeKinds::Buffer)) {
    // The failure sticks: later calls return false at once until Open is called again, and `body`
    // keeps its previous value. After the loop, Failed tells a malformed element from the normal
    // end.
    failed_ = true;
    return false;
  }
  kind_ = header.kind;
  body = blob_.Slice(cursor_.Tell(), static_cast<size_t>(header.BodySize()));
  // Cannot fail, since the header read has already checked the size against the bytes left.
  cursor_.Skip(header.BodySize());
  return true;
}

}  // namespace ZEM
