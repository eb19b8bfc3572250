#include "parameters/ParametersImpl.h"

#include <cmath>
#include <limits>

#include "HX/Limits.h"
#include "parameters/Switches.h"
#include "parameters/ValueType.h"

namespace ZEM {
namespace {

constexpr std::string_view kUntyped = "Parameters";

/// A double narrowed to float without the undefined conversion of a value beyond float's range.
float NarrowToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

/// The low-order 64 bits of the integer part of `value`, in two's complement; NaN and infinities give 0.
uint64_t LowBitsOfInteger(double value) {
  if (!std::isfinite(value)) return 0;
  double integer = std::trunc(value);
  constexpr double k2To63 = 9223372036854775808.0;
  constexpr double k2To64 = 18446744073709551616.0;
  if (integer >= -k2To63 && integer < k2To63) return static_cast<uint64_t>(static_cast<int64_t>(integer));
  double reduced = std::fmod(integer, k2To64);  // exact, and within (-2^64, 2^64)
  if (reduced < 0) reduced += k2To64;
  if (reduced >= k2To64) reduced -= k2To64;
  return static_cast<uint64_t>(reduced);
}

template <class T>
long WriteRangeChecked(ParametersImpl& set, std::string_view key, double value, double low, double high,
                       bool highInclusive) {
  // Written so that NaN fails every test.
  bool inRange = value >= low && (highInclusive ? value <= high : value < high);
  if (!inRange) return E_INVALIDARG;
  return set.WriteScalar(key, static_cast<T>(value));
}

template <class T>
std::vector<T> NumbersAs(const std::vector<double>& values) {
  std::vector<T> converted;
  converted.reserve(values.size());
  for (double value : values) {
    if constexpr (std::is_same_v<T, float>) {
      converted.push_back(NarrowToFloat(value));
    } else if constexpr (std::is_same_v<T, double>) {
      converted.push_back(value);
    } else {
      converted.push_back(static_cast<T>(LowBitsOfInteger(value)));
    }
  }
  return converted;
}

}  // namespace

HX::kernel::FlagLock& DefinitionLink::Guard() const {
  // Each on a line of its own, so that links guarded by two of them do not slow each other.
  struct alignas(64) Line {
    HX::kernel::FlagLock guard;
  };
  static Line guards[64];
  return guards[(reinterpret_cast<uintptr_t>(this) / alignof(DefinitionLink)) % 64].guard;
}

ParametersImpl::ParametersImpl(const TypeRegistry& registry) : registry_(&registry), objectType_(kUntyped) {}

ParametersImpl::ParametersImpl(const ParametersImpl& other)
    : registry_(other.registry_), objectType_(other.objectType_), properties_(other.properties_) {
  if (Switches::CopiesKeepDefaults()) definition_.Store(other.definition_.Load());
}

ParametersImpl& ParametersImpl::operator=(const ParametersImpl& other) {
  if (this == &other) return *this;
  objectType_ = other.objectType_;
  properties_ = other.properties_;
  definition_.Store(Switches::CopiesKeepDefaults() ? other.definition_.Load() : nullptr);
  return *this;
}

ParametersImpl::~ParametersImpl() = default;

Parameters ParametersImpl::MakeHandle(const TypeRegistry& registry) {
  return Parameters(std::make_unique<ParametersImpl>(registry));
}

Parameters ParametersImpl::CreateEmptyParameters() const { return MakeHandle(*registry_); }

Parameters* ParametersImpl::NewEmptyParameters() const { return new Parameters(MakeHandle(*registry_)); }

void ParametersImpl::Clear() {
  if (objectType_ != kUntyped) objectType_ = kUntyped;  // a kept set is mostly reset while untyped already
  definition_.Store(nullptr);
  properties_.clear();
}

void ParametersImpl::ResetAs(std::string_view type) {
  Reset();
  objectType_.assign(type);
}

void ParametersImpl::SetObjectType(std::string type) {
  objectType_ = type.empty() ? std::string(kUntyped) : std::move(type);
}

void ParametersImpl::SetDeclaredDefinition(std::shared_ptr<const DeclaredDefinition> definition) const {
  definition_.Store(std::move(definition));
}

const HX::Binary* ParametersImpl::FindWithDefaults(HX::StringView key, const ParametersImpl** holder) const {
  const ParametersImpl* set = this;
  // Default sets may link definitions of their own; the walk is bounded so that no cycle of links can hang it.
  for (int depth = 0; depth < HX::kNestingLimit; ++depth) {
    auto found = set->FindProperty(key);
    if (found != set->properties_.end()) {
      if (holder) *holder = set;
      return &found->second;
    }
    std::shared_ptr<const DeclaredDefinition> definition = set->definition_.Load();
    if (!definition) return nullptr;
    const DeclaredProperty* property = definition->FindProperty(key);
    const Parameters* defaults = property ? property->GetDefaultValue() : nullptr;
    if (!defaults) return nullptr;
    set = &Of(*defaults);
  }
  return nullptr;
}

void ParametersImpl::Store(std::string_view key, HX::Binary blob) { properties_.Store(key, std::move(blob)); }

bool ParametersImpl::HasOwnZEMPropertyWithType(HX::StringView key, std::string_view type) const {
  auto found = FindProperty(key);
  return found != properties_.end() && ValueType::HasTypeName(found->second, type);
}

bool ParametersImpl::Exists(HX::StringView key, std::string& type) const {
  const HX::Binary* blob = FindWithDefaults(key);
  if (!blob) return false;
  type = ValueType::GetTypeName(*blob);
  return true;
}

bool ParametersImpl::ExistsWithType(HX::StringView key, std::string_view type) const {
  const ParametersImpl* set = this;
  for (int depth = 0; depth < HX::kNestingLimit; ++depth) {
    if (set->HasOwnZEMPropertyWithType(key, type)) return true;
    // Past a missing or wrongly typed own value, the declared default still answers.
    std::shared_ptr<const DeclaredDefinition> definition = set->definition_.Load();
    const DeclaredProperty* property = definition ? definition->FindProperty(key) : nullptr;
    const Parameters* defaults = property ? property->GetDefaultValue() : nullptr;
    if (!defaults) return false;
    set = &Of(*defaults);
  }
  return false;
}

bool ParametersImpl::RemoveProperty(HX::StringView key) { return properties_.Erase(key.View()); }

long ParametersImpl::Extract(HX::StringView key, Parameters& target, std::string_view newKey) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) return E_FAIL;
  HX::Binary blob = found->second;
  Of(target).Store(newKey, std::move(blob));
  return S_OK;
}

