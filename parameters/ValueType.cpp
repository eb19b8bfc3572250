#include "parameters/ValueType.h"

namespace ZEM::ValueType {
namespace {

constexpr std::string_view kUntyped = "Parameters";

bool IsValueTypeName(std::string_view name) { return GetTypeIndex(name) != kValueTypeCount; }

/// The envelope at the start of `blob`, with the cursor behind its kind.
bool OpenEnvelope(BlobCursor& cursor, EnvelopeHeader& header) { return ReadEnvelopeHeader(cursor, header); }

/// The stored name of a nested set, an array of sets or a reference; false when it cannot be read or the envelope
/// holds something else.
bool ReadStoredName(const HX::Binary& blob, uint32_t& kind, std::string& name) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  if (!OpenEnvelope(cursor, header)) return false;
  kind = header.kind;
  std::string_view text;
  switch (header.kind) {
    case EnvelopeKinds::Object:
    case EnvelopeKinds::ObjectReference:
      if (!cursor.ReadString(text)) return false;
      name.assign(text);
      return true;
    case EnvelopeKinds::ParametersArray: {
      HX::StringView element = GetArrayElementType(cursor);
      if (element.View() == kErrorText) return false;
      name.assign(element.View());
      return true;
    }
    default:
      return false;
  }
}

/// The type name of a blob without copying it: `name`, then "[]" when `array` is set. The name lies in the blob or in
/// static text, so it lasts as long as the blob.
void ViewTypeName(const HX::Binary& blob, std::string_view& name, bool& array) {
  array = false;
  name = kErrorText;
  BlobCursor cursor(blob);
  uint8_t tag;
  if (!cursor.Read(tag)) return;
  if (tag <= Tags::LastArray) {
    name = ValueTypeNames[tag];
    return;
  }
  if (tag == Tags::BufferArray) {
    name = "buffer[]";
    return;
  }
  if (tag != Tags::Envelope) return;
  cursor = BlobCursor(blob);
  EnvelopeHeader header;
  if (!OpenEnvelope(cursor, header)) return;
  std::string_view text;
  switch (header.kind) {
    case EnvelopeKinds::Buffer:
      name = "buffer";
      return;
    case EnvelopeKinds::Json:
      name = "json";
      return;
    case EnvelopeKinds::Object:
    case EnvelopeKinds::ObjectReference:
      if (cursor.ReadString(text)) name = text;
      return;
    case EnvelopeKinds::ParametersArray: {
      HX::StringView element = GetArrayElementType(cursor);
      if (element.View() == kErrorText) return;
      name = element.View();
      array = true;
      return;
    }
    default:
      return;
  }
}

}  // namespace

const char* GetTypeCategory(std::string& name) {
  ValueTypeIndex index = GetTypeIndex(name);
  if (index <= 11 || index == 24) return "basic";
  if ((index >= 12 && index <= 23) || index == 28) {
    name.resize(name.size() - 2);
    return "basicArray";
  }
  if (index < kValueTypeCount) return "type";  // "object", "objectArray", "objectReference", "json"
  if (name.size() >= 2 && name.ends_with("[]")) {
    name.resize(name.size() - 2);
    return "typeArray";
  }
  return "type";
}

std::string GetTypeName(const HX::Binary& blob) {
  std::string_view name;
  bool array;
  ViewTypeName(blob, name, array);
  std::string text(name);
  if (array) text += "[]";
  return text;
}

bool HasTypeName(const HX::Binary& blob, std::string_view type) {
  std::string_view name;
  bool array;
  ViewTypeName(blob, name, array);
  if (!array) return name == type;
  return type.size() == name.size() + 2 && type.starts_with(name) && type.ends_with("[]");
}

