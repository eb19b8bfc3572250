// The binary form of a parameter set: magic, object type, version, then name and value blob per property.
#include "parameters/BinaryForm.h"

#include "parameters/ParametersImpl.h"
#include "parameters/PiecesWriter.h"

namespace ZEM {
namespace {

bool IsEnvelopeKind(uint32_t kind) {
  return kind == EnvelopeKinds::Buffer || kind == EnvelopeKinds::ParametersArray ||
         kind == EnvelopeKinds::ObjectReference || kind == EnvelopeKinds::Object || kind == EnvelopeKinds::Json;
}

/// The width of one element of a typed array tag (13 to 23).
uint64_t ElementWidth(uint8_t tag) {
  switch (tag) {
    case 16:
    case 17:
      return 2;
    case 18:
    case 19:
    case 22:
      return 4;
    case 20:
    case 21:
    case 23:
      return 8;
    default:
      return 1;
  }
}

}  // namespace

namespace BinaryForm {

bool ReadHeader(BlobCursor& cursor, HX::StringView& type) {
  BlobCursor probe = cursor;
  uint32_t magic;
  if (!probe.Read(magic)) return false;
  if (magic != EnvelopeKinds::Object) {
    // The enveloped form: tag 24, a size that is not 0 (and not otherwise compared), then the bare form.
    probe = cursor;
    uint8_t tag;
    uint64_t size;
    if (!probe.Read(tag) || tag != Tags::Envelope || !probe.Read(size) || size == 0) return false;
    if (!probe.Read(magic) || magic != EnvelopeKinds::Object) return false;
  }
  std::string_view name;
  uint32_t version;  // never checked
  if (!probe.ReadString(name) || !probe.Read(version)) return false;
  type = HX::StringView(name);
  cursor = probe;
  return true;
}

// Every count is compared with the bytes left before it is multiplied or added, so no input wraps the size.
bool MeasureBlob(BlobCursor cursor, uint64_t& size) {
  const size_t start = cursor.Tell();
  const size_t available = cursor.Remains();
  uint8_t tag;
  if (!cursor.Read(tag)) return false;
  if (tag < Tags::String) {
    size = kScalarBlobSizes[tag];
  } else if (tag == Tags::String) {
    uint32_t length;
    if (!cursor.Read(length)) return false;
    size = 5 + static_cast<uint64_t>(length);
  } else if (tag == Tags::StringArray) {
    uint64_t count;
    if (!cursor.Read(count) || count > cursor.Remains() / 4) return false;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t length;
      if (!cursor.Read(length) || !cursor.Skip(length)) return false;
    }
    size = cursor.Tell() - start;
  } else if (tag <= Tags::LastArray) {
    uint64_t count;
    uint64_t width = ElementWidth(tag);
    if (!cursor.Read(count) || count > cursor.Remains() / width) return false;
    size = 9 + count * width;
  } else if (tag == Tags::Envelope) {
    uint64_t envelopeSize;
    uint32_t kind;
    if (!cursor.Read(envelopeSize) || envelopeSize < 4 || envelopeSize > cursor.Remains()) return false;
    if (!cursor.Read(kind) || !IsEnvelopeKind(kind)) return false;
    size = 9 + envelopeSize;
  } else if (tag == Tags::BufferArray) {
    uint64_t total;
    if (!cursor.Read(total) || total > cursor.Remains()) return false;
    size = 9 + total;
  } else {
    return false;
  }
  return size <= available;
}

}  // namespace BinaryForm

uint64_t ParametersImpl::GetBinarySize(std::string_view type) const {
  uint64_t size = 12 + type.size();
  for (const auto& [name, blob] : properties_) size += 4 + name.size() + blob.GetSize();
  return size;
}

template <class Writer>
void ParametersImpl::Serialize(Writer& writer, std::string_view type, bool withDefaults) const {
  writer.WriteUint32(EnvelopeKinds::Object);
  writer.WriteString(type);
  writer.WriteUint32(kBinaryFormVersion);
  std::shared_ptr<const DeclaredDefinition> definition = withDefaults ? definition_.Load() : nullptr;
  if (definition) {
    // Absent defaults first, in declaration order; an own property always wins over its default.
    for (size_t i = 0, count = definition->GetPropertyCount(); i < count; ++i) {
      const DeclaredProperty& property = definition->GetPropertyAt(i);
      const Parameters* defaults = property.GetDefaultValue();
      if (!defaults || HasOwnZEMProperty(property.GetLabel())) continue;
      const PropertyMap& values = Of(*defaults).properties_;
      auto value = values.find(std::string_view(property.GetLabel()));
      if (value == values.end()) continue;
      writer.WriteString(property.GetLabel());
      writer.WriteBinary(value->second);
    }
  }
  for (const auto& [name, blob] : properties_) {
    writer.WriteString(name);
    writer.WriteBinary(blob);
  }
}

