// Readers and writers of the binary form shared by the container's operations.
#pragma once

#include <cstddef>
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
/// One entry at the cursor: its name (a view into the bytes) and where its value blob lies in them. False, the cursor
/// unmoved, when `ReadEntry` would fail.
bool MeasureEntry(BlobCursor& cursor, HX::StringView& name, size_t& offset, size_t& size);
/// One entry at the cursor of `binary`: its name (a view into the bytes) and its value blob (a slice of them).
/// False, the cursor unmoved, when the name, the tag or any size field cannot be read or the blob runs past the end.
bool ReadEntry(const HX::Binary& binary, BlobCursor& cursor, HX::StringView& name, HX::Binary& blob);
/// The nested-set value of `child` under `type`: tag 24, u64 size, the child's form without defaults.
HX::Binary NestedSet(const ParametersImpl& child, std::string_view type);

}  // namespace BinaryForm
}  // namespace ZEM
