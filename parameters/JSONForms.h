// The plain and typed JSON forms of a parameter set, written straight to text.
#pragma once

#include <string>
#include <string_view>

#include "HX/Binary.h"

namespace ZEM {

class ParametersImpl;

namespace JSONForms {

enum class Form { Plain, Typed };

/// Appends the JSON object of `set` in `form` to `out`, compact and exactly as the JSON output stream would write
/// the same members, without building a document: the text is the only copy of the values. `openLevels` counts the
/// objects and arrays of `out` that enclose it. False, with `out` cut back to its size on entry, when the text
/// would nest objects and arrays deeper than a JSON reader accepts (`HX::kNestingLimit` levels).
bool AppendSet(const ParametersImpl& set, Form form, int openLevels, std::string& out);

/// Appends "[", the base64 text of each element of a buffer array with `separator` between them, and "]"; false
/// when the blob is not a readable buffer array (`text` then holds a part).
bool AppendBuffers(const HX::Binary& blob, std::string_view separator, std::string& text);

}  // namespace JSONForms
}  // namespace ZEM
