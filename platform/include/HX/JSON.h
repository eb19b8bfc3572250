// JSON streams: JSON::JIStream reads, JSON::JOStream writes, JSON::JVisitor walks the members of an object.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HX/Export.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"

namespace JSON {

class JIStream;
class JOStream;
class JVisitor;

namespace details {
struct Value;
struct KeyIndex;
}  // namespace details

/// The kind of a JSON value.
enum class Kind { Absent, Null, Bool, Number, String, Object, Array };

/// A parsed JSON object, or a member object inside one. Copies are cheap and share the document, which a
/// sub-object keeps alive; a stream is never changed after it is parsed, so any number of threads may read one.
///
/// Only an object parses; any other text, input nested deeper than `HX::kNestingLimit`, or malformed UTF-8 is
/// refused and leaves the stream empty. Integers are exact over the 64-bit signed and unsigned ranges; the source
/// text of every number can be read back (`ReadRawObject`). When a key appears twice, the last value wins. Parsing
/// and conversion use no locale.
///
/// Reads by key never fail: an absent member, or one of another kind, reads as empty, false or 0. A number read
/// into a narrower type is clamped to that type's range, a fraction truncated toward zero, NaN gives 0.
class HX_API JIStream {
 public:
  /// The empty object.
  JIStream();
  /// The object written in `out`, read back without loss.
  explicit JIStream(const JOStream& out);
  JIStream(const JIStream&);
  JIStream(JIStream&&) noexcept;
  JIStream& operator=(const JIStream&);
  JIStream& operator=(JIStream&&) noexcept;
  ~JIStream();

  /// Parses `text`, which must be one JSON object. On failure the stream is empty and the result false. The flag is
  /// kept for callers that pass it: every parse is strict.
  bool Parse(std::string_view text, bool strict = true);
  bool Parse(const char* text, bool strict = true) { return Parse(std::string_view(text ? text : ""), strict); }
  bool Parse(const std::string& text, bool strict = true) { return Parse(std::string_view(text), strict); }
  bool Parse(const VELUnicodeString& text, bool strict = true) { return Parse(text.View(), strict); }
  /// Parses the whole file at `path`; false when it cannot be read or is not an object.
  bool ParseFile(HX::StringView path, bool strict = true);

  /// True when the object has no member.
  bool Empty() const;
  /// Number of members.
  size_t Size() const;
  bool Exist(HX::StringView key) const;
  Kind GetKind(HX::StringView key) const;
  /// Member names, in ascending byte order.
  std::vector<std::string> Keys() const;

  std::string ReadString(HX::StringView key) const;
  VELUnicodeString ReadUnicodeString(HX::StringView key) const;
  /// A view into the document, valid while this stream or a copy of it lives.
  HX::StringView ReadStringView(HX::StringView key) const;
  bool ReadBoolean(HX::StringView key) const;
  int8_t ReadInt8(HX::StringView key) const;
  uint8_t ReadUint8(HX::StringView key) const;
  int16_t ReadInt16(HX::StringView key) const;
  uint16_t ReadUint16(HX::StringView key) const;
  int32_t ReadInt32(HX::StringView key) const;
  uint32_t ReadUint32(HX::StringView key) const;
  int64_t ReadInt64(HX::StringView key) const;
  uint64_t ReadUint64(HX::StringView key) const;
  int64_t ReadInteger(HX::StringView key) const { return ReadInt64(key); }
  uint64_t ReadUint(HX::StringView key) const { return ReadUint64(key); }
  float ReadFloat(HX::StringView key) const;
  double ReadDouble(HX::StringView key) const;

  /// Arrays: an element of another kind reads as empty, false or 0 (converted like a member).
  std::vector<std::string> ReadStrings(HX::StringView key) const;
  std::vector<VELUnicodeString> ReadUnicodeStrings(HX::StringView key) const;
  std::vector<bool> ReadBooleans(HX::StringView key) const;
  std::vector<int8_t> ReadInt8s(HX::StringView key) const;
  std::vector<uint8_t> ReadUint8s(HX::StringView key) const;
  std::vector<int16_t> ReadInt16s(HX::StringView key) const;
  std::vector<uint16_t> ReadUint16s(HX::StringView key) const;
  std::vector<int32_t> ReadInt32s(HX::StringView key) const;
  std::vector<uint32_t> ReadUint32s(HX::StringView key) const;
  std::vector<int64_t> ReadInt64s(HX::StringView key) const;
  std::vector<uint64_t> ReadUint64s(HX::StringView key) const;
  std::vector<float> ReadFloats(HX::StringView key) const;
  std::vector<double> ReadDoubles(HX::StringView key) const;

