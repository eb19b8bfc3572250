// Parameter sets from JSON under a declared definition: strictly (driven by the JSON, every fault reported) and by
// definition (driven by the declared properties, nothing reported).
#include "parameters/ParametersFactory.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "HX/JSON.h"
#include "ZEM/ErrorCollector.h"
#include "parameters/JSONReaders.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {
namespace {

// Doubles as the type name under which sets without a declared type are stored and as the basic
// type name that marks a property as holding any set.
constexpr std::string_view kUntyped = "Parameters";
// Marks a string as a base64 buffer. Under an untyped definition the prefix is required for a
// string to count as a buffer; for a declared buffer it is optional.
constexpr std::string_view kBase64Prefix = "_base64_";

/// The definition that accepts any property; nested objects without a declared shape are read under it.
class UntypedDefinition : public DeclaredDefinition {
 public:
  // Null here together with IsUntyped being true tells the visitor to choose the stored type from
  // the JSON value. In a closed definition the same null is an unknown key.
  const DeclaredProperty* FindProperty(HX::StringView) const override { return nullptr; }
  size_t GetPropertyCount() const override { return 0; }
  // With a count of 0 no index is valid, and a reference return has no way to say so.
  const DeclaredProperty& GetPropertyAt(size_t) const override { std::abort(); }
  bool IsUntyped() const override { return true; }
};

// Stateless, so one instance serves each read; Shape points to it by default.
const UntypedDefinition kUntypedDefinition;

/// The scalar index (1 "int8" to 10 "double") of a number type name, or 0 when it is none.
uint8_t NumberTypeIndex(std::string_view type) {
  ValueTypeIndex index = ValueType::GetTypeIndex(type);
  return index >= 1 && index <= 10 ? static_cast<uint8_t>(index) : 0;
}

// Two spellings of the same thing: the Untyped kind, or a basic property whose type name is
// "Parameters". FromJSON turns down definitions that contain one, while StoreEmptyList accepts it.
bool IsParametersProperty(const DeclaredProperty& property) {
  return property.GetKind() == PropertyKinds::Untyped ||
         (property.GetKind() == PropertyKinds::Basic && property.GetTypeName() == kUntyped);
}

/// Whole-text parse of a number into T; false when the text is not entirely one such number or it is out of range.
template <class T>
bool ParseWhole(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test rejects leftovers: "12abc" parses as 12 but stops at 'a'. In that case value has
  // already been changed although the result is false.
  return error == std::errc() && end == text.data() + text.size();
}

/// The integer of a JSON number's text as the C scans read it: a leading integer, a fraction dropped (2.5 gives 2);
/// refused when an exponent would be dropped with it (1e3 is not 1) or when the value is out of T's range.
template <class T>
bool ScanInteger(std::string_view text, T& value) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  T read{};
  auto [stop, error] = std::from_chars(begin, end, read);
  if (error != std::errc()) {
    // "-0" and "-0.5" scan as 0 for an unsigned type too.
    if constexpr (std::is_unsigned_v<T>) {
      // from_chars takes no minus sign for unsigned types. "-0.5" is scanned again as "0.5", gives
      // 0 and passes; "-3" gives 3 and is refused.
      if (text.size() >= 2 && text[0] == '-' && ScanInteger(text.substr(1), read) && read == 0) {
        value = 0;
        return true;
      }
    }
    return false;
  }
  std::string_view rest(stop, static_cast<size_t>(end - stop));
  // Looks at the whole remainder, so 2.5e1 is refused as well as 1e3.
  if (rest.find_first_of("eE") != std::string_view::npos) return false;
  if (!rest.empty() && rest[0] != '.') return false;
  value = read;
  return true;
}