long ParametersImpl::ExtractWithDefaultValue(HX::StringView key, Parameters& target, std::string_view newKey) const {
  if (SUCCEEDED(Extract(key, target, newKey))) return S_OK;
  std::shared_ptr<const DeclaredDefinition> definition = definition_.Load();
  const DeclaredProperty* property = definition ? definition->FindProperty(key) : nullptr;
  const Parameters* defaults = property ? property->GetDefaultValue() : nullptr;
  return defaults ? Of(*defaults).Extract(key, target, newKey) : E_FAIL;
}

long ParametersImpl::OverrideWith(const ParametersImpl& other) {
  if (other.properties_.empty()) return S_FALSE;
  if (objectType_ != other.objectType_) objectType_ = kUntyped;
  if (&other == this) return S_OK;
  for (const auto& [name, blob] : other.properties_) Store(name, blob);
  return S_OK;
}

long ParametersImpl::WriteString(std::string_view key, HX::StringView value) {
  HX::Binary blob;
  long rc = ValueBlob::String(value, blob);
  if (FAILED(rc)) return rc;
  Store(key, std::move(blob));
  return S_OK;
}

long ParametersImpl::ReadString(HX::StringView key, std::string& value) const {
  const HX::Binary* blob = FindWithDefaults(key);
  std::string_view text;
  if (!blob || FAILED(ValueBlob::ReadString(*blob, text))) {
    value.clear();
    return E_FAIL;
  }
  value.assign(text);
  return S_OK;
}

long ParametersImpl::ReadString(HX::StringView key, VELUnicodeString& value) const {
  const HX::Binary* blob = FindWithDefaults(key);
  std::string_view text;
  if (!blob || FAILED(ValueBlob::ReadString(*blob, text))) return E_FAIL;
  value = VELUnicodeString(text);
  return S_OK;
}

long ParametersImpl::WriteStringArray(std::string_view key, const std::vector<std::string>& values) {
  HX::Binary blob;
  long rc = ValueBlob::StringArray(values, blob);
  if (FAILED(rc)) return rc;
  Store(key, std::move(blob));
  return S_OK;
}

long ParametersImpl::WriteStringArray(std::string_view key, const std::vector<VELUnicodeString>& values) {
  HX::Binary blob;
  long rc = ValueBlob::StringArray(values, blob);
  if (FAILED(rc)) return rc;
  Store(key, std::move(blob));
  return S_OK;
}

