/*
 * Builds parameter sets from JSON text, so that tests can write definitions and inputs as
 * literals. FromJson parses the text and Object makes an empty set on the shared registry, which
 * Fill completes member by member, going back to Object for nested objects. A member's type comes
 * from a suffix after a colon in its key or, failing that, from the look of its JSON value.
 */
#include "GraphJson.h"

#include <set>

#include "HX/Context.h"
#include "HX/JSON.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Types.h"
#include "pools/executiongraph/values/ValueTypes.h"

namespace ZEM::ExecutionGraph::Testing {

namespace {

// Looked up by bare key at each depth, so an input called key becomes a uint32 as well. A timeout
// of 2147483648 needs this, since it does not fit an int32.
const std::set<std::string> kUnsignedKeys = {"version",        "nbPorts", "timeout", "maxInstanceCount",
                                             "defaultTimeout", "debugId", "key"};

void Fill(const JSON::JIStream& json, Parameters& out);

Parameters Object(const JSON::JIStream& json) {
  Parameters set = NewSet();
  Fill(json, set);
  return set;
}

template <typename T>
std::vector<T> Numbers(const JSON::JIStream& json, const std::string& key);
template <>
std::vector<int32_t> Numbers(const JSON::JIStream& json, const std::string& key) {
  return json.ReadInt32s(key);
}

void Fill(const JSON::JIStream& json, Parameters& out) {
  for (const std::string& member : json.Keys()) {
    std::string key = member;
    std::string type;
    // The key "array:uint8[]" splits into array and uint8[]. Reads still go by the whole member,
    // because that is the name in the JSON.
    if (auto colon = member.find(':'); colon != std::string::npos) {
      key = member.substr(0, colon);
      type = member.substr(colon + 1);
    }
    const char* name = key.c_str();
    if (!type.empty()) {
      // An explicit type: read the member as JSON text of that type.
      const std::string text = "{\"type\":\"" + type + "\",\"value\":" + json.ReadRawObject(member) + "}";
      JSON::JIStream typed;
      typed.Parse(text);
      bool done = VisitScalarType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, std::string>) {
          ValueOps<T>::Write(out, name, typed.ReadString("value"));
        } else if constexpr (std::is_same_v<T, bool>) {
          ValueOps<T>::Write(out, name, typed.ReadBoolean("value"));
        } else {
          ValueOps<T>::Write(out, name, ConvertNumber<T>(typed.ReadDouble("value")));
        }
      });
      if (!done) {
        // In the branches below, bool comes before the arithmetic types because it is one itself;
        // an element type outside the three branches is not written.
        VisitArrayElementType(type, [&](auto tag) {
          using T = typename decltype(tag)::type;
          if constexpr (std::is_same_v<T, std::string>) {
            ValueOps<T>::WriteArray(out, name, typed.ReadStrings("value"));
          } else if constexpr (std::is_same_v<T, bool>) {
            ValueOps<T>::WriteArray(out, name, typed.ReadBooleans("value"));
          } else if constexpr (std::is_arithmetic_v<T>) {
            std::vector<T> values;
            for (double value : typed.ReadDoubles("value")) values.push_back(ConvertNumber<T>(value));
            ValueOps<T>::WriteArray(out, name, values);
          }
        });
      }
      continue;
    }
    switch (json.GetKind(member)) {
      case JSON::Kind::String:
        out.WriteString(name, json.ReadString(member));
        break;
      case JSON::Kind::Bool:
        out.WriteBool(name, json.ReadBoolean(member));
        break;
      case JSON::Kind::Number: {
        // The raw text decides, not the value: 5 is an integer while 5.0 and 1e3 become doubles.
        const std::string raw = json.ReadRawObject(member);
        const bool integral = raw.find_first_of(".eE") == std::string::npos;
        if (integral && kUnsignedKeys.count(key) != 0) {
          out.WriteUint32(name, json.ReadUint32(member));
        } else if (integral) {
          out.WriteInt32(name, json.ReadInt32(member));
        } else {
          out.WriteDouble(name, json.ReadDouble(member));
        }
        break;
      }
      case JSON::Kind::Object:
        out.WriteParameters(name, Object(json.ReadObject(member)));
        break;
      case JSON::Kind::Array: {
        const std::string raw = json.ReadRawObject(member);
        // Finds the first character of the first element, which tells the element type of the
        // whole array. An empty array has none and is written as int32. The number test comes last
        // because the letter e also occurs in true, false and strings; a single fraction turns [1,
        // 2.5] into doubles.
        const size_t first = raw.find_first_not_of("[ ");
        if (first == std::string::npos || raw[first] == ']') {
          out.WriteInt32Array(name, std::vector<int32_t>{});
        } else if (raw[first] == '{') {
          std::vector<Parameters> items;
          for (const auto& item : json.ReadObjects(member)) items.push_back(Object(item));
          out.WriteParametersArray(name, VELUnicodeString("Parameters"), items);
        } else if (raw[first] == '"') {
          out.WriteStringArray(name, json.ReadStrings(member));
        } else if (raw[first] == 't' || raw[first] == 'f') {
          out.WriteBoolArray(name, json.ReadBooleans(member));
        } else if (raw.find_first_of(".eE") != std::string::npos) {
          out.WriteDoubleArray(name, json.ReadDoubles(member));
        } else {
          out.WriteInt32Array(name, Numbers<int32_t>(json, member));
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

const Types& SharedTypes() {
  // Made on first use and kept to the end of the program. The context comes first because the
  // registry is built from it and must be destroyed before it.
  static const HX::Context context;
  static const Types types(context, VELUnicodeString(MORVANE_SOURCE_DIR "/resources"));
  return types;
}

Parameters NewSet() { return Parameters(SharedTypes()); }

Parameters FromJson(const std::string& text) {
  JSON::JIStream json;
  json.Parse(text);
  return Object(json);
}

Parameters BlockFromJson(const std::string& text) { return FromJson(text); }

}  // namespace ZEM::ExecutionGraph::Testing
