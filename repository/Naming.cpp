#include "repository/Naming.h"

#include <algorithm>

#include "definitions/NamingRules.h"

namespace ZEM {
namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsLower(c) || IsUpper(c) || IsDigit(c); }
bool AllAlnum(std::string_view text) { return std::all_of(text.begin(), text.end(), IsAlnum); }

// Splits "name_vN" at its last "_v" when the name part is lower camel case and N a valid version.
std::optional<CustomImplementationKey> SplitVersioned(std::string_view text, uint32_t limit) {
  const size_t mark = text.rfind("_v");
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view name = text.substr(0, mark);
  if (!IsLower(name.front()) || !AllAlnum(name)) return std::nullopt;
  const std::optional<uint32_t> version = ParseVersion(text.substr(mark + 2), limit);
  if (!version) return std::nullopt;
  return CustomImplementationKey{std::string(name), *version};
}

}  // namespace

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsUpperCamelCase(std::string_view name) { return RegexMatch(GetUpperCamelCaseRule(), name); }

std::optional<uint32_t> ParseVersion(std::string_view digits, uint32_t limit) {
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<int32_t> TruncateToInt32(double number) {
  if (!(number > -2147483649.0 && number < 2147483648.0)) return std::nullopt;
  return static_cast<int32_t>(number);
}

bool IsVersionedName(std::string_view name) { return SplitVersioned(name, INT32_MAX).has_value(); }

std::optional<CustomImplementationKey> ParseCustomImplementationKey(std::string_view text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return std::nullopt;
  return SplitVersioned(text.substr(0, text.size() - suffix.size()), UINT32_MAX);
}

std::string MakeImplementationKey(std::string_view name, uint32_t version) {
  std::string key(name);
  key += "_v";
  key += std::to_string(version);
  return key;
}

}  // namespace ZEM
