/*
 * Keeps one default value as a kind tag plus a variant slot and writes it into a parameter set
 * once the property's type is known. Two writers start from held text, one for basic types and one
 * for objects given as JSON; two others start from a value already sorted by JSON kind and branch
 * on the tag. Members of an object go through a DefaultValueVisitor into a separate set, which
 * reaches the target only after the whole object was accepted. Writing can change the held value:
 * a text gets a new tag, and an empty array is retagged to suit the declared type.
 */
#include "definitions/DefaultValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/DefaultValueVisitor.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersImpl.h"

namespace ZEM {

// None and Buffer have no case of their own, so both give "na". The tag alone decides: once
// WriteDefaultValue has read a text as a bool, the name is "bool".
std::string DefaultValue::GetKindName() const {
  switch (kind_) {
    case DefaultValueKind::Bool:
      return "bool";
    case DefaultValueKind::String:
      return "string";
    case DefaultValueKind::Number:
      return "number";
    case DefaultValueKind::Object:
      return "object";
    case DefaultValueKind::BoolArray:
      return "bool[]";
    case DefaultValueKind::StringArray:
      return "string[]";
    case DefaultValueKind::NumberArray:
      return "number[]";
    case DefaultValueKind::ObjectArray:
      return "object[]";
    default:
      return "na";
  }
}

// Tag and slot are cleared together, so GetString gives null afterwards and the two text writers
// answer S_FALSE.
void DefaultValue::Reset() {
  kind_ = DefaultValueKind::None;
  slot_ = std::monostate();
}

// Each setter replaces tag and slot together through Hold, so nothing of an earlier value of
// another kind remains.
bool DefaultValue::SetBool(bool value) { return Hold(DefaultValueKind::Bool, value); }
bool DefaultValue::SetString(const std::string& text) { return Hold(DefaultValueKind::String, text); }
bool DefaultValue::SetNumber(double value) { return Hold(DefaultValueKind::Number, value); }
bool DefaultValue::SetObject(const JSON::JIStream& object) { return Hold(DefaultValueKind::Object, object); }
bool DefaultValue::SetBoolArray(const std::vector<bool>& values) { return Hold(DefaultValueKind::BoolArray, values); }
bool DefaultValue::SetStringArray(const std::vector<std::string>& values) {
  return Hold(DefaultValueKind::StringArray, values);
}
bool DefaultValue::SetNumberArray(const std::vector<double>& values) {
  return Hold(DefaultValueKind::NumberArray, values);
}
bool DefaultValue::SetObjectArray(const std::vector<JSON::JIStream>& objects) {
  return Hold(DefaultValueKind::ObjectArray, objects);
}

// Asks the slot and not kind_, so the text is still found after WriteDefaultValue has changed the
// tag, and the same default can be written again.
const std::string* DefaultValue::GetString() const { return std::get_if<std::string>(&slot_); }

namespace {

// Compares with fixed characters, so the answer does not depend on the locale and a negative char
// needs no cast, as it would with std::isspace.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Matches bare names only; "int32[]" is neither signed nor unsigned here.
bool IsSignedInteger(const std::string& type) {
  return type == "int8" || type == "int16" || type == "int32" || type == "int64";
}
bool IsUnsignedInteger(const std::string& type) {
  return type == "uint8" || type == "uint16" || type == "uint32" || type == "uint64";
}

// `text` without its leading blanks and then one "+", as the readers of numbers given as text take it.
std::string_view WithoutLead(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  // std::from_chars takes a leading minus but no plus, so the plus has to go. Only one is removed:
  // " +42" becomes "42", while "++42" keeps a plus and is then read as no number.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

// A number given as text: leading blanks skipped; anything after the number, or no number at all, gives 0.
double ReadNumberText(std::string_view text) {
  text = WithoutLead(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The comparison with the end refuses trailing characters, so "12 " gives 0. A number beyond the
  // range of a double reports an error and also gives 0, whereas std::from_chars does accept "nan"
  // and "inf".
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Writes an integer given as plain digits exactly, without a detour through a double. S_FALSE when the text is not
// plain digits.
long WriteIntegerText(ParametersImpl& target, const std::string& key, const std::string& type, std::string_view text) {
  text = WithoutLead(text);
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  // A lone "-" leaves no digits and counts as not plain, as do "1.5" and "1e3"; the caller then
  // reads the text as a double.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return S_FALSE;
  }
  if (IsSignedInteger(type)) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is known to be digits with an optional minus, so only overflow can fail here:
    // "9223372036854775808" is one above the int64 maximum and gives E_INVALIDARG.
    if (error != std::errc() || end != text.data() + text.size()) return E_INVALIDARG;
    // An int64 is written directly because a double holds every integer only up to 2^53:
    // 9007199254740993 would become 9007199254740992. The narrower types fit into a double
    // completely, and a value outside their range stays outside after rounding.
    if (type == "int64") return target.WriteScalar(key, value);
    return target.WriteNumberAsType(key, type, static_cast<double>(value));
  }
  // A negative zero is still zero for an unsigned type: "-0" and "-000" write 0, while "-5" gives
  // E_INVALIDARG.
  if (negative) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; })
               ? target.WriteNumberAsType(key, type, 0)
               : E_INVALIDARG;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return E_INVALIDARG;
  if (type == "uint64") return target.WriteScalar(key, value);
  // Up to this bound the cast to double below loses nothing.
  if (value > (uint64_t{1} << 53)) return E_INVALIDARG;  // larger than any narrower unsigned type
  return target.WriteNumberAsType(key, type, static_cast<double>(value));
}

// Strings have a writer of their own. The branch is chosen at compile time, so the WriteArray call
// is not instantiated for std::string.
template <class T>
long WriteTypedArray(Parameters& target, const std::string& label, const std::vector<T>& values) {
  ParametersImpl& body = ParametersImpl::Of(target);
  if constexpr (std::is_same_v<T, std::string>) {
    return body.WriteStringArray(label, values);
  } else {
    return body.WriteArray(label, values);
  }
}

// One JSON value given as text, held under `key` of a one-member object; false when the text is not one JSON value.
bool ParseValue(const std::string& key, const std::string& text, JSON::JIStream& out) {
  // The text goes in raw, so 5 under "size" becomes {"size":5}. On failure out is left untouched,
  // which lets a caller try again with the same stream.
  JSON::JOStream holder;
  if (!holder.AddRawString(key, text)) return false;
  out = JSON::JIStream(holder);
  return true;
}

// Replaces every apostrophe, also one inside a string: {'a':1} becomes {"a":1}, but {"a":"it's"}
// would be broken. Callers therefore try the unchanged text first.
std::string SingleToDouble(std::string text) {
  std::replace(text.begin(), text.end(), '\'', '"');
  return text;
}

}  // namespace

