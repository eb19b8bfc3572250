// The value text and the JSON forms of value blobs, driven by the one list of scalar types.
#include "parameters/ValueForms.h"

#include <charconv>
#include <type_traits>

#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {
namespace {

const VELUnicodeString kErrorText{ValueType::kErrorText};

/// A number as the C formats of the value text give it: integers in decimal, floating point as "%.17g" (floats
/// widened to double), with a "." whatever the locale.
template <class T>
void AppendNumber(std::string& text, T value) {
  char buffer[32];
  std::to_chars_result result;
  if constexpr (std::is_same_v<T, bool>) {
    text += value ? "true" : "false";
    return;
  } else if constexpr (std::is_floating_point_v<T>) {
    result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::general, 17);
  } else {
    result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  }
  text.append(buffer, result.ptr);
}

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
  return depth < ValueForms::kMaxDepth && SUCCEEDED(ParametersImpl::Of(set).FromBinary(blob));
}

bool BuffersToText(const HX::Binary& blob, std::string_view separator, std::string& text) {
  BufferArrayWalker walker;
  if (!walker.Open(blob)) return false;
  text = "[";
  HX::Binary body;
  bool first = true;
  while (walker.Next(body, true)) {
    if (!first) text += separator;
    first = false;
    text += body.ToBase64();
  }
  if (walker.Failed()) return false;
  text += "]";
  return true;
}

VELUnicodeString ObjectArrayText(const HX::Binary& blob, const TypeRegistry& registry, int depth) {
  std::vector<HX::Binary> elements;
  HX::StringView elementType;
  if (FAILED(ValueType::SplitParametersArray(blob, elements, elementType))) return kErrorText;
  std::string text = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    Parameters element = ParametersImpl::MakeHandle(registry);
    if (!ReadNested(elements[i], depth + 1, element)) return kErrorText;
    if (i != 0) text += ",";
    text += ValueForms::SetToJSON(ParametersImpl::Of(element), false, depth + 1).ToString();
  }
  text += "]";
  return VELUnicodeString(std::move(text));
}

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
      if (!ReadNested(blob, depth + 1, nested)) return kErrorText;
      return ValueForms::SetToJSON(ParametersImpl::Of(nested), false, depth + 1).Stringify();
    }
    case EnvelopeKinds::ParametersArray:
      return ObjectArrayText(blob, registry, depth);
    case EnvelopeKinds::ObjectReference:
      return VELUnicodeString("{}");
    default:
      return kErrorText;  // JSON text has no value text
  }
}

template <class T>
bool ArrayText(BlobCursor& cursor, std::string& text) {
  uint64_t count;
  constexpr size_t width = std::is_same_v<T, bool> ? 1 : sizeof(T);
  if (!cursor.Read(count) || count > cursor.Remains() / width) return false;
  text = "[";
  for (uint64_t i = 0; i < count; ++i) {
    T value{};
    cursor.Read(value);
    if (i != 0) text += ",";
    AppendNumber(text, value);
  }
  text += "]";
  return true;
}

bool StringArrayText(BlobCursor& cursor, std::string_view quote, std::string& text) {
  uint64_t count = 0;
  cursor.Read(count);  // an unreadable count counts as 0
  text = "[";
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view value;
    if (!cursor.ReadString(value)) return false;
    if (i != 0) text += ",";
    text.append(quote);
    AppendEscaped(text, value, quote);
    text.append(quote);
  }
  text += "]";
  return true;
}

template <class T>
bool AddNumberArray(BlobCursor& cursor, HX::StringView key, JSON::JOStream& out) {
  uint64_t count;
  constexpr size_t width = std::is_same_v<T, bool> ? 1 : sizeof(T);
  if (!cursor.Read(count) || count > cursor.Remains() / width) return false;
  std::vector<T> values(static_cast<size_t>(count));
  for (size_t i = 0; i < values.size(); ++i) {
    T value{};
    cursor.Read(value);
    values[i] = value;
  }
  out.Add(key, values);
  return true;
}

long EnvelopeJSON(const HX::Binary& blob, HX::StringView key, JSON::JOStream& out, bool withTypes,
                  const TypeRegistry& registry, int depth) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  if (!ReadEnvelopeHeader(cursor, header)) return E_FAIL;
  switch (header.kind) {
    case EnvelopeKinds::Buffer:
      out.Add(key, ValueType::BufferToBase64(cursor, header.BodySize()));
      return S_OK;
    case EnvelopeKinds::Object: {
      Parameters nested = ParametersImpl::MakeHandle(registry);
      if (!ReadNested(blob, depth + 1, nested)) {
        out.Add(key, ValueType::kErrorText);
        return E_FAIL;
      }
      out.Add(key, ValueForms::SetToJSON(ParametersImpl::Of(nested), withTypes, depth + 1));
      return S_OK;
    }
    case EnvelopeKinds::ParametersArray: {
      std::vector<JSON::JOStream> elements;
      std::vector<HX::Binary> blobs;
      HX::StringView elementType;
      if (FAILED(ValueType::SplitParametersArray(blob, blobs, elementType))) return E_FAIL;
      for (const HX::Binary& element : blobs) {
        Parameters set = ParametersImpl::MakeHandle(registry);
        if (!ReadNested(element, depth + 1, set)) return E_FAIL;
        const ParametersImpl& body = ParametersImpl::Of(set);
        if (withTypes) {
          JSON::JOStream typed;
          typed.Add("type", body.GetObjectType());
          typed.Add("value", ValueForms::SetToJSON(body, true, depth + 1));
          elements.push_back(std::move(typed));
        } else {
          elements.push_back(ValueForms::SetToJSON(body, false, depth + 1));
        }
      }
      out.Add(key, elements);
      return S_OK;
    }
    case EnvelopeKinds::ObjectReference:
      out.Add(key, JSON::JOStream());
      return S_OK;
    default:
      return E_FAIL;  // JSON text has no JSON form
  }
}

}  // namespace