/// The element of a number list: its exact value truncated toward zero, refused out of T's range.
template <class T>
bool ConvertElement(std::string_view text, T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    double number;
    if (!ParseWhole(text, number)) return false;
    if constexpr (std::is_same_v<T, float>) {
      // 1e39 fits a double but not a float, and converting it would be undefined behaviour, so it
      // is refused first.
      if (std::fabs(number) > std::numeric_limits<float>::max()) return false;
    }
    value = static_cast<T>(number);
    return true;
  } else {
    // Tried first because a double cannot hold all 64-bit integers: 9007199254740993 would turn
    // into 9007199254740992. Only texts such as 2.5 or 1e3 go on to the double path.
    if (ParseWhole(text, value)) return true;
    double number;
    if (!ParseWhole(text, number) || !std::isfinite(number)) return false;
    double integer = std::trunc(number);
    // Both bounds are exact in a double; the upper one is 2^bits (unsigned) or 2^(bits-1) (signed), excluded.
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    // Shifting by all the digits would overflow a signed T, so the last doubling is done in
    // floating point. For int8_t, 1 << 6 is 64 and high is 128; for uint8_t, 1 << 7 is 128 and
    // high is 256.
    constexpr double high = 2.0 * static_cast<double>(T{1} << (std::numeric_limits<T>::digits - 1));
    // The range is tested after truncation, so 127.9 becomes 127 and fits int8_t, while 128 is
    // refused.
    if (integer < low || integer >= high) return false;
    value = static_cast<T>(integer);
    return true;
  }
}

/// The scalar converters: the 8-, 16- and 64-bit integers as the scans read them, the 32-bit integers and the
/// floating-point numbers from their whole text.
template <class T>
bool ConvertScalar(std::string_view text, T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    return ConvertElement(text, value);
  } else if constexpr (sizeof(T) == 4) {
    // A 32-bit integer takes no fraction: 2.5 is refused here, though the scan below stores it as
    // 2 for an int16_t.
    return ParseWhole(text, value);
  } else {
    return ScanInteger(text, value);
  }
}

/// The compact text of a list of numbers, "[1,2.5,3]", split into its elements.
std::vector<std::string_view> SplitNumbers(std::string_view raw) {
  std::vector<std::string_view> elements;
  if (raw.size() < 2) return elements;
  // Drops the brackets, so "[]" leaves nothing and gives an empty list. The elements are views
  // into the caller's text, which has to outlive them, and blanks are not trimmed.
  raw = raw.substr(1, raw.size() - 2);
  while (!raw.empty()) {
    size_t comma = raw.find(',');
    elements.push_back(raw.substr(0, comma));
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would remove nothing and the
    // last element would repeat for ever.
    if (comma == std::string_view::npos) break;
    raw.remove_prefix(comma + 1);
  }
  return elements;
}

bool DecodeBase64(std::string_view text, HX::Binary& bytes) {
  if (text.starts_with(kBase64Prefix)) text.remove_prefix(kBase64Prefix.size());
  return HX::Binary::FromBase64(text, bytes);
}

// Stores the members of one JSON object in one set. The Visit overload for a value's JSON kind
// looks up the declared property, compares its full type name and then writes or reports. Each
// Visit returns true even after a fault, so a caller must check Failed() besides the result of
// Apply. Nested objects get a visitor of their own. The stream, definition, collector and target
// are held by reference and must outlive the visitor.
class ParametersStrictJSONVisitor : public JSON::JVisitor {
 public:
  using JSON::JVisitor::Visit;

  ParametersStrictJSONVisitor(ErrorCollector& errors, const JSON::JIStream& json, const DeclaredDefinition& definition,
                              Parameters& target)
      : JSON::JVisitor(false), json_(json), definition_(definition), errors_(errors), target_(target) {}

