// The exported string form: {"version": 3, "type", "content": the typed JSON form}, read back in versions 1 to 3.
#include "HX/JSON.h"
#include "parameters/JSONReaders.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {
namespace {

constexpr std::string_view kUntyped = "Parameters";

/// The value of a hexadecimal digit in the first export version, which knew only "0" to "e": every other character,
/// "f" and upper-case letters included, counts as 15.
int Version1Digit(std::string_view piece, size_t position) {
  static constexpr std::string_view kDigits = "0123456789abcde";
  if (position >= piece.size()) return 15;
  size_t value = kDigits.find(piece[position]);
  return value == std::string_view::npos ? 15 : static_cast<int>(value);
}

/// Reads the members of a "content" object into one set; nested sets and arrays of sets get visitors of their own.
class ParametersTypedJSONVisitor : public JSON::JVisitor {
 public:
  using JSON::JVisitor::Visit;

  ParametersTypedJSONVisitor(ParametersImpl& target, const std::string& objectType, int32_t version)
      : JSON::JVisitor(true), target_(target), version_(version) {
    target_.Reset();
    target_.SetObjectType(objectType);
  }

  bool Visit(const HX::StringView& key, const JSON::JIStream& entry) override {
    std::string type = entry.ReadString("type");
    bool isArray = type.size() >= 2 && type.ends_with("[]");
    std::string element = isArray ? type.substr(0, type.size() - 2) : type;
    ValueTypeIndex index = ValueType::GetTypeIndex(element);
    // "bool" to "double" (indexes 0 to 10) and "string" (11), alone or as arrays.
    if (index <= 11) return SUCCEEDED(isArray ? StoreArray(key, index, entry) : StoreScalar(key, index, entry));
    if (element == "buffer") return SUCCEEDED(isArray ? StoreBuffers(key, entry) : StoreBuffer(key, entry));
    if (!isArray) return SUCCEEDED(StoreSet(key, type, entry));
    return SUCCEEDED(StoreSets(key, element, entry));
  }

  HX::Binary DecodeBuffer(std::string_view text) const {
    if (version_ != 1) {
      HX::Binary bytes;
      HX::Binary::FromBase64(text, bytes);
      return bytes;
    }
    // "[0a ff 10]": the brackets dropped, blank-separated pairs of digits.
    std::vector<uint8_t> bytes;
    if (text.size() >= 2) text = text.substr(1, text.size() - 2);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view piece = text.substr(start, end - start);
      if (!piece.empty()) bytes.push_back(static_cast<uint8_t>(16 * Version1Digit(piece, 0) + Version1Digit(piece, 1)));
      start = end + 1;
    }
    return HX::Binary(std::move(bytes));
  }

 private:
  long StoreScalar(HX::StringView key, ValueTypeIndex index, const JSON::JIStream& entry) {
    if (index == Tags::String) return target_.WriteString(key.View(), entry.ReadStringView("value"));
    long rc = E_FAIL;
    VisitScalarType(static_cast<uint8_t>(index), [&]<class T>(std::type_identity<T>) {
      rc = target_.WriteScalar(key.View(), JSONReaders::Read<T>(entry, "value"));
    });
    return rc;
  }

  long StoreArray(HX::StringView key, ValueTypeIndex index, const JSON::JIStream& entry) {
    if (index == Tags::String) return target_.WriteStringArray(key.View(), entry.ReadStrings("value"));
    long rc = E_FAIL;
    VisitScalarType(static_cast<uint8_t>(index), [&]<class T>(std::type_identity<T>) {
      rc = target_.WriteArray(key.View(), JSONReaders::ReadArray<T>(entry, "value"));
    });
    return rc;
  }

  long StoreBuffer(HX::StringView key, const JSON::JIStream& entry) {
    HX::Binary bytes = DecodeBuffer(entry.ReadStringView("value"));
    return target_.WriteBuffer(key.View(), bytes.GetData(), bytes.GetSize());
  }

  long StoreBuffers(HX::StringView key, const JSON::JIStream& entry) {
    std::string_view text = entry.ReadStringView("value");
    std::vector<HX::Binary> buffers;
    // An empty text has no brackets to drop; it stores an empty list. "[]" gives one empty buffer, as ever.
    if (!text.empty()) {
      std::string_view rest = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
      size_t start = 0;
      while (true) {
        size_t end = rest.find(',', start);
        buffers.push_back(DecodeBuffer(rest.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    }
    return target_.WriteBufferArray(key.View(), buffers);
  }

  /// Reads `content` into a new set of `type`; false when a member does not read.
  bool ReadSet(const JSON::JIStream& content, const std::string& type, Parameters& set) const {
    ParametersTypedJSONVisitor visitor(ParametersImpl::Of(set), type, version_);
    return content.Apply(visitor);
  }

  long StoreSet(HX::StringView key, const std::string& type, const JSON::JIStream& entry) {
    Parameters set = target_.CreateEmptyParameters();
    if (!ReadSet(entry.ReadObject("value"), type, set)) return E_FAIL;
    return target_.WriteParameters(key.View(), type, set);
  }

  long StoreSets(HX::StringView key, const std::string& elementType, const JSON::JIStream& entry) {
    std::vector<Parameters> sets;
    for (const JSON::JIStream& element : entry.ReadObjects("value")) {
      sets.push_back(target_.CreateEmptyParameters());
      // Version 3 writes every element as {"type", "value"}; the older versions wrote bare contents.
      bool read = version_ == 3 ? ReadSet(element.ReadObject("value"), element.ReadString("type"), sets.back())
                                : ReadSet(element, elementType, sets.back());
      if (!read) return E_FAIL;
    }
    return target_.WriteParametersArray(key.View(), elementType, sets);
  }

  ParametersImpl& target_;
  int32_t version_;
};

}  // namespace

VELUnicodeString ParametersImpl::ExportToString() const {
  if (properties_.empty() && objectType_ == kUntyped) return VELUnicodeString("{}");
  std::string text = "{\"version\":3,\"type\":" + JSON::QuoteString(objectType_) + ",\"content\":";
  // The content stands inside the text's own object.
  if (!AppendJSON(true, 1, text)) return VELUnicodeString();
  text += '}';
  return VELUnicodeString(std::move(text));
}

bool ParametersImpl::ImportFromString(const VELUnicodeString& text) {
  JSON::JIStream json;
  if (!json.Parse(text, true)) return false;
  if (json.Empty()) {
    Reset();
    return true;
  }
  int32_t version = json.ReadInt32("version");
  if (version < 1 || version > 3) return false;
  ParametersTypedJSONVisitor visitor(*this, json.ReadString("type"), version);
  if (!json.ReadObject("content").Apply(visitor)) {
    Reset();
    return false;
  }
  return true;
}

}  // namespace ZEM