// typeName is the bare element name even for an array, since isArray carries that part. The
// single-value branches are ordered: string comes first because it takes any text, and the others
// need something to read.
long DefaultValue::WriteDefaultValue(ErrorCollector& errors, const std::string& label, const std::string& typeName,
                                     bool isArray, Parameters& target) {
  const std::string* held = GetString();
  if (held == nullptr) return S_FALSE;
  const std::string text = *held;
  if (isArray) {
    // Has to come before front() and back(), which are undefined on an empty string.
    if (text.empty()) return errors.AddErrorResult("Unexpected empty default value for an array");
    JSON::JIStream array;
    // The brackets must be the very first and last characters, so " [1]" with a leading blank is
    // refused. Parsing then catches text that only looks like an array, such as "[1][2]".
    if (text.front() != '[' || text.back() != ']' || !ParseValue(label, text, array)) {
      return errors.AddErrorResult("Unexpected default value for an array <" + text + ">");
    }
    const HX::StringView key(label);
    // An empty buffer array succeeds without writing anything. Any other buffer array drops
    // through to the error at the end, as no reader below matches it.
    if (typeName == "buffer" && text == "[]") return S_OK;
    if (typeName == "string") return WriteTypedArray(target, label, array.ReadStrings(key));
    if (typeName == "bool") return WriteTypedArray(target, label, array.ReadBooleans(key));
    if (typeName == "int8") return WriteTypedArray(target, label, array.ReadInt8s(key));
    if (typeName == "uint8") return WriteTypedArray(target, label, array.ReadUint8s(key));
    if (typeName == "int16") return WriteTypedArray(target, label, array.ReadInt16s(key));
    if (typeName == "uint16") return WriteTypedArray(target, label, array.ReadUint16s(key));
    if (typeName == "int32") return WriteTypedArray(target, label, array.ReadInt32s(key));
    if (typeName == "uint32") return WriteTypedArray(target, label, array.ReadUint32s(key));
    if (typeName == "int64") return WriteTypedArray(target, label, array.ReadInt64s(key));
    if (typeName == "uint64") return WriteTypedArray(target, label, array.ReadUint64s(key));
    if (typeName == "float") return WriteTypedArray(target, label, array.ReadFloats(key));
    if (typeName == "double") return WriteTypedArray(target, label, array.ReadDoubles(key));
    return errors.AddErrorResult("Unable to write default value for type <" + typeName + ">");
  }
  ParametersImpl& body = ParametersImpl::Of(target);
  // Stands before the empty check because an empty text is a valid string value.
  if (typeName == "string") return body.WriteString(label, text);
  if (text.empty()) return errors.AddErrorResult("Unexpected empty default value");
  if (typeName == "buffer") {
    return errors.AddErrorResult("Default value not allowed for property <" + label +
                                 "> of basic type <buffer>, use isOptional : true instead");
  }
  // Only the exact text "true" gives true; "True" and "1" are written as false.
  if (typeName == "bool") {
    // The tag now names the kind the text was read as, while the slot still holds the text itself.
    kind_ = DefaultValueKind::Bool;
    return body.WriteBool(label, text == "true");
  }
  kind_ = DefaultValueKind::Number;
  if (IsSignedInteger(typeName) || IsUnsignedInteger(typeName)) {
    // Plain digits are tried first to keep 64-bit values exact. S_FALSE sends other spellings
    // through a double: "1e3" for an int32 is passed on as 1000, and text that is no number as 0.
    const long exact = WriteIntegerText(body, label, typeName, text);
    if (exact != S_FALSE) return exact;
    const double value = ReadNumberText(text);
    // The text "nan" does parse as a double, but no integer type can hold it.
    if (std::isnan(value)) return E_INVALIDARG;
    return body.WriteNumberAsType(label, typeName, value);
  }
  return body.WriteNumberAsType(label, typeName, ReadNumberText(text));
}