  bool Failed() const { return failed_; }

  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    const DeclaredProperty* property = Lookup(key);
    if (property) {
      std::string type = property->GetFullTypeName();
      // The full type name ends in "[]" for a list, so this matches only a single string.
      if (type == "string") {
        Body().WriteString(key.View(), text);
      } else if (type == "buffer") {
        HX::Binary bytes;
        if (!DecodeBase64(text.View(), bytes)) return ConversionFailed(key, type);
        Body().WriteBuffer(key.View(), bytes.GetData(), bytes.GetSize());
      } else {
        return Invalid(key, type, "a <string> instead");
      }
    } else if (definition_.IsUntyped()) {
      HX::Binary bytes;
      // A prefixed string that does not decode is kept as plain text, prefix included, and is no
      // fault here.
      if (text.StartsWith(kBase64Prefix) && DecodeBase64(text.View(), bytes)) {
        Body().WriteBuffer(key.View(), bytes.GetData(), bytes.GetSize());
      } else {
        Body().WriteString(key.View(), text);
      }
    }
    return true;
  }

  bool Visit(const HX::StringView& key, double number) override {
    const DeclaredProperty* property = Lookup(key);
    if (property) {
      std::string type = property->GetFullTypeName();
      uint8_t index = NumberTypeIndex(type);
      if (index == 0) return Invalid(key, type, "a numeric value instead");
      // Goes back to the raw text because the double argument has already lost the low digits of
      // large 64-bit integers.
      std::string raw = json_.ReadRawObject(key);
      bool stored = false;
      VisitScalarType(index, [&]<class T>(std::type_identity<T>) {
        // The lambda is also instantiated for bool, for which from_chars offers no conversion, so
        // that case is compiled out.
        if constexpr (!std::is_same_v<T, bool>) {
          T value{};
          stored = ConvertScalar(raw, value) && SUCCEEDED(Body().WriteScalar(key.View(), value));
        }
      });
      if (!stored) return ConversionFailed(key, type);
    } else if (definition_.IsUntyped()) {
      // Without a declared type there is nothing to narrow to, so even 5 is stored as a double.
      Body().WriteDouble(key.View(), number);
    }
    return true;
  }

  bool Visit(const HX::StringView& key, bool value) override {
    const DeclaredProperty* property = Lookup(key);
    if (property) {
      std::string type = property->GetFullTypeName();
      if (type != "bool") return Invalid(key, type, "a <bool> instead");
      Body().WriteBool(key.View(), value);
    } else if (definition_.IsUntyped()) {
      Body().WriteBool(key.View(), value);
    }
    return true;
  }

  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    const DeclaredProperty* property = Lookup(key);
    // Lookup has already reported the unknown key, so its object is not read at all.
    if (!property && !definition_.IsUntyped()) return true;
    Shape shape;
    if (property) {
      if (property->GetKind() != PropertyKinds::Basic && !property->IsArray()) {
        shape = ResolveSubDefinition(*property);
      } else {
        Invalid(key, property->GetFullTypeName(), "an <object> instead");  // the object is still read
      }
    }
    // Collects the nested faults separately, so that they can be added to the outer collector
    // under one heading that names the key.
    ErrorCollector local;
    Parameters set = Body().CreateEmptyParameters();
    if (ReadObject(local, object, shape, set) && FAILED(Body().WriteParameters(key.View(), shape.type, set))) {
      local.AddError("WriteParameters failed");
      failed_ = true;
    }
    if (local.HasErrors()) errors_.AddErrorsIn("Parsing sub object <" + key.ToString() + ">", local);
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override {
    const DeclaredProperty* property = Lookup(key);
    if (!property && !definition_.IsUntyped()) return true;
    Shape shape;
    if (property) {
      if (property->GetKind() != PropertyKinds::Basic && property->IsArray()) {
        shape = ResolveSubDefinition(*property);
      } else {
        Invalid(key, property->GetFullTypeName(), "a <object[]> value instead");
      }
    }
    ErrorCollector local;
    std::vector<Parameters> sets;
    for (const JSON::JIStream& object : objects) {
      Parameters set = Body().CreateEmptyParameters();
      // A faulty element is left out and the remaining ones are still read, so their faults are
      // reported too. ReadObject has marked this visitor as failed by then, so the shortened list
      // is never returned from FromJSONStrict.
      if (ReadObject(local, object, shape, set)) sets.push_back(std::move(set));
    }
    if (!sets.empty() && FAILED(Body().WriteParametersArray(key.View(), shape.type, sets))) {
      local.AddError("WriteParametersArray failed");
      failed_ = true;
    }
    if (local.HasErrors()) errors_.AddErrorsIn("Parsing sub object[] <" + key.ToString() + ">", local);
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override {
    const DeclaredProperty* property = Lookup(key);
    if (property) {
      std::string type = property->GetFullTypeName();
      // Cuts the "[]" to get the element type: "int16[]" is looked up as "int16". For "string[]"
      // the index is 0.
      uint8_t index = type.ends_with("[]") ? NumberTypeIndex(std::string_view(type).substr(0, type.size() - 2)) : 0;
      if (index != 0) {
        if (!StoreNumbers(key, index)) return ConversionFailed(key, type);
      } else if (!numbers.empty() || !StoreEmptyList(key, *property)) {
        return Invalid(key, type, "an array of numeric values instead");
      }
    } else if (definition_.IsUntyped()) {
      Body().WriteDoubleArray(key.View(), numbers);
    }
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<std::string>& strings) override {
    const DeclaredProperty* property = Lookup(key);
    if (property) {
      std::string type = property->GetFullTypeName();
      if (type == "string[]") {
        Body().WriteStringArray(key.View(), strings);
      } else if (type == "buffer[]") {
        std::vector<HX::Binary> buffers(strings.size());
        for (size_t i = 0; i < strings.size(); ++i) {
          // Returns before the write, so one bad element means that none of the list is stored.
          if (!DecodeBase64(strings[i], buffers[i])) return ConversionFailed(key, type);
        }
        Body().WriteBufferArray(key.View(), buffers);
      } else {
        return Invalid(key, type, "a <string[]> value instead");
      }
    } else if (definition_.IsUntyped()) {
      // A list is taken as buffers only when every element carries the prefix and decodes.
      std::vector<HX::Binary> buffers(strings.size());
      bool allBuffers = true;
      for (size_t i = 0; i < strings.size() && allBuffers; ++i) {
        allBuffers = strings[i].starts_with(kBase64Prefix) && DecodeBase64(strings[i], buffers[i]);
      }
      allBuffers ? Body().WriteBufferArray(key.View(), buffers) : Body().WriteStringArray(key.View(), strings);
    }
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<bool>& values) override {
    const DeclaredProperty* property = Lookup(key);
    if (property) {
      std::string type = property->GetFullTypeName();
      if (type != "bool[]") return Invalid(key, type, "a <bool[]> value instead");
      Body().WriteBoolArray(key.View(), values);
    } else if (definition_.IsUntyped()) {
      Body().WriteBoolArray(key.View(), values);
    }
    return true;
  }

  /// A list that mixes kinds, or holds lists or nulls, fits no declared type.
  bool VisitMixedArray(const HX::StringView& key, const std::string&) override {
    const DeclaredProperty* property = Lookup(key);
    if (property || definition_.IsUntyped()) {
      return ConversionFailed(key, property ? property->GetFullTypeName() : std::string(kUntyped));
    }
    return true;
  }

 private:
  // How a nested object is to be read and under which type name it is stored. The defaults
  // describe an untyped set; definition points either to the static untyped one or into owner.
  struct Shape {
    const DeclaredDefinition* definition = &kUntypedDefinition;
    std::shared_ptr<const DeclaredDefinition> owner;  // keeps a resolved definition alive during the read
    std::string type = std::string(kUntyped);
  };

  ParametersImpl& Body() { return ParametersImpl::Of(target_); }

  /// The declared property of `key`; an undeclared key of a closed definition is reported here.
  const DeclaredProperty* Lookup(const HX::StringView& key) {
    const DeclaredProperty* property = definition_.FindProperty(key);
    if (!property && !definition_.IsUntyped()) {
      errors_.AddError("Unknown key <" + key.ToString() + ">");
      failed_ = true;
    }
    return property;
  }

  bool Invalid(const HX::StringView& key, const std::string& type, std::string_view got) {
    errors_.AddError("Invalid key <" + key.ToString() + ">: <" + type + "> was expected but got " + std::string(got));
    failed_ = true;
    // The true is the result of the visit, not a verdict, and lets callers write return
    // Invalid(...). ConversionFailed works the same way.
    return true;
  }

  bool ConversionFailed(const HX::StringView& key, const std::string& type) {
    errors_.AddError("Invalid key <" + key.ToString() + ">: conversion to <" + type + "> failed");
    failed_ = true;
    return true;
  }

  Shape ResolveSubDefinition(const DeclaredProperty& property) const {
    Shape shape;
    PropertyKind kind = property.GetKind();
    // An inline or file definition supplies the shape, but the set keeps the type name
    // "Parameters".
    if (kind == PropertyKinds::Inline || kind == PropertyKinds::File) {
      shape.owner = property.GetNestedDefinition();
    } else if (kind == PropertyKinds::DeclaredType) {
      shape.owner = Body().GetRegistry().FindDeclaredTypeDefinition(property.GetTypeName());
      // The declared name is used only if the registry knows it. Otherwise both the definition and
      // the name fall back to untyped, so the two always match.
      if (shape.owner) shape.type = property.GetTypeName();
    }
    if (shape.owner) shape.definition = shape.owner.get();
    return shape;
  }
  const ParametersImpl& Body() const { return ParametersImpl::Of(target_); }

  /// Reads one object under `shape` into `set`; false, marking this visitor, when it has a fault.
  bool ReadObject(ErrorCollector& local, const JSON::JIStream& object, const Shape& shape, Parameters& set) {
    // The nested visitor gets the nested object as its stream, because raw number texts are looked
    // up by key in the object that holds them.
    ParametersStrictJSONVisitor nested(local, object, *shape.definition, set);
    if (!object.Apply(nested) || nested.Failed()) {
      // Passes the failure up one level at a time, so a fault at any depth makes the outermost
      // read fail.
      failed_ = true;
      return false;
    }
    return true;
  }

  bool StoreNumbers(const HX::StringView& key, uint8_t index) {
    std::string raw = json_.ReadRawObject(key);
    std::vector<std::string_view> texts = SplitNumbers(raw);
    bool stored = false;
    VisitScalarType(index, [&]<class T>(std::type_identity<T>) {
      if constexpr (!std::is_same_v<T, bool>) {
        std::vector<T> values(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
          // Leaves only the lambda. stored is still false and nothing has been written, so the
          // caller reports a failed conversion.
          if (!ConvertElement(texts[i], values[i])) return;
        }
        stored = SUCCEEDED(Body().WriteArray(key.View(), values));
      }
    });
    return stored;
  }

  bool StoreEmptyList(const HX::StringView& key, const DeclaredProperty& property) {
    std::string type = property.GetFullTypeName();
    // Lists of numbers do not get here, as StoreNumbers already handles an empty one.
    if (type == "string[]") return SUCCEEDED(Body().WriteStringArray(key.View(), std::vector<std::string>()));
    if (type == "bool[]") return SUCCEEDED(Body().WriteBoolArray(key.View(), std::vector<bool>()));
    if (type == "buffer[]") return SUCCEEDED(Body().WriteBufferArray(key.View(), {}));
    PropertyKind kind = property.GetKind();
    if (kind == PropertyKinds::Inline || kind == PropertyKinds::DeclaredType || IsParametersProperty(property)) {
      Body().WriteParametersArray(key.View(), property.GetTypeName(), std::vector<Parameters>());
      return true;
    }
    // The elements of a parameters file's list are stored untyped, as the list-of-objects visit stores them.
    if (kind == PropertyKinds::File) {
      Body().WriteParametersArray(key.View(), std::string(kUntyped), std::vector<Parameters>());
      return true;
    }
    // A declared type that matches none of these, such as a single string, makes the caller report
    // an invalid key.
    return false;
  }

  const JSON::JIStream& json_;
  const DeclaredDefinition& definition_;
  ErrorCollector& errors_;
  Parameters& target_;
  // Set on any fault and never reset, so a visitor serves for one read only.
  bool failed_ = false;
};

