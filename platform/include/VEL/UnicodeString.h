// VELUnicodeString: the text type of the exported interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "HX/Export.h"

/// One character of a `VELUnicodeString`: a Unicode code point.
using VELUnicodeChar = char32_t;

/// A text held as UTF-8 bytes, exactly as given: NUL bytes and malformed sequences are kept, so every
/// `BuildFromUTF8` / `ConvertToUTF8` round trip is exact. A character is a code point; a byte that does not begin a
/// well-formed sequence counts as one character. Comparison and order are byte-wise. A value type: copies are
/// independent; one object must not be written by two threads at once.
class HX_API VELUnicodeString {
 public:
  VELUnicodeString() = default;
  /// From a NUL-terminated UTF-8 text; null gives the empty string.
  VELUnicodeString(const char* text);  // NOLINT(google-explicit-constructor): texts are passed as literals
  VELUnicodeString(const char* bytes, size_t length);
  explicit VELUnicodeString(std::string_view bytes);
  explicit VELUnicodeString(std::string&& bytes) noexcept;

  /// Replaces the text by `length` bytes of UTF-8. Returns S_OK; E_POINTER when bytes is null and length is not 0.
  long BuildFromUTF8(const char* bytes, size_t length);

  /// Copies the UTF-8 bytes into `buffer`. With a null buffer, only sets `length` to the byte count. Otherwise
  /// `length` is the buffer's capacity on entry: when the bytes fit they are copied, followed by a NUL when there is
  /// room for it, `length` becomes the byte count and the result is S_OK; when they do not fit nothing is copied,
  /// `length` becomes the byte count needed and the result is E_INVALIDARG.
  long ConvertToUTF8(char* buffer, size_t& length) const;
  long ConvertToUTF8(char* buffer, unsigned int& length) const;

  /// The UTF-8 bytes.
  const std::string& ToUTF8() const { return bytes_; }
  std::string_view View() const { return bytes_; }
  /// NUL-terminated bytes; a text holding NULs is cut at the first one by C functions.
  const char* c_str() const { return bytes_.c_str(); }

  bool IsEmpty() const { return bytes_.empty(); }
  /// Number of code points (a malformed byte counts as one).
  int GetLengthInChar() const;
  /// Number of UTF-8 bytes.
  int GetLengthInByte() const { return static_cast<int>(bytes_.size()); }
  /// The code point at character index `index`, or 0 beyond the end; a malformed byte reads as U+FFFD.
  VELUnicodeChar GetChar(int index) const;

  /// Three-way byte order: negative, 0 or positive.
  int SortCompare(const VELUnicodeString& other) const;
  bool operator==(const VELUnicodeString& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const VELUnicodeString& other) const { return bytes_ != other.bytes_; }
  bool operator==(const char* other) const;
  bool operator!=(const char* other) const { return !(*this == other); }
  bool operator<(const VELUnicodeString& other) const { return SortCompare(other) < 0; }

  VELUnicodeString& operator+=(const VELUnicodeString& other);
  VELUnicodeString& operator+=(const char* other);
  VELUnicodeString& operator+=(VELUnicodeChar c);
  VELUnicodeString& Append(const VELUnicodeString& other) { return *this += other; }
  VELUnicodeString& Append(const char* other) { return *this += other; }
  VELUnicodeString& Append(const char* bytes, size_t length);

  /// Replaces every occurrence of `what`, scanning left to right; inserted text is not scanned again. Returns the
  /// number of replacements; an empty `what` replaces nothing.
  int ReplaceAll(const VELUnicodeString& what, const VELUnicodeString& with);
  /// Byte offset of the first occurrence of `what` at or after byte offset `from`, or -1.
  int SearchSubString(const VELUnicodeString& what, int from = 0) const;
  /// The text with ASCII letters in upper case; other characters unchanged (no locale).
  VELUnicodeString ToUpper() const;
  /// The text with ASCII letters in lower case; other characters unchanged (no locale).
  VELUnicodeString ToLower() const;
  /// A hash of the bytes, stable within one process.
  size_t ComputeHashKey() const;

 private:
  std::string bytes_;
};

HX_API VELUnicodeString operator+(const VELUnicodeString& a, const VELUnicodeString& b);
HX_API VELUnicodeString operator+(const VELUnicodeString& a, const char* b);
HX_API VELUnicodeString operator+(const char* a, const VELUnicodeString& b);
inline bool operator==(const char* a, const VELUnicodeString& b) { return b == a; }
inline bool operator!=(const char* a, const VELUnicodeString& b) { return b != a; }

template <>
struct std::hash<VELUnicodeString> {
  size_t operator()(const VELUnicodeString& s) const noexcept { return s.ComputeHashKey(); }
};
