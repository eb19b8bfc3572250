// One table of the value types that graphs read and write by name: scalars, strings, buffers and their arrays.
// `ValueOps<T>` reads and writes a value of C++ type T; the Visit functions map a value-type name to its T.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "HX/Binary.h"
#include "ZEM/Parameters.h"

namespace ZEM::ExecutionGraph {

template <typename T>
struct TypeTag {
  using type = T;
};

template <typename T>
struct ValueOps;

#define ZEM_EG_VALUE_OPS(T, Name, TypeName)                                                         \
  template <>                                                                                       \
  struct ValueOps<T> {                                                                              \
    static constexpr std::string_view kName = TypeName;                                             \
    static constexpr std::string_view kArrayName = TypeName "[]";                                   \
    static long Read(const Parameters& p, const char* key, T& v) { return p.Read##Name(key, v); }   \
    static long Write(Parameters& p, const char* key, const T& v) { return p.Write##Name(key, v); } \
    static long ReadArray(const Parameters& p, const char* key, std::vector<T>& v) {                \
      return p.Read##Name##Array(key, v);                                                           \
    }                                                                                               \
    static long WriteArray(Parameters& p, const char* key, const std::vector<T>& v) {               \
      return p.Write##Name##Array(key, v);                                                          \
    }                                                                                               \
  };

ZEM_EG_VALUE_OPS(bool, Bool, "bool")
ZEM_EG_VALUE_OPS(int8_t, Int8, "int8")
ZEM_EG_VALUE_OPS(uint8_t, Uint8, "uint8")
ZEM_EG_VALUE_OPS(int16_t, Int16, "int16")
ZEM_EG_VALUE_OPS(uint16_t, Uint16, "uint16")
ZEM_EG_VALUE_OPS(int32_t, Int32, "int32")
ZEM_EG_VALUE_OPS(uint32_t, Uint32, "uint32")
ZEM_EG_VALUE_OPS(int64_t, Int64, "int64")
ZEM_EG_VALUE_OPS(uint64_t, Uint64, "uint64")
ZEM_EG_VALUE_OPS(float, Float, "float")
ZEM_EG_VALUE_OPS(double, Double, "double")
ZEM_EG_VALUE_OPS(std::string, String, "string")
ZEM_EG_VALUE_OPS(HX::Binary, Buffer, "buffer")

#undef ZEM_EG_VALUE_OPS

/// Calls `f(TypeTag<T>{})` for the numeric type named `name`; false when the name is none of the ten.
template <typename F>
bool VisitNumericType(std::string_view name, F&& f) {
  if (name == "int8") return f(TypeTag<int8_t>{}), true;
  if (name == "uint8") return f(TypeTag<uint8_t>{}), true;
  if (name == "int16") return f(TypeTag<int16_t>{}), true;
  if (name == "uint16") return f(TypeTag<uint16_t>{}), true;
  if (name == "int32") return f(TypeTag<int32_t>{}), true;
  if (name == "uint32") return f(TypeTag<uint32_t>{}), true;
  if (name == "int64") return f(TypeTag<int64_t>{}), true;
  if (name == "uint64") return f(TypeTag<uint64_t>{}), true;
  if (name == "float") return f(TypeTag<float>{}), true;
  if (name == "double") return f(TypeTag<double>{}), true;
  return false;
}

/// The numeric types, bool and string (the scalar types of local data values).
template <typename F>
bool VisitScalarType(std::string_view name, F&& f) {
  if (name == "bool") return f(TypeTag<bool>{}), true;
  if (name == "string") return f(TypeTag<std::string>{}), true;
  return VisitNumericType(name, f);
}

/// The element type of a typed array named `name` ("int32[]", "string[]", "buffer[]", ...).
template <typename F>
bool VisitArrayElementType(std::string_view name, F&& f) {
  if (name.size() < 3 || name.substr(name.size() - 2) != "[]") return false;
  const auto element = name.substr(0, name.size() - 2);
  if (element == "buffer") return f(TypeTag<HX::Binary>{}), true;
  return VisitScalarType(element, f);
}

/// The usual numeric conversion, made total: a floating value outside the target's range saturates, NaN gives 0.
template <typename To, typename From>
To ConvertNumber(From value) {
  if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
    if (value != value) return 0;
    if (value <= static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (value >= static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
  } else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>) {
    // Beyond the float range the nearest value is an infinity.
    if (value > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
  } else {
    // Integers convert modulo 2^N (two's complement), integers to floating to the nearest value.
    return static_cast<To>(value);
  }
}

}  // namespace ZEM::ExecutionGraph