/// One declared basic property read from its member with the stream's reader of its type; false when the type
/// has no reader (buffers and JSON text are not read this way) or the member is absent.
bool ReadBasic(ParametersImpl& target, const DeclaredProperty& property, const JSON::JIStream& json) {
  const std::string& label = property.GetLabel();
  if (!json.Exist(label)) return false;
  // This name comes without the "[]"; IsArray tells separately whether the member is a list.
  std::string_view type = property.GetTypeName();
  ValueTypeIndex index = ValueType::GetTypeIndex(type);
  // Strings are no scalar type, so they are handled before the scalar dispatch. Bool needs no
  // exception here, unlike in the strict visitor, since the stream has a reader for it.
  if (index == Tags::String) {
    return property.IsArray() ? SUCCEEDED(target.WriteStringArray(label, json.ReadStrings(label)))
                              : SUCCEEDED(target.WriteString(label, json.ReadStringView(label)));
  }
  bool stored = false;
  VisitScalarType(static_cast<uint8_t>(index), [&]<class T>(std::type_identity<T>) {
    stored = property.IsArray() ? SUCCEEDED(target.WriteArray(label, JSONReaders::ReadArray<T>(json, label)))
                                : SUCCEEDED(target.WriteScalar(label, JSONReaders::Read<T>(json, label)));
  });
  return stored;
}

}  // namespace

