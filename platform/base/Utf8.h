// UTF-8 helpers shared by the text type and the JSON writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hx {

/// Length of the well-formed sequence at `i` (1 to 4), or 1 when the byte there does not begin one. Overlong forms,
/// surrogates and values above U+10FFFF are not well-formed.
size_t Utf8SequenceLength(std::string_view s, size_t i);
/// The code point at `i`; U+FFFD when no well-formed sequence starts there.
char32_t Utf8Decode(std::string_view s, size_t i);
/// Appends the encoding of `c` (U+FFFD for a surrogate or a value above U+10FFFF).
void Utf8Append(std::string& out, char32_t c);
/// True when every byte belongs to a well-formed sequence.
bool Utf8IsValid(std::string_view s);

}  // namespace hx