namespace ValueForms {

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
    if (readable) AppendEscaped(text, value, quote.View());
  } else if (tag == Tags::StringArray) {
    readable = StringArrayText(cursor, quote.View(), text);
  } else if (tag <= Tags::LastArray) {
    VisitScalarType(tag - Tags::FirstArray,
                    [&]<class T>(std::type_identity<T>) { readable = ArrayText<T>(cursor, text); });
  } else if (tag == Tags::Envelope) {
    return EnvelopeText(blob, registry, depth);
  } else if (tag == Tags::BufferArray) {
    readable = BuffersToText(blob, ", ", text);
  }
  return readable ? VELUnicodeString(std::move(text)) : kErrorText;
}

long ToJSON(const HX::Binary& blob, HX::StringView key, JSON::JOStream& out, bool withTypes,
            const TypeRegistry& registry, int depth) {
  BlobCursor cursor(blob);
  uint8_t tag;
  if (!cursor.Read(tag)) return E_FAIL;
  bool added = false;
  if (tag < Tags::String) {
    VisitScalarType(tag, [&]<class T>(std::type_identity<T>) {
      T value{};
      added = cursor.Read(value);
      if (added) out.Add(key, value);
    });
  } else if (tag == Tags::String) {
    std::string_view value;
    added = cursor.ReadString(value);
    if (added) out.Add(key, value);
  } else if (tag == Tags::StringArray) {
    std::vector<std::string> values;
    added = SUCCEEDED(ValueBlob::ReadStringArray(blob, values));
    if (added) out.Add(key, values);
  } else if (tag <= Tags::LastArray) {
    VisitScalarType(tag - Tags::FirstArray,
                    [&]<class T>(std::type_identity<T>) { added = AddNumberArray<T>(cursor, key, out); });
  } else if (tag == Tags::Envelope) {
    return EnvelopeJSON(blob, key, out, withTypes, registry, depth);
  } else if (tag == Tags::BufferArray) {
    std::string text;
    added = BuffersToText(blob, ",", text);
    if (added) out.Add(key, text);
  }
  return added ? S_OK : E_FAIL;
}

JSON::JOStream SetToJSON(const ParametersImpl& set, bool withTypes, int depth) {
  JSON::JOStream out;
  for (const auto& [name, blob] : set.Properties()) {
    if (withTypes) {
      JSON::JOStream typed;
      typed.Add("type", ValueType::GetTypeName(blob));
      ToJSON(blob, "value", typed, true, set.GetRegistry(), depth);
      out.Add(name, typed);
    } else {
      ToJSON(blob, name, out, false, set.GetRegistry(), depth);
    }
  }
  return out;
}

}  // namespace ValueForms

namespace ValueType {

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

std::string BufferToBase64(BlobCursor& cursor, uint64_t size) {
  if (size == 0) return std::string();
  if (cursor.Remains() < size) return "_error_";
  HX::Binary bytes(cursor.Here(), static_cast<size_t>(size));
  cursor.Skip(size);
  return bytes.ToBase64();
}

long ToJSON(const HX::Binary& blob, HX::StringView key, JSON::JOStream& out, bool withTypes,
            const TypeRegistry& registry) {
  return ValueForms::ToJSON(blob, key, out, withTypes, registry, 0);
}

long ParametersArrayToJSON(std::vector<JSON::JOStream>& out, const HX::Binary& blob, bool withTypes,
                           const TypeRegistry& registry) {
  JSON::JOStream holder;
  if (FAILED(EnvelopeJSON(blob, "a", holder, withTypes, registry, 0))) return E_FAIL;
  JSON::JIStream read(holder);
  for (const JSON::JIStream& element : read.ReadObjects("a")) out.emplace_back(element);
  return S_OK;
}

}  // namespace ValueType

JSON::JOStream ParametersImpl::ToJSON(bool withTypes) const { return ValueForms::SetToJSON(*this, withTypes, 0); }

VELUnicodeString ParametersImpl::StringifyProperty(const std::string& key) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) {
    return VELUnicodeString("ParametersImpl::StringifyProperty(), property not found: " + key);
  }
  return ValueType::ToText(found->second, VELUnicodeString("\""), *registry_);
}

long ParametersImpl::ReadJSON(HX::StringView key, JSON::JIStream& out) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) return E_FAIL;
  BlobCursor cursor(found->second);
  EnvelopeHeader header;
  if (!ReadEnvelopeHeader(cursor, header) || header.kind != EnvelopeKinds::Json || header.BodySize() == 0) {
    return E_FAIL;
  }
  std::string_view text(reinterpret_cast<const char*>(cursor.Here()), static_cast<size_t>(header.BodySize()));
  return out.Parse(text, true) ? S_OK : E_FAIL;
}

}  // namespace ZEM