namespace ParametersFactory {

std::unique_ptr<Parameters> FromJSONStrict(ErrorCollector& errors, const TypeRegistry& types,
                                           const DeclaredDefinition& definition, const JSON::JIStream& json) {
  auto set = std::make_unique<Parameters>(ParametersImpl::MakeHandle(types));
  // Empty JSON gives an empty set and is no fault.
  if (json.Empty()) return set;
  ErrorCollector local;
  ParametersStrictJSONVisitor visitor(local, json, definition, *set);
  bool applied = json.Apply(visitor);
  // The errors are handed over before the result is decided, so the caller gets them together with
  // the null.
  if (local.HasErrors()) errors.AddErrorsIn("ParametersFactory::FromJSONStrict", local);
  // Any fault discards the whole set, including the members that were read correctly.
  if (!applied || visitor.Failed()) return nullptr;
  return set;
}

std::unique_ptr<Parameters> FromJSON(const TypeRegistry& types, const DeclaredDefinition& definition,
                                     const JSON::JIStream& json) {
  auto set = std::make_unique<Parameters>(ParametersImpl::MakeHandle(types));
  ParametersImpl& body = ParametersImpl::Of(*set);
  for (size_t i = 0, count = definition.GetPropertyCount(); i < count; ++i) {
    // Reading here is driven by declared shapes, and such a property has none. The check runs over
    // all properties before anything is read, and a nested definition gets it through the
    // recursion.
    if (IsParametersProperty(definition.GetPropertyAt(i))) return nullptr;
  }
  for (size_t i = 0, count = definition.GetPropertyCount(); i < count; ++i) {
    const DeclaredProperty& property = definition.GetPropertyAt(i);
    const std::string& label = property.GetLabel();
    if (property.GetKind() == PropertyKinds::Basic) {
      // The result is ignored on purpose of the lenient rule: a member that is absent or has no
      // reader is simply left out.
      ReadBasic(body, property, json);
      continue;
    }
    // Also ends the recursion for a declared type that contains itself, as it goes only as deep as
    // the JSON does.
    if (!json.Exist(label)) continue;
    std::shared_ptr<const DeclaredDefinition> nested;
    std::string type(kUntyped);
    if (property.GetKind() == PropertyKinds::Inline || property.GetKind() == PropertyKinds::File) {
      nested = property.GetNestedDefinition();
    } else if (property.GetKind() == PropertyKinds::DeclaredType) {
      nested = types.FindDeclaredTypeDefinition(property.GetTypeName());
      type = property.GetTypeName();
    }
    // A definition that cannot be resolved skips the property silently, where the strict reader
    // falls back to untyped.
    if (!nested) continue;
    if (property.IsArray()) {
      std::vector<Parameters> sets;
      for (const JSON::JIStream& object : json.ReadObjects(label)) {
        // Elements that give no set are dropped, so the stored list can be shorter than the JSON
        // list, and positions may shift.
        if (auto element = FromJSON(types, *nested, object)) sets.push_back(std::move(*element));
      }
      body.WriteParametersArray(label, type, sets);
    } else if (auto element = FromJSON(types, *nested, json.ReadObject(label))) {
      body.WriteParameters(label, type, *element);
    }
  }
  // Returned even when members were skipped, so a non-null result does not mean that each declared
  // property is present.
  return set;
}

}  // namespace ParametersFactory
}  // namespace ZEM