long ParametersImpl::ReadStringArray(HX::StringView key, std::vector<std::string>& values) const {
  const HX::Binary* blob = FindWithDefaults(key);
  return blob ? ValueBlob::ReadStringArray(*blob, values) : E_FAIL;
}

long ParametersImpl::ReadStringArray(HX::StringView key, std::vector<VELUnicodeString>& values) const {
  const HX::Binary* blob = FindWithDefaults(key);
  return blob ? ValueBlob::ReadStringArray(*blob, values) : E_FAIL;
}

long ParametersImpl::WriteBuffer(std::string_view key, const void* data, uint64_t size) {
  if (!data && size != 0) return E_POINTER;
  Store(key, ValueBlob::Buffer(data, size));
  return S_OK;
}

long ParametersImpl::ReadBuffer(HX::StringView key, HX::Binary& buffer) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) return E_FAIL;
  BlobCursor cursor(found->second);
  EnvelopeHeader header;
  if (!ReadEnvelopeHeader(cursor, header)) {
    buffer = HX::Binary();
    return E_FAIL;
  }
  // The kind is not looked at: the body of any envelope reads as bytes.
  buffer = found->second.Slice(cursor.Tell(), static_cast<size_t>(header.BodySize()));
  return S_OK;
}

long ParametersImpl::WriteBufferArray(std::string_view key, const std::vector<HX::Binary>& buffers) {
  Store(key, ValueBlob::BufferArray(buffers));
  return S_OK;
}

long ParametersImpl::ReadBufferArray(HX::StringView key, std::vector<HX::Binary>& buffers) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) return E_FAIL;
  BufferArrayWalker walker;
  if (!walker.Open(found->second)) return E_FAIL;
  long result = S_OK;
  HX::Binary body;
  // Only buffers are elements of a buffer array, as the JSON and text forms hold: an element of another envelope
  // kind takes an empty buffer's place and fails the read, which goes on with the next element.
  while (walker.Next(body, false)) {
    if (walker.Kind() == EnvelopeKinds::Buffer) {
      buffers.push_back(body);
    } else {
      buffers.emplace_back();
      result = E_FAIL;
    }
  }
  if (walker.Failed()) {
    buffers.emplace_back();
    return E_FAIL;
  }
  return result;
}

long ParametersImpl::WriteNumberAsType(std::string_view key, std::string_view type, double value) {
  if (type == "int8") return WriteRangeChecked<int8_t>(*this, key, value, -128.0, 127.0, true);
  if (type == "uint8") return WriteRangeChecked<uint8_t>(*this, key, value, 0.0, 255.0, true);
  if (type == "int16") return WriteRangeChecked<int16_t>(*this, key, value, -32768.0, 32767.0, true);
  if (type == "uint16") return WriteRangeChecked<uint16_t>(*this, key, value, 0.0, 65535.0, true);
  if (type == "int32") return WriteRangeChecked<int32_t>(*this, key, value, -2147483648.0, 2147483647.0, true);
  if (type == "uint32") return WriteRangeChecked<uint32_t>(*this, key, value, 0.0, 4294967295.0, true);
  if (type == "int64") {
    return WriteRangeChecked<int64_t>(*this, key, value, -9223372036854775808.0, 9223372036854775808.0, false);
  }
  if (type == "uint64") return WriteRangeChecked<uint64_t>(*this, key, value, 0.0, 18446744073709551616.0, false);
  if (type == "float") return WriteScalar(key, NarrowToFloat(value));
  if (type == "double") return WriteScalar(key, value);
  return E_FAIL;
}

long ParametersImpl::WriteNumberArrayAsType(std::string_view key, std::string_view type,
                                            const std::vector<double>& values) {
  if (!type.ends_with("[]")) return E_FAIL;
  std::string_view element = type.substr(0, type.size() - 2);
  ValueTypeIndex index = ValueType::GetTypeIndex(element);
  long rc = E_FAIL;
  // The ten number types: scalar indexes 1 ("int8") to 10 ("double").
  if (index >= 1 && index <= 10) {
    VisitScalarType(static_cast<uint8_t>(index), [&]<class T>(std::type_identity<T>) {
      if constexpr (!std::is_same_v<T, bool>) rc = WriteArray(key, NumbersAs<T>(values));
    });
  }
  return rc;
}

}  // namespace ZEM