  /// A member object, sharing this document; the empty object when absent or not an object.
  JIStream ReadObject(HX::StringView key) const;
  /// The object elements of a member array; elements of other kinds are left out.
  std::vector<JIStream> ReadObjects(HX::StringView key) const;
  /// The JSON text of a member's value, compact; a number gives its source text exactly. Empty when absent.
  std::string ReadRawObject(HX::StringView key) const;

  /// Visits every member in ascending byte order of the names, by the member's kind, and stops at the first visit
  /// that returns false; when all were accepted, calls `EndOfFile`. True when every call returned true.
  bool Apply(JVisitor& visitor) const;

  /// The object as compact JSON text.
  std::string ToString() const;

 private:
  friend class JOStream;
  JIStream(std::shared_ptr<const details::Value> document, const details::Value* object);

  std::shared_ptr<const details::Value> document_;
  const details::Value* object_;
};

/// Walks the members of an object for `JIStream::Apply`. The stream calls the `HX::StringView`-keyed visits; each
/// of those, unless overridden, calls the `VELUnicodeString`-keyed visit of the same kind, which, unless
/// overridden, returns the flag given to the constructor. Null members and `EndOfFile` are accepted unless
/// overridden. An empty array is delivered as a list of numbers. An array that mixes kinds, or holds arrays or
/// nulls, goes to `VisitMixedArray`, which refuses unless overridden. A visitor may be applied again, also to a
/// nested object from inside one of its own visits. A derived visitor that overrides some `Visit` overloads brings the
/// others into scope with `using JSON::JVisitor::Visit;`.
class HX_API JVisitor {
 public:
  explicit JVisitor(bool acceptByDefault) : accept_(acceptByDefault) {}
  virtual ~JVisitor();

  virtual bool VisitNullValue(const VELUnicodeString& key);
  virtual bool VisitNullValue(const HX::StringView& key);

  virtual bool Visit(const VELUnicodeString& key, const std::vector<double>& numbers);
  virtual bool Visit(const VELUnicodeString& key, const std::vector<JIStream>& objects);
  virtual bool Visit(const VELUnicodeString& key, const std::vector<bool>& bools);
  virtual bool Visit(const VELUnicodeString& key, const std::vector<VELUnicodeString>& strings);
  virtual bool Visit(const VELUnicodeString& key, double number);
  virtual bool Visit(const VELUnicodeString& key, const JIStream& object);
  virtual bool Visit(const VELUnicodeString& key, bool value);
  virtual bool Visit(const VELUnicodeString& key, const VELUnicodeString& text);

  virtual bool Visit(const HX::StringView& key, const std::vector<double>& numbers);
  virtual bool Visit(const HX::StringView& key, const std::vector<JIStream>& objects);
  virtual bool Visit(const HX::StringView& key, const std::vector<bool>& bools);
  virtual bool Visit(const HX::StringView& key, const std::vector<std::string>& strings);
  virtual bool Visit(const HX::StringView& key, double number);
  virtual bool Visit(const HX::StringView& key, const JIStream& object);
  virtual bool Visit(const HX::StringView& key, bool value);
  virtual bool Visit(const HX::StringView& key, const HX::StringView& text);

  /// An array that is not a list of one kind of scalar or of objects; `json` is its compact JSON text.
  virtual bool VisitMixedArray(const HX::StringView& key, const std::string& json);
  /// After the last member, when every visit accepted.
  virtual bool EndOfFile();

 protected:
  bool AcceptByDefault() const { return accept_; }

 private:
  bool accept_;
};

/// A JSON object being written. Members keep their insertion order; adding a key again replaces its value in
/// place. Integers are written exactly, floating-point numbers as the shortest text that reads back to the same
/// value (1.0 is written 1). The text is always valid JSON: a non-finite number is written null and malformed
/// UTF-8 in keys and strings becomes U+FFFD. A value type: copies are deep; one thread at a time.
class HX_API JOStream {
 public:
  JOStream();
  /// The members of `in`, in its ascending key order.
  explicit JOStream(const JIStream& in);
  JOStream(const JOStream&);
  JOStream(JOStream&&) noexcept;
  JOStream& operator=(const JOStream&);
  JOStream& operator=(JOStream&&) noexcept;
  ~JOStream();