// Tells three shapes of text apart: an array when isArray is set, an object in braces, and any
// other JSON value, which gets wrapped under label. In each, a text that fails to parse is tried
// once more with its quotes swapped, and a refusal shows the swapped text.
long DefaultValue::WriteObjectDefaultValue(ErrorCollector& errors, const Types& types, const std::string& label,
                                           const std::string& typeName, const ParametersDefinition* definition,
                                           bool isArray, Parameters& target) {
  const std::string* held = GetString();
  if (held == nullptr) return S_FALSE;
  std::string text = *held;
  // An empty text is stored as a plain string under label. Returning here also keeps front() and
  // back() below away from an empty string.
  if (text.empty()) return ParametersImpl::Of(target).WriteString(label, text);
  auto refused = [&](const std::string& shown) {
    return errors.AddErrorResult("Unexpected default value <" + shown + "> for property <" + label + "> with type <" +
                                 typeName + ">");
  };
  if (isArray) {
    // The text as it stands first: quotes are swapped only for a text that is no JSON otherwise.
    JSON::JIStream holder;
    if (!ParseValue("value", text, holder)) {
      text = SingleToDouble(text);
      if (!ParseValue("value", text, holder)) return refused("{\"" + label + "\":" + text + "}");
    }
    const std::vector<JSON::JIStream> objects = holder.ReadObjects("value");
    // No objects can mean [] or something else entirely. Numbers such as [1,2], or a value that is
    // no array such as 5, give E_FAIL; [] goes on and is written as an empty typed array.
    if (objects.empty()) {
      if (!holder.ReadDoubles("value").empty() || holder.GetKind("value") != JSON::Kind::Array) return E_FAIL;
      return target.WriteParametersArray(label.c_str(), VELUnicodeString(typeName), std::vector<Parameters>());
    }
    std::vector<Parameters> elements;
    for (const JSON::JIStream& object : objects) {
      Parameters element = target.CreateEmptyParameters();
      // The visitor holds a reference to element, so the element is moved into the list only after
      // Apply is done.
      DefaultValueVisitor visitor(errors, types, element, definition);
      if (!object.Apply(visitor)) return E_FAIL;
      elements.push_back(std::move(element));
    }
    return target.WriteParametersArray(label.c_str(), VELUnicodeString(typeName), elements);
  }
  if (text.front() == '{' && text.back() == '}') {
    JSON::JIStream object;
    if (!object.Parse(text)) {
      text = SingleToDouble(text);
      if (!object.Parse(text)) return refused(text);
    }
    Parameters element = target.CreateEmptyParameters();
    DefaultValueVisitor visitor(errors, types, element, definition);
    if (!object.Apply(visitor)) return refused(text);
    // Without a label there is no member to write under, so the element takes the place of the
    // target. The type is set after the assignment because the assignment replaces what the target
    // held.
    if (label.empty()) {
      target = element;
      ParametersImpl::Of(target).SetObjectType(typeName);
      return S_OK;
    }
    return target.WriteParameters(label.c_str(), VELUnicodeString(typeName), element);
  }
  // The visitor walks the wrapper here, so the definition must itself declare a member called
  // label. With label "size" and text 5, the result holds size = 5 and is in turn written under
  // "size".
  JSON::JIStream holder;
  if (!ParseValue(label, text, holder)) {
    text = SingleToDouble(text);
    if (!ParseValue(label, text, holder)) return refused(text);
  }
  Parameters result(types);
  DefaultValueVisitor visitor(errors, types, result, definition);
  if (!holder.Apply(visitor)) return refused(text);
  return target.WriteParameters(label.c_str(), VELUnicodeString(typeName), result);
}

