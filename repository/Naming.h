// Names and versions of deployed definitions: the safe-name test for everything joined into a path, and the
// splitting of "name_vN" with versions held to their range. The rule texts are those of definitions/NamingRules.h.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZEM {

/// True for a name that may be joined into a path under a root: not empty, not "." or "..", and without "/", "\"
/// or NUL. Pool, event and callable names reach the file system through it.
ZEM_INTERNAL bool IsSafeName(std::string_view name);

/// The pool naming rule "^[A-Z][A-Za-z0-9]*$" as a whole.
bool IsUpperCamelCase(std::string_view name);

/// A decimal version without sign or leading zero, from 1 to `limit`; none for anything else.
ZEM_INTERNAL std::optional<uint32_t> ParseVersion(std::string_view digits, uint32_t limit = INT32_MAX);

/// A JSON number read as a 32-bit integer, truncated toward zero; none beyond the range and for NaN.
std::optional<int32_t> TruncateToInt32(double number);

/// "^[a-z][A-Za-z0-9]*_v[1-9][0-9]*$" as a whole, the version within the range of a callable's version.
bool IsVersionedName(std::string_view name);

/// A custom implementation's name and version, split from "name_vN" (with `suffix` ".json" for a file name).
struct CustomImplementationKey {
  std::string name;
  uint32_t version = 0;
};
ZEM_INTERNAL std::optional<CustomImplementationKey> ParseCustomImplementationKey(std::string_view text,
                                                                                 std::string_view suffix = {});

/// The key of a custom implementation: its name, "_v" and its version ("library_v1").
std::string MakeImplementationKey(std::string_view name, uint32_t version);

}  // namespace ZEM