bool CheckType(const HX::Binary& blob, std::string_view type, bool asArray) {
  BlobCursor cursor(blob);
  uint8_t tag;
  if (!cursor.Read(tag)) return false;
  if (tag <= Tags::String) return !asArray && ValueTypeNames[tag] == type;
  if (tag <= Tags::LastArray || tag == Tags::BufferArray) {
    std::string_view name = tag == Tags::BufferArray ? std::string_view("buffer[]") : ValueTypeNames[tag];
    return asArray && name.size() == type.size() + 2 && name.starts_with(type) && name.ends_with("[]");
  }
  if (tag != Tags::Envelope) return false;
  cursor = BlobCursor(blob);
  EnvelopeHeader header;
  if (!OpenEnvelope(cursor, header)) return false;
  if (header.kind == EnvelopeKinds::Buffer) return !asArray && type == "buffer";
  if (header.kind == EnvelopeKinds::Json) return !asArray && type == "json";
  uint32_t kind;
  std::string name;
  if (!ReadStoredName(blob, kind, name)) return false;
  // A set stored under a value-type name must not pass for a value of that type: the callee's read would fail.
  if (IsValueTypeName(name)) return false;
  return (kind == EnvelopeKinds::ParametersArray) == asArray && name == type;
}

uint64_t GetSize(const HX::Binary& blob) {
  BlobCursor cursor(blob);
  uint8_t tag;
  if (!cursor.Read(tag)) return 0;
  if (tag < Tags::String) return blob.GetSize() - 1;
  if (tag == Tags::String) {
    std::string_view text;
    return cursor.ReadString(text) ? text.size() : 0;
  }
  if (tag == Tags::StringArray) {
    uint64_t count;
    if (!cursor.Read(count) || count > cursor.Remains() / 4) return 0;
    return cursor.Remains() - 4 * count;
  }
  if (tag <= Tags::LastArray) return blob.GetSize() < 9 ? 0 : blob.GetSize() - 9;
  if (tag == Tags::Envelope) {
    cursor = BlobCursor(blob);
    EnvelopeHeader header;
    return OpenEnvelope(cursor, header) ? header.BodySize() : 0;
  }
  return 0;
}

bool IsObject(const HX::Binary& blob) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  return OpenEnvelope(cursor, header) && (header.kind == EnvelopeKinds::Object || header.kind == EnvelopeKinds::Json);
}

bool IsObjectArray(const HX::Binary& blob) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  uint64_t count;
  return OpenEnvelope(cursor, header) && header.kind == EnvelopeKinds::ParametersArray && cursor.Read(count);
}

bool ReadObjectTypeName(BlobCursor& cursor, HX::StringView& name) {
  BlobCursor probe = cursor;
  uint64_t size;
  if (!probe.Read(size) || size > probe.Remains()) return false;
  BlobCursor element(probe.Here(), static_cast<size_t>(size));
  uint32_t magic;
  std::string_view text;
  if (!element.Read(magic) || magic != EnvelopeKinds::Object || !element.ReadString(text)) return false;
  probe.Skip(size);
  cursor = probe;
  name = HX::StringView(text);
  return true;
}

HX::StringView GetArrayElementType(BlobCursor& cursor) {
  uint64_t count;
  if (!cursor.Read(count)) return kErrorText;
  std::string_view text;
  if (count == 0) return cursor.ReadString(text) ? HX::StringView(text) : HX::StringView(kErrorText);
  HX::StringView first;
  if (!ReadObjectTypeName(cursor, first)) return kErrorText;
  // Every element read takes at least its 8-byte size, so the walk ends with the bytes whatever the count says.
  for (uint64_t i = 1; i < count; ++i) {
    HX::StringView next;
    if (!ReadObjectTypeName(cursor, next) || next != first) return kUntyped;
  }
  return first;
}

long SplitParametersArray(const HX::Binary& blob, std::vector<HX::Binary>& elements, HX::StringView& elementType) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  uint64_t count;
  if (!OpenEnvelope(cursor, header) || header.kind != EnvelopeKinds::ParametersArray || !cursor.Read(count)) {
    return E_FAIL;
  }
  if (count == 0) {
    std::string_view text;
    if (!cursor.ReadString(text)) return E_FAIL;
    elementType = HX::StringView(text);
    return S_OK;
  }
  // Each element takes at least its 8-byte size: a count the bytes cannot hold is refused before reserving.
  if (count > cursor.Remains() / 8) return E_FAIL;
  elements.reserve(elements.size() + static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t size;
    if (!cursor.Read(size) || size == 0 || size > cursor.Remains()) return E_FAIL;
    elements.push_back(blob.Slice(cursor.Tell(), static_cast<size_t>(size)));
    cursor.Skip(size);
  }
  return S_OK;
}

}  // namespace ZEM::ValueType
