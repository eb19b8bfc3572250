// The 30 value types of a ZEM::Parameters property.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ZEM {

/// A value type's position in `ValueTypeNames`; `kValueTypeCount` (30) stands for a name that is not a value type.
using ValueTypeIndex = uint32_t;
inline constexpr ValueTypeIndex kValueTypeCount = 30;

/// The value-type names. Positions 0 to 23 are also the wire tags of those types.
inline constexpr std::array<std::string_view, kValueTypeCount> ValueTypeNames = {
    "bool",    "int8",     "uint8",       "int16",           "uint16",   "int32",    "uint32",  "int64",
    "uint64",  "float",    "double",      "string",          "string[]", "bool[]",   "int8[]",  "uint8[]",
    "int16[]", "uint16[]", "int32[]",     "uint32[]",        "int64[]",  "uint64[]", "float[]", "double[]",
    "buffer",  "object",   "objectArray", "objectReference", "buffer[]", "json"};

namespace ValueType {

/// The index of `name`, compared byte for byte; `kValueTypeCount` when it is not a value-type name.
constexpr ValueTypeIndex GetTypeIndex(std::string_view name) {
  for (ValueTypeIndex i = 0; i < kValueTypeCount; ++i) {
    if (ValueTypeNames[i] == name) return i;
  }
  return kValueTypeCount;
}

}  // namespace ValueType
}  // namespace ZEM
