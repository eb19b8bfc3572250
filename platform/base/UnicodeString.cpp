#include <cstring>
#include <string_view>

#include "HX/Result.h"
#include "VEL/UnicodeString.h"
#include "platform/base/Utf8.h"

VELUnicodeString::VELUnicodeString(const char* text) : bytes_(text ? text : "") {}

VELUnicodeString::VELUnicodeString(const char* bytes, size_t length) : bytes_(bytes ? bytes : "", bytes ? length : 0) {}

VELUnicodeString::VELUnicodeString(std::string_view bytes) : bytes_(bytes) {}

VELUnicodeString::VELUnicodeString(std::string&& bytes) noexcept : bytes_(std::move(bytes)) {}

long VELUnicodeString::BuildFromUTF8(const char* bytes, size_t length) {
  if (length == 0) {
    bytes_.clear();
    return S_OK;
  }
  if (bytes == nullptr) return E_POINTER;
  bytes_.assign(bytes, length);
  return S_OK;
}

long VELUnicodeString::ConvertToUTF8(char* buffer, size_t& length) const {
  if (buffer == nullptr) {
    length = bytes_.size();
    return S_OK;
  }
  const size_t capacity = length;
  length = bytes_.size();
  if (capacity < bytes_.size()) return E_INVALIDARG;
  std::memcpy(buffer, bytes_.data(), bytes_.size());
  if (capacity > bytes_.size()) buffer[bytes_.size()] = '\0';
  return S_OK;
}

long VELUnicodeString::ConvertToUTF8(char* buffer, unsigned int& length) const {
  size_t wide = length;
  const long rc = ConvertToUTF8(buffer, wide);
  length = static_cast<unsigned int>(wide);
  return rc;
}

int VELUnicodeString::GetLengthInChar() const {
  int count = 0;
  for (size_t i = 0; i < bytes_.size(); i += hx::Utf8SequenceLength(bytes_, i)) ++count;
  return count;
}

VELUnicodeChar VELUnicodeString::GetChar(int index) const {
  if (index < 0) return 0;
  size_t i = 0;
  for (int n = 0; i < bytes_.size() && n < index; ++n) i += hx::Utf8SequenceLength(bytes_, i);
  if (i >= bytes_.size()) return 0;
  return hx::Utf8Decode(bytes_, i);
}

int VELUnicodeString::SortCompare(const VELUnicodeString& other) const {
  const int c = bytes_.compare(other.bytes_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool VELUnicodeString::operator==(const char* other) const { return bytes_ == std::string_view(other ? other : ""); }

VELUnicodeString& VELUnicodeString::operator+=(const VELUnicodeString& other) {
  bytes_ += other.bytes_;
  return *this;
}

VELUnicodeString& VELUnicodeString::operator+=(const char* other) {
  if (other) bytes_ += other;
  return *this;
}

VELUnicodeString& VELUnicodeString::operator+=(VELUnicodeChar c) {
  hx::Utf8Append(bytes_, c);
  return *this;
}

VELUnicodeString& VELUnicodeString::Append(const char* bytes, size_t length) {
  if (bytes) bytes_.append(bytes, length);
  return *this;
}

int VELUnicodeString::ReplaceAll(const VELUnicodeString& what, const VELUnicodeString& with) {
  if (what.bytes_.empty()) return 0;
  std::string result;
  int count = 0;
  size_t from = 0;
  for (size_t at; (at = bytes_.find(what.bytes_, from)) != std::string::npos; from = at + what.bytes_.size()) {
    result.append(bytes_, from, at - from);
    result += with.bytes_;
    ++count;
  }
  if (count == 0) return 0;
  result.append(bytes_, from, std::string::npos);
  bytes_ = std::move(result);
  return count;
}

int VELUnicodeString::SearchSubString(const VELUnicodeString& what, int from) const {
  if (from < 0) from = 0;
  const size_t at = bytes_.find(what.bytes_, static_cast<size_t>(from));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

VELUnicodeString VELUnicodeString::ToUpper() const {
  std::string copy = bytes_;
  for (char& c : copy)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return VELUnicodeString(std::move(copy));
}

VELUnicodeString VELUnicodeString::ToLower() const {
  std::string copy = bytes_;
  for (char& c : copy)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return VELUnicodeString(std::move(copy));
}

size_t VELUnicodeString::ComputeHashKey() const { return std::hash<std::string>()(bytes_); }

VELUnicodeString operator+(const VELUnicodeString& a, const VELUnicodeString& b) {
  VELUnicodeString r(a);
  return r += b;
}

VELUnicodeString operator+(const VELUnicodeString& a, const char* b) {
  VELUnicodeString r(a);
  return r += b;
}

VELUnicodeString operator+(const char* a, const VELUnicodeString& b) {
  VELUnicodeString r(a);
  return r += b;
}
