// The JSON input stream's typed readers, chosen by the C type of the value-type list.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "HX/JSON.h"

namespace ZEM::JSONReaders {

/// The member `key` read with the stream's reader of T (numbers clamped and truncated as the stream does).
template <class T>
T Read(const JSON::JIStream& json, HX::StringView key) {
  if constexpr (std::is_same_v<T, bool>) return json.ReadBoolean(key);
  if constexpr (std::is_same_v<T, int8_t>) return json.ReadInt8(key);
  if constexpr (std::is_same_v<T, uint8_t>) return json.ReadUint8(key);
  if constexpr (std::is_same_v<T, int16_t>) return json.ReadInt16(key);
  if constexpr (std::is_same_v<T, uint16_t>) return json.ReadUint16(key);
  if constexpr (std::is_same_v<T, int32_t>) return json.ReadInt32(key);
  if constexpr (std::is_same_v<T, uint32_t>) return json.ReadUint32(key);
  if constexpr (std::is_same_v<T, int64_t>) return json.ReadInt64(key);
  if constexpr (std::is_same_v<T, uint64_t>) return json.ReadUint64(key);
  if constexpr (std::is_same_v<T, float>) return json.ReadFloat(key);
  if constexpr (std::is_same_v<T, double>) return json.ReadDouble(key);
}

/// The member `key` read as an array of T.
template <class T>
std::vector<T> ReadArray(const JSON::JIStream& json, HX::StringView key) {
  if constexpr (std::is_same_v<T, bool>) return json.ReadBooleans(key);
  if constexpr (std::is_same_v<T, int8_t>) return json.ReadInt8s(key);
  if constexpr (std::is_same_v<T, uint8_t>) return json.ReadUint8s(key);
  if constexpr (std::is_same_v<T, int16_t>) return json.ReadInt16s(key);
  if constexpr (std::is_same_v<T, uint16_t>) return json.ReadUint16s(key);
  if constexpr (std::is_same_v<T, int32_t>) return json.ReadInt32s(key);
  if constexpr (std::is_same_v<T, uint32_t>) return json.ReadUint32s(key);
  if constexpr (std::is_same_v<T, int64_t>) return json.ReadInt64s(key);
  if constexpr (std::is_same_v<T, uint64_t>) return json.ReadUint64s(key);
  if constexpr (std::is_same_v<T, float>) return json.ReadFloats(key);
  if constexpr (std::is_same_v<T, double>) return json.ReadDoubles(key);
}

}  // namespace ZEM::JSONReaders
