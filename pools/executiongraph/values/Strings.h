// Conversions between the UTF-8 texts of the graph and the platform's string type.
#pragma once

#include <string>

#include "VEL/UnicodeString.h"

namespace ZEM::ExecutionGraph {

inline VELUnicodeString U(const std::string& text) { return VELUnicodeString(std::string_view(text)); }
inline std::string Utf8(const VELUnicodeString& text) { return text.ToUTF8(); }

}  // namespace ZEM::ExecutionGraph
