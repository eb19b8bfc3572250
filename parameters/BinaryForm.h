// Readers and writers of the binary form shared by the container's operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "HX/Binary.h"
#include "HX/StringView.h"
#include "parameters/ValueBlob.h"

namespace ZEM {

class ParametersImpl;

namespace BinaryForm {

/// The header of a binary form, bare (magic first) or enveloped (tag 24, a size that is not 0, then the magic):
/// gives the object type, a view into the bytes, and leaves the cursor at the first entry.
bool ReadHeader(BlobCursor& cursor, HX::StringView& type);
/// The bytes of a scalar blob, tag included, by its tag.
inline constexpr uint8_t kScalarBlobSizes[] = {2, 2, 2, 3, 3, 5, 5, 9, 9, 5, 9};
static_assert(std::size(kScalarBlobSizes) == Tags::String);

/// The size of the value blob at the cursor, tag included, from at most its count and length fields; false when a
/// field cannot be read, the tag is unknown or the blob runs past the end.
bool MeasureBlob(BlobCursor cursor, uint64_t& size);

/// One entry at the cursor: its name (a view into the bytes) and where its value blob lies in them. False, the cursor
/// unmoved, when `ReadEntry` would fail. Inline, as every read of a form walks its entries with it: the scalars and
/// strings that most entries hold are measured here, the other blobs by `MeasureBlob`.
inline bool MeasureEntry(BlobCursor& cursor, HX::StringView& name, size_t& offset, size_t& size) {
  BlobCursor probe = cursor;
  std::string_view text;
  if (!probe.ReadString(text) || probe.AtEnd()) return false;
  const uint8_t tag = *probe.Here();
  uint64_t measured;
  if (tag < Tags::String) {
    measured = kScalarBlobSizes[tag];
  } else if (tag == Tags::String && probe.Remains() >= 5) {
    uint32_t length;
    std::memcpy(&length, probe.Here() + 1, sizeof(length));
    measured = 5 + static_cast<uint64_t>(length);
  } else if (!MeasureBlob(probe, measured)) {
    return false;
  }
  if (!probe.Skip(measured)) return false;
  offset = probe.Tell() - static_cast<size_t>(measured);
  size = static_cast<size_t>(measured);
  name = HX::StringView(text);
  cursor = probe;
  return true;
}

/// One entry at the cursor of `binary`: its name (a view into the bytes) and its value blob (a slice of them).
/// False, the cursor unmoved, when the name, the tag or any size field cannot be read or the blob runs past the end.
inline bool ReadEntry(const HX::Binary& binary, BlobCursor& cursor, HX::StringView& name, HX::Binary& blob) {
  size_t offset;
  size_t size;
  if (!MeasureEntry(cursor, name, offset, size)) return false;
  blob = binary.Slice(offset, size);
  return true;
}
/// The nested-set value of `child` under `type`: tag 24, u64 size, the child's form without defaults.
HX::Binary NestedSet(const ParametersImpl& child, std::string_view type);

}  // namespace BinaryForm
}  // namespace ZEM
