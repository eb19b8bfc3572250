// The value text of value blobs, driven by the one list of scalar types.
#include "parameters/ValueForms.h"

#include <charconv>
#include <type_traits>

#include "HX/JSON.h"
#include "parameters/JSONForms.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {
namespace {

// Stands in for the text of a blob that cannot be read or has no text; the functions returning a
// VELUnicodeString have no error code to give.
const VELUnicodeString kErrorText{ValueType::kErrorText};

/// A number as the C formats of the value text give it: integers in decimal, floating point as "%.17g" (floats
/// widened to double), with a "." whatever the locale.
template <class T>
void AppendNumber(std::string& text, T value) {
  // Large enough that the result needs no check: a double takes at most 24 characters here, as in
  // -1.7976931348623157e+308, and a 64-bit integer at most 20.
  char buffer[32];
  std::to_chars_result result;
  // Handled apart because std::to_chars does not accept bool.
  if constexpr (std::is_same_v<T, bool>) {
    text += value ? "true" : "false";
    return;
  } else if constexpr (std::is_floating_point_v<T>) {
    // Seventeen digits bring back the same double when parsed. A float shows its widened value:
    // 0.1f becomes 0.10000000149011612, while 0.5f stays 0.5.
    result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::general, 17);
  } else {
    result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  }
  text.append(buffer, result.ptr);
}

// A backslash is escaped whatever the quote, but a quote character only when it is the one in use:
// with a double quote, a"b'c becomes a\"b'c. With an empty quote only backslashes are escaped.
void AppendEscaped(std::string& text, std::string_view value, std::string_view quote) {
  bool escapeApostrophe = quote == "'";
  bool escapeDoubleQuote = quote == "\"";
  for (char c : value) {
    if (c == '\\' || (c == '\'' && escapeApostrophe) || (c == '"' && escapeDoubleQuote)) text += '\\';
    text += c;
  }
}

/// Reads the nested set of a blob (or an element's bare form) into `set`; false past the depth limit or when it does
/// not read.
bool ReadNested(const HX::Binary& blob, int depth, Parameters& set) {
  // The depth is tested first, so a set nested too deeply is refused before any of it is parsed.
  return depth < ValueForms::kMaxDepth && SUCCEEDED(ParametersImpl::Of(set).FromBinary(blob));
}

// Turns each element into a temporary set bound to the same registry and appends its plain JSON.
// One element that fails makes the whole result the error text, never a shortened array.
VELUnicodeString ObjectArrayText(const HX::Binary& blob, const TypeRegistry& registry, int depth) {
  std::vector<HX::Binary> elements;
  HX::StringView elementType;
  if (FAILED(ValueType::SplitParametersArray(blob, elements, elementType))) return kErrorText;
  std::string text = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    Parameters element = ParametersImpl::MakeHandle(registry);
    if (!ReadNested(elements[i], depth + 1, element)) return kErrorText;
    if (i != 0) text += ",";
    if (!JSONForms::AppendSet(ParametersImpl::Of(element), JSONForms::Form::Plain, depth + 1, text)) return kErrorText;
  }
  text += "]";
  return VELUnicodeString(std::move(text));
}

// Chooses the text by envelope kind. It takes the whole blob and not a cursor, because the nested
// set and the set array are read again from their first byte.
VELUnicodeString EnvelopeText(const HX::Binary& blob, const TypeRegistry& registry, int depth) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  if (!ReadEnvelopeHeader(cursor, header)) return kErrorText;
  switch (header.kind) {
    case EnvelopeKinds::Buffer:
      // An empty buffer is a valid value: its text is empty, as in JSON.
      return VELUnicodeString(ValueType::BufferToBase64(cursor, header.BodySize()));
    case EnvelopeKinds::Object: {
      Parameters nested = ParametersImpl::MakeHandle(registry);
      std::string text;
      // A failed append may leave part of the JSON in `text`; that part is dropped with the local
      // string.
      if (!ReadNested(blob, depth + 1, nested) ||
          !JSONForms::AppendSet(ParametersImpl::Of(nested), JSONForms::Form::Plain, depth, text)) {
        return kErrorText;
      }
      return VELUnicodeString(std::move(text));
    }
    case EnvelopeKinds::ParametersArray:
      return ObjectArrayText(blob, registry, depth);
    case EnvelopeKinds::ObjectReference:
      // A reference is not followed; it shows as an empty object.
      return VELUnicodeString("{}");
    default:
      return kErrorText;  // JSON text has no value text
  }
}

template <class T>
bool ArrayText(BlobCursor& cursor, std::string& text) {
  uint64_t count;
  constexpr size_t width = std::is_same_v<T, bool> ? 1 : sizeof(T);
  // Dividing the bytes left avoids the overflow of multiplying the count: 2^61 doubles would wrap
  // to 0 bytes and pass. With 20 bytes left and a width of 8, at most 2 elements are accepted.
  if (!cursor.Read(count) || count > cursor.Remains() / width) return false;
  text = "[";
  for (uint64_t i = 0; i < count; ++i) {
    T value{};
    // The result needs no check, since the count was bounded by the bytes left.
    cursor.Read(value);
    if (i != 0) text += ",";
    AppendNumber(text, value);
  }
  text += "]";
  return true;
}

