// The document model behind the JSON streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HX/JSON.h"

namespace JSON::details {

struct Member;

/// One JSON value. Objects read by a JIStream hold their members sorted by name in byte order, without
/// duplicates; objects of a JOStream hold them in insertion order.
struct Value {
  enum class Number : uint8_t { Float, Int, Uint };

  Kind kind = Kind::Null;
  bool boolean = false;
  Number number = Number::Float;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string text;  // a string's bytes; a number's source text when it has one
  std::vector<Value> elements;
  std::vector<Member> members;

  static Value Object();
};

struct Member {
  std::string key;
  Value value;
};

inline Value Value::Object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

/// Values of each kind. A number keeps its double beside its exact integer; a non-finite double gives null.
Value MakeBool(bool b);
Value MakeInt(int64_t n);
Value MakeUint(uint64_t n);
Value MakeDouble(double d);
Value MakeString(std::string_view text);
Value MakeArray();

/// Parses one JSON value of any kind, refusing nesting deeper than the shared limit. Objects come out sorted, the
/// last of duplicate keys kept.
bool ParseValue(std::string_view text, Value& out);
/// The member named `key` of a sorted object, or null.
const Value* FindSorted(const Value& object, std::string_view key);
/// A copy whose objects are sorted at every level.
Value SortedCopy(const Value& value);
/// Appends the JSON text of `value`; `indent` 0 is compact. Invalid UTF-8 becomes U+FFFD and non-finite numbers null.
void Write(const Value& value, std::string& out, int indent, int level = 0);

}  // namespace JSON::details