template void ParametersImpl::Serialize(HX::BinaryWriter&, std::string_view, bool) const;
template void ParametersImpl::Serialize(PiecesWriter&, std::string_view, bool) const;
template void ParametersImpl::Serialize(RoomWriter&, std::string_view, bool) const;

HX::Binary ParametersImpl::ToBinary(std::string_view type, bool withDefaults) const {
  // The size without defaults is exact when none are added: one allocation, filled in one pass, never zero-filled.
  HX::BinaryWriter writer(static_cast<size_t>(GetBinarySize(type)));
  Serialize(writer, type, withDefaults);
  return writer.CreateBinary();
}

long ParametersImpl::FromBinary(const HX::Binary& binary) {
  // The source may be a property of this very set: keep the bytes alive across the reset.
  HX::Binary source = binary;  // NOLINT(performance-unnecessary-copy-initialization)
  Reset();
  BlobCursor cursor(source);
  HX::StringView type;
  if (!BinaryForm::ReadHeader(cursor, type)) return E_FAIL;
  objectType_.assign(type.View());  // an empty name stays empty
  while (!cursor.AtEnd()) {
    HX::StringView name;
    size_t offset;
    size_t size;
    if (!BinaryForm::MeasureEntry(cursor, name, offset, size)) return E_FAIL;
    // Writers put names in order, so most entries go at the end; any other order (or a repeated name) still works.
    properties_.StoreRead(name.View(), source, offset, size);
  }
  return S_OK;
}

long ParametersImpl::FromAnswerBinary(const HX::Binary& answer, HX::StringView& key) {
  BlobCursor cursor(answer);
  HX::StringView type;
  if (!BinaryForm::ReadHeader(cursor, type)) return E_FAIL;
  while (!cursor.AtEnd()) {
    // The entries before the answer's own are only passed over: no slice of the bytes is made for them.
    HX::StringView name;
    size_t offset;
    size_t size;
    if (!BinaryForm::MeasureEntry(cursor, name, offset, size)) return E_FAIL;
    if (name == "Params" || name == "progress" || name == "error") {
      key = name;
      return FromBinary(answer.Slice(offset, size));
    }
  }
  return E_FAIL;
}

HX::Binary BinaryForm::NestedSet(const ParametersImpl& child, std::string_view type) {
  const uint64_t size = child.GetBinarySize(type);
  HX::BinaryWriter writer(static_cast<size_t>(9 + size));
  writer.WriteUint8(Tags::Envelope);
  writer.WriteUint64(size);
  child.Serialize(writer, type, false);
  return writer.CreateBinary();
}

long ParametersImpl::WriteParametersArrayEnvelope(
    std::string_view key, std::string_view elementType,
    const std::vector<std::pair<const ParametersImpl*, std::string_view>>& pairs) {
  uint64_t size = 12 + 8 * static_cast<uint64_t>(pairs.size());
  std::vector<uint64_t> sizes;
  sizes.reserve(pairs.size());
  for (const auto& [element, type] : pairs) {
    sizes.push_back(element->GetBinarySize(type));
    size += sizes.back();
  }
  if (pairs.empty()) size += 4 + elementType.size();
  HX::BinaryWriter writer(static_cast<size_t>(9 + size));
  writer.WriteUint8(Tags::Envelope);
  writer.WriteUint64(size);
  writer.WriteUint32(EnvelopeKinds::ParametersArray);
  writer.WriteUint64(pairs.size());
  if (pairs.empty()) writer.WriteString(elementType);
  for (size_t i = 0; i < pairs.size(); ++i) {
    writer.WriteUint64(sizes[i]);
    pairs[i].first->Serialize(writer, pairs[i].second, false);
  }
  Store(key, writer.CreateBinary());
  return S_OK;
}

}  // namespace ZEM