// Puts the quote around each element as well as escaping it, so "a" and "b" with an apostrophe
// give ['a','b'].
bool StringArrayText(BlobCursor& cursor, std::string_view quote, std::string& text) {
  uint64_t count = 0;
  // A blob that ends after its tag therefore gives "[]", where the number arrays give the error
  // text.
  cursor.Read(count);  // an unreadable count counts as 0
  text = "[";
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view value;
    // This also bounds the loop: a count larger than the data ends at the first string that does
    // not fit, and nothing was reserved for it.
    if (!cursor.ReadString(value)) return false;
    if (i != 0) text += ",";
    text.append(quote);
    AppendEscaped(text, value, quote);
    text.append(quote);
  }
  text += "]";
  return true;
}

}  // namespace

namespace ValueForms {

// Reads the tag and picks the text form by range. The tests run in ascending order and each relies
// on the ones before it, so the array branch sees only tags 13 to 23. Tags that no branch takes,
// such as 25, leave `readable` false and give the error text.
VELUnicodeString ToText(const HX::Binary& blob, const VELUnicodeString& quote, const TypeRegistry& registry,
                        int depth) {
  BlobCursor cursor(blob);
  uint8_t tag;
  if (!cursor.Read(tag)) return kErrorText;
  std::string text;
  bool readable = false;
  if (tag < Tags::String) {
    VisitScalarType(tag, [&]<class T>(std::type_identity<T>) {
      T value{};
      readable = cursor.Read(value);
      if (readable) AppendNumber(text, value);
    });
  } else if (tag == Tags::String) {
    std::string_view value;
    readable = cursor.ReadString(value);
    // A single string is escaped but not wrapped in the quote; adding the quotes is left to the
    // caller.
    if (readable) AppendEscaped(text, value, quote.View());
  } else if (tag == Tags::StringArray) {
    readable = StringArrayText(cursor, quote.View(), text);
  } else if (tag <= Tags::LastArray) {
    // The array tags follow the scalar order, so tag 17 becomes index 4, uint16_t.
    VisitScalarType(tag - Tags::FirstArray,
                    [&]<class T>(std::type_identity<T>) { readable = ArrayText<T>(cursor, text); });
  } else if (tag == Tags::Envelope) {
    return EnvelopeText(blob, registry, depth);
  } else if (tag == Tags::BufferArray) {
    readable = JSONForms::AppendBuffers(blob, ", ", text);
  }
  // Text gathered before a failure is discarded here, which is why the helpers need not clean up
  // after themselves.
  return readable ? VELUnicodeString(std::move(text)) : kErrorText;
}

}  // namespace ValueForms

namespace ValueType {

// The entry for a top-level value: nesting is counted from 0.
VELUnicodeString ToText(const HX::Binary& blob, const VELUnicodeString& quote, const TypeRegistry& registry) {
  return ValueForms::ToText(blob, quote, registry, 0);
}

VELUnicodeString EscapeText(const VELUnicodeString& text, const VELUnicodeString& quote) {
  std::string escaped;
  AppendEscaped(escaped, text.View(), quote.View());
  return VELUnicodeString(std::move(escaped));
}

VELUnicodeString ObjectArrayToText(const HX::Binary& blob, const TypeRegistry& registry) {
  return ObjectArrayText(blob, registry, 0);
}

// Encodes `size` bytes at the cursor and moves past them, so the caller can read on. When too few
// bytes are left, it returns the error text and the cursor does not move.
std::string BufferToBase64(BlobCursor& cursor, uint64_t size) {
  if (size == 0) return std::string();
  if (cursor.Remains() < size) return "_error_";
  HX::Binary bytes(cursor.Here(), static_cast<size_t>(size));
  cursor.Skip(size);
  return bytes.ToBase64();
}

}  // namespace ValueType

// `openLevels` is passed as the depth, so a set written inside others goes on with their count
// instead of starting again at 0.
bool ParametersImpl::AppendJSON(bool withTypes, int openLevels, std::string& out) const {
  return JSONForms::AppendSet(*this, withTypes ? JSONForms::Form::Typed : JSONForms::Form::Plain, openLevels, out);
}

VELUnicodeString ParametersImpl::StringifyProperty(const std::string& key) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) {
    // A missing key is reported in the returned text itself.
    return VELUnicodeString("ParametersImpl::StringifyProperty(), property not found: " + key);
  }
  // With the double quote, a string property comes back escaped but unquoted, while the elements
  // of a string array are quoted.
  return ValueType::ToText(found->second, VELUnicodeString("\""), *registry_);
}

long ParametersImpl::ReadJSON(HX::StringView key, JSON::JIStream& out) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) return E_FAIL;
  BlobCursor cursor(found->second);
  EnvelopeHeader header;
  // Only a JSON envelope with a body is accepted: a string property fails here even when its text
  // is valid JSON, and an empty body never reaches the parser.
  if (!ReadEnvelopeHeader(cursor, header) || header.kind != EnvelopeKinds::Json || header.BodySize() == 0) {
    return E_FAIL;
  }
  // The view borrows the bytes of the stored property; nothing is copied before parsing.
  std::string_view text(reinterpret_cast<const char*>(cursor.Here()), static_cast<size_t>(header.BodySize()));
  return out.Parse(text, true) ? S_OK : E_FAIL;
}

}  // namespace ZEM