  void Add(HX::StringView key, const char* text);
  void Add(HX::StringView key, const std::string& text) { AddString(key, text); }
  void Add(HX::StringView key, std::string_view text) { AddString(key, text); }
  void Add(HX::StringView key, const HX::StringView& text) { AddString(key, text.View()); }
  void Add(HX::StringView key, const VELUnicodeString& text) { AddString(key, text.View()); }
  void Add(HX::StringView key, bool value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) void Add(HX::StringView key, T value) {
    if constexpr (std::is_signed_v<T>) {
      AddInt64(key, static_cast<int64_t>(value));
    } else {
      AddUint64(key, static_cast<uint64_t>(value));
    }
  }
  void Add(HX::StringView key, double value);
  /// Written as the shortest text that reads back to the same float.
  void Add(HX::StringView key, float value);
  void Add(HX::StringView key, const JOStream& object);
  void Add(HX::StringView key, const JIStream& object);
  void Add(HX::StringView key, const std::vector<JOStream>& objects);
  void Add(HX::StringView key, const std::vector<JIStream>& objects);
  void Add(HX::StringView key, const std::vector<std::string>& strings);
  void Add(HX::StringView key, const std::vector<VELUnicodeString>& strings);
  void Add(HX::StringView key, const std::vector<bool>& values);
  template <class T>
  requires std::is_arithmetic_v<T> &&
      (!std::same_as<T, bool>)void Add(HX::StringView key, const std::vector<T>& values) {
    AddNumbers(key, values.data(), values.size());
  }
  void AddNull(HX::StringView key);
  /// Adds `json`, the text of one JSON value of any kind, as the member's value. False, adding nothing, when the
  /// text is not one JSON value.
  bool AddRawString(HX::StringView key, std::string_view json);

  bool Exist(HX::StringView key) const;
  bool Empty() const;
  size_t Size() const;
  /// Removes a member; false when there was none.
  bool Remove(HX::StringView key);

  /// Compact text.
  VELUnicodeString Stringify() const;
  std::string ToString() const;
  /// Indented text (two blanks a level) when `indent`, else compact.
  VELUnicodeString PrettyStringify(bool indent = true) const;
  std::string ToPrettyString() const;

  /// Write the compact or indented text to a file, replacing it; false when it cannot be written.
  bool WriteFile(HX::StringView path) const;
  bool WritePrettyFile(HX::StringView path) const;

 private:
  friend class JIStream;
  void AddString(HX::StringView key, std::string_view text);
  void AddInt64(HX::StringView key, int64_t value);
  void AddUint64(HX::StringView key, uint64_t value);
  void AddNumbers(HX::StringView key, const int8_t* values, size_t count);
  void AddNumbers(HX::StringView key, const uint8_t* values, size_t count);
  void AddNumbers(HX::StringView key, const int16_t* values, size_t count);
  void AddNumbers(HX::StringView key, const uint16_t* values, size_t count);
  void AddNumbers(HX::StringView key, const int32_t* values, size_t count);
  void AddNumbers(HX::StringView key, const uint32_t* values, size_t count);
  void AddNumbers(HX::StringView key, const long* values, size_t count);
  void AddNumbers(HX::StringView key, const unsigned long* values, size_t count);
  void AddNumbers(HX::StringView key, const long long* values, size_t count);
  void AddNumbers(HX::StringView key, const unsigned long long* values, size_t count);
  void AddNumbers(HX::StringView key, const float* values, size_t count);
  void AddNumbers(HX::StringView key, const double* values, size_t count);
  void Set(HX::StringView key, details::Value&& value);
  details::Value* Find(HX::StringView key) const;

  std::unique_ptr<details::Value> root_;
  // Position of each key once the object is large enough for a linear search to cost more than a lookup.
  std::unique_ptr<details::KeyIndex> index_;
};

/// `text` as a JSON string literal, quotes included, escaped as JOStream writes it (broken UTF-8 becomes U+FFFD),
/// for writers that build JSON text piece by piece.
HX_API std::string QuoteString(std::string_view text);

}  // namespace JSON