// Works in two steps: an empty array first gets the kind that typeName asks for, then the switch
// writes by kind. Unlike in WriteDefaultValue, typeName carries its "[]" here, and the array
// checks rely on it.
long DefaultValue::CheckDefaultValue(ErrorCollector& errors, const Types& types, const std::string& key,
                                     const std::string& typeName, Parameters& target) {
  ParametersImpl& body = ParametersImpl::Of(target);
  TypesImpl& registry = types.GetImpl();
  // The new kind is kept in this object, so a later call starts from it. Names that match no
  // branch leave the value an empty number array.
  if (kind_ == DefaultValueKind::NumberArray) {
    const auto* numbers = std::get_if<std::vector<double>>(&slot_);
    if (numbers != nullptr && numbers->empty()) {
      if (typeName == "buffer[]") return S_OK;
      if (typeName == "buffer") {
        // No setter produces this kind. Storing it lets a later call on the same value reach the
        // Buffer case of the switch.
        kind_ = DefaultValueKind::Buffer;
        slot_ = std::monostate();
        return body.WriteBuffer(key, nullptr, 0);
      }
      if (typeName == "string[]") {
        SetStringArray({});
      } else if (typeName == "bool[]") {
        SetBoolArray({});
      } else if (typeName == "Parameters[]" || registry.EnsureTypeLoaded(errors, typeName, false)) {
        // This also happens for a declared type named without "[]"; the ObjectArray case then
        // refuses it with the hint to use {}.
        SetObjectArray({});
      }
    }
  }
  const auto invalid = [&]() {
    return errors.AddErrorResult("Invalid Default Value for <" + key + ">, unknown type <" + typeName + ">");
  };
  // Asking with std::get_if turns a tag that does not match the slot into an error text instead of
  // an exception. The two can differ: after WriteDefaultValue the tag may say Bool while the slot
  // holds text.
  switch (kind_) {
    case DefaultValueKind::None:
      return S_OK;
    case DefaultValueKind::Bool:
      if (const bool* value = std::get_if<bool>(&slot_)) return body.WriteBool(key, *value);
      return invalid();
    case DefaultValueKind::String:
      if (const std::string* value = std::get_if<std::string>(&slot_)) return body.WriteString(key, *value);
      return invalid();
    case DefaultValueKind::Number:
      // Only numbers are converted to the declared type; a bool or a text is written by its own
      // kind.
      if (const double* value = std::get_if<double>(&slot_)) return body.WriteNumberAsType(key, typeName, *value);
      return invalid();
    case DefaultValueKind::Buffer:
      return body.WriteBuffer(key, nullptr, 0);
    case DefaultValueKind::BoolArray:
      if (const auto* values = std::get_if<std::vector<bool>>(&slot_)) return body.WriteBoolArray(key, *values);
      return invalid();
    case DefaultValueKind::StringArray:
      if (const auto* values = std::get_if<std::vector<std::string>>(&slot_)) {
        return body.WriteStringArray(key, *values);
      }
      return invalid();
    case DefaultValueKind::NumberArray:
      if (const auto* values = std::get_if<std::vector<double>>(&slot_)) {
        return body.WriteNumberArrayAsType(key, typeName, *values);
      }
      return invalid();
    case DefaultValueKind::Object: {
      const auto* object = std::get_if<JSON::JIStream>(&slot_);
      if (object == nullptr) return invalid();
      if (typeName.ends_with("[]")) {
        return errors.AddErrorResult("Invalid Default Value for <" + key + ">, use [] instead of " +
                                     object->ToString());
      }
      if (typeName == "Parameters" && !object->Empty()) {
        return errors.AddErrorResult("Invalid Default Value for <" + key +
                                     "> of type <Parameters>, supports only empty default value {}");
      }
      // An empty object is written as "Parameters" whatever typeName says. As this comes before
      // the lookup, {} is accepted here even for a name the registry does not know.
      if (object->Empty()) {
        body.WriteParameters(key, "Parameters", Parameters(types));
        return S_OK;
      }
      DeclarativeTypeDefinition* type = registry.GetDeclarativeType(errors, typeName, false);
      if (type == nullptr || type->GetDefinition() == nullptr) return invalid();
      Parameters value(types);
      DefaultValueVisitor visitor(errors, types, value, type->GetDefinition());
      if (!object->Apply(visitor)) return E_FAIL;
      // The visitor judges members one by one; this check then takes the filled set as a whole.
      // The write comes last, so a refused object leaves the target as it was.
      if (FAILED(registry.CheckParametersConsistency(errors, value, typeName))) return E_FAIL;
      return body.WriteParameters(key, typeName, value);
    }
    case DefaultValueKind::ObjectArray: {
      const auto* objects = std::get_if<std::vector<JSON::JIStream>>(&slot_);
      if (objects == nullptr) return invalid();
      if (!typeName.ends_with("[]")) {
        return errors.AddErrorResult("Invalid Default Value for <" + key + ">, use {} instead of []");
      }
      // The test above guarantees at least two characters, so the subtraction cannot wrap.
      // "Point[]" gives "Point": the definition is looked up under the bracketed name, while the
      // check and the write use the element name.
      const std::string element = typeName.substr(0, typeName.size() - 2);
      if (typeName == "Parameters[]") {
        if (!objects->empty()) {
          return errors.AddErrorResult("Invalid Default Value for <" + key +
                                       "> of type <Parameters[]>, supports only empty default value []");
        }
        return body.WriteParametersArray(key, "Parameters", std::vector<Parameters>());
      }
      if (objects->empty()) return body.WriteParametersArray(key, element, std::vector<Parameters>());
      DeclarativeTypeDefinition* type = registry.GetDeclarativeType(errors, typeName, false);
      if (type == nullptr || type->GetDefinition() == nullptr) return invalid();
      std::vector<Parameters> list;
      // One refused element ends the call before the write, so the target never receives part of a
      // list.
      for (const JSON::JIStream& object : *objects) {
        Parameters value(types);
        DefaultValueVisitor visitor(errors, types, value, type->GetDefinition());
        if (!object.Apply(visitor) || FAILED(registry.CheckParametersConsistency(errors, value, element))) {
          return E_FAIL;
        }
        list.push_back(std::move(value));
      }
      return body.WriteParametersArray(key, element, list);
    }
    default:
      return invalid();
  }
}

