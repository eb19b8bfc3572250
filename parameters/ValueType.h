// ZEM::ValueType: helpers that inspect one value blob without decoding the rest, and its text and JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HX/Binary.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/ValueTypes.h"
#include "parameters/ValueBlob.h"

namespace ZEM {

class TypeRegistry;

namespace ValueType {

/// What an unreadable blob is called, in place of its type name or its whole text.
inline constexpr std::string_view kErrorText = "ZEM::ValueType error";

/// "basic", "basicArray", "type" or "typeArray" for a declared type name; the array categories remove the trailing
/// "[]" from `name`. "json", "object", "objectArray" and "objectReference" are "type", unchanged.
ZEM_INTERNAL const char* GetTypeCategory(std::string& name);

/// A value-type name; a nested set's object type; an array of sets' element type and "[]"; a reference's type; or
/// `kErrorText`.
ZEM_INTERNAL std::string GetTypeName(const HX::Binary& blob);
/// `GetTypeName(blob) == type`, without making the name.
ZEM_INTERNAL bool HasTypeName(const HX::Binary& blob, std::string_view type);
/// Whether the blob holds one value of `type` (or, with `asArray`, an array of it). A nested set, an array of sets
/// or a reference never matches a value-type name.
ZEM_INTERNAL bool CheckType(const HX::Binary& blob, std::string_view type, bool asArray);
/// The payload size: a scalar's width, a string's bytes, the strings' bytes of a string array, an array's element
/// bytes, an envelope's body; 0 for a buffer array and for what cannot be read.
ZEM_INTERNAL uint64_t GetSize(const HX::Binary& blob);
/// A nested set, or a JSON text.
ZEM_INTERNAL bool IsObject(const HX::Binary& blob);
/// An array of sets with a readable count.
ZEM_INTERNAL bool IsObjectArray(const HX::Binary& blob);
/// With the cursor just behind kind 3: the element type of the array of sets ("Parameters" when the elements
/// differ), or `kErrorText` when the count, the empty array's name or the first element cannot be read.
ZEM_INTERNAL HX::StringView GetArrayElementType(BlobCursor& cursor);
/// With the cursor at one element (u64 size, binary form): its object type; the cursor moves behind the element.
/// False when the element cannot be read.
ZEM_INTERNAL bool ReadObjectTypeName(BlobCursor& cursor, HX::StringView& name);
/// Appends one binary form per element of an array of sets (shared with the blob); an empty array gives its
/// element type in `elementType`. E_FAIL on a malformed blob (elements read before stay).
ZEM_INTERNAL long SplitParametersArray(const HX::Binary& blob, std::vector<HX::Binary>& elements,
                                       HX::StringView& elementType);

/// The value text: numbers in C formats, strings escaped for `quote` and unquoted, arrays in "[...]", buffers in
/// base64, nested sets in their plain JSON; `kErrorText` for what cannot be read.
ZEM_INTERNAL VELUnicodeString ToText(const HX::Binary& blob, const VELUnicodeString& quote,
                                     const TypeRegistry& registry);
/// Backslashes doubled; with the quote "'" or "\"" that quote preceded by a backslash.
ZEM_INTERNAL VELUnicodeString EscapeText(const VELUnicodeString& text, const VELUnicodeString& quote);
ZEM_INTERNAL VELUnicodeString ObjectArrayToText(const HX::Binary& blob, const TypeRegistry& registry);
/// The base64 text of `size` bytes at the cursor; "_error_" when fewer are left.
ZEM_INTERNAL std::string BufferToBase64(BlobCursor& cursor, uint64_t size);

}  // namespace ValueType
}  // namespace ZEM
