#include "pools/executiongraph/values/JsonValue.h"

#include "HX/JSON.h"
#include "pools/executiongraph/values/ValueTypes.h"

namespace ZEM::ExecutionGraph {

namespace {

template <typename T>
T ReadJson(const JSON::JIStream& json, const char* key) {
  if constexpr (std::is_same_v<T, bool>)
    return json.ReadBoolean(key);
  else if constexpr (std::is_same_v<T, std::string>)
    return json.ReadString(key);
  else if constexpr (std::is_same_v<T, int8_t>)
    return json.ReadInt8(key);
  else if constexpr (std::is_same_v<T, uint8_t>)
    return json.ReadUint8(key);
  else if constexpr (std::is_same_v<T, int16_t>)
    return json.ReadInt16(key);
  else if constexpr (std::is_same_v<T, uint16_t>)
    return json.ReadUint16(key);
  else if constexpr (std::is_same_v<T, int32_t>)
    return json.ReadInt32(key);
  else if constexpr (std::is_same_v<T, uint32_t>)
    return json.ReadUint32(key);
  else if constexpr (std::is_same_v<T, int64_t>)
    return json.ReadInt64(key);
  else if constexpr (std::is_same_v<T, uint64_t>)
    return json.ReadUint64(key);
  else if constexpr (std::is_same_v<T, float>)
    return json.ReadFloat(key);
  else
    return json.ReadDouble(key);
}

template <typename T>
std::vector<T> ReadJsonArray(const JSON::JIStream& json, const char* key) {
  if constexpr (std::is_same_v<T, bool>)
    return json.ReadBooleans(key);
  else if constexpr (std::is_same_v<T, std::string>)
    return json.ReadStrings(key);
  else if constexpr (std::is_same_v<T, int8_t>)
    return json.ReadInt8s(key);
  else if constexpr (std::is_same_v<T, uint8_t>)
    return json.ReadUint8s(key);
  else if constexpr (std::is_same_v<T, int16_t>)
    return json.ReadInt16s(key);
  else if constexpr (std::is_same_v<T, uint16_t>)
    return json.ReadUint16s(key);
  else if constexpr (std::is_same_v<T, int32_t>)
    return json.ReadInt32s(key);
  else if constexpr (std::is_same_v<T, uint32_t>)
    return json.ReadUint32s(key);
  else if constexpr (std::is_same_v<T, int64_t>)
    return json.ReadInt64s(key);
  else if constexpr (std::is_same_v<T, uint64_t>)
    return json.ReadUint64s(key);
  else if constexpr (std::is_same_v<T, float>)
    return json.ReadFloats(key);
  else
    return json.ReadDoubles(key);
}

}  // namespace

bool WriteTypedJsonValue(const std::string& text, const std::string& property, Parameters& target) {
  JSON::JIStream json;
  if (!json.Parse(text)) return false;
  std::string type = json.ReadString("type");
  if (type.empty()) type = json.ReadString("basic");
  if (type.empty() && json.Exist("basicArray")) type = json.ReadString("basicArray") + "[]";
  if (type.empty()) return false;
  long result = E_FAIL;
  const char* key = property.c_str();
  VisitScalarType(type,
                  [&](auto tag) {
                    using T = typename decltype(tag)::type;
                    result = ValueOps<T>::Write(target, key, ReadJson<T>(json, "value"));
                  }) ||
      VisitArrayElementType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, HX::Binary>)
          result = ValueOps<T>::WriteArray(target, key, ReadJsonArray<T>(json, "value"));
      });
  return result >= 0;
}

}  // namespace ZEM::ExecutionGraph