// The members are declared by the definition passed in, so the value's own type needs no lookup
// and is written as "Parameters". At this level the visitor's acceptance is the only check.
long DefaultValue::CheckInlineDefaultValue(ErrorCollector& errors, const Types& types, const std::string& key,
                                           const ParametersDefinition& definition, Parameters& target) {
  ParametersImpl& body = ParametersImpl::Of(target);
  const auto invalid = [&]() {
    return errors.AddErrorResult("Invalid default value for <" + key + "> with type <Parameters>");
  };
  if (kind_ == DefaultValueKind::None) return S_OK;
  if (kind_ == DefaultValueKind::Object) {
    const auto* object = std::get_if<JSON::JIStream>(&slot_);
    if (object == nullptr) return invalid();
    Parameters value(types);
    DefaultValueVisitor visitor(errors, types, value, &definition);
    if (!object->Apply(visitor)) return invalid();
    return body.WriteParameters(key, "Parameters", value);
  }
  if (kind_ == DefaultValueKind::ObjectArray) {
    const auto* objects = std::get_if<std::vector<JSON::JIStream>>(&slot_);
    if (objects == nullptr) return invalid();
    std::vector<Parameters> list;
    for (const JSON::JIStream& object : *objects) {
      Parameters value(types);
      DefaultValueVisitor visitor(errors, types, value, &definition);
      // A refused element gives E_FAIL alone, whereas a refused single object also adds the error
      // text naming the key.
      if (!object.Apply(visitor)) return E_FAIL;
      list.push_back(std::move(value));
    }
    return body.WriteParametersArray(key, "Parameters", list);
  }
  // Reached for bools, texts, numbers and arrays of them, none of which can fill an object's
  // members.
  return invalid();
}

}  // namespace ZEM
