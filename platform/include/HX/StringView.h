// HX::StringView: a non-owning view of bytes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "VEL/UnicodeString.h"

namespace HX {

/// A pointer and a length into bytes owned elsewhere; the bytes must outlive the view. Compares and orders
/// byte-wise (as unsigned bytes). A view from a C string stops at its NUL; other views may hold NULs.
class StringView {
 public:
  constexpr StringView() = default;
  constexpr StringView(const char* data, size_t size) : data_(data), size_(size) {}
  StringView(const char* text) : data_(text), size_(text ? std::strlen(text) : 0) {}       // NOLINT
  StringView(const std::string& text) : data_(text.data()), size_(text.size()) {}          // NOLINT
  constexpr StringView(std::string_view text) : data_(text.data()), size_(text.size()) {}  // NOLINT
  StringView(const VELUnicodeString& text) : StringView(text.View()) {}                    // NOLINT

  constexpr const char* Data() const { return data_; }
  constexpr size_t Size() const { return size_; }
  constexpr size_t GetSize() const { return size_; }
  constexpr bool IsEmpty() const { return size_ == 0; }
  constexpr bool Empty() const { return size_ == 0; }
  constexpr char operator[](size_t i) const { return data_[i]; }
  constexpr const char* begin() const { return data_; }
  constexpr const char* end() const { return data_ + size_; }

  constexpr std::string_view View() const { return {data_, size_}; }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
  std::string ToString() const { return std::string(data_, size_); }
  VELUnicodeString ToUnicode() const { return VELUnicodeString(data_, size_); }

  constexpr bool StartsWith(std::string_view prefix) const { return View().starts_with(prefix); }
  constexpr bool EndsWith(std::string_view suffix) const { return View().ends_with(suffix); }

  /// Three-way byte order: negative, 0 or positive.
  constexpr int Compare(StringView other) const { return View().compare(other.View()); }
  friend constexpr bool operator==(StringView a, StringView b) { return a.View() == b.View(); }
  friend constexpr std::strong_ordering operator<=>(StringView a, StringView b) { return a.View() <=> b.View(); }

 private:
  const char* data_ = "";
  size_t size_ = 0;
};

}  // namespace HX

template <>
struct std::hash<HX::StringView> {
  size_t operator()(HX::StringView s) const noexcept { return std::hash<std::string_view>()(s.View()); }
};
