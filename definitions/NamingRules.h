// The naming rules of definition files, as pattern texts for messages and as matchers.
#pragma once

#include "ZEM/Export.h"

#include <string>
#include <string_view>

namespace ZEM {

/// "^[A-Z][A-Za-z0-9]*$": pool, event and grammar-3 type names.
ZEM_INTERNAL const std::string& GetUpperCamelCaseRule();
/// "^[a-z][A-Za-z0-9]*$": property labels.
ZEM_INTERNAL const std::string& GetLowerCamelCaseRule();
/// "^[a-z][A-Za-z0-9]*_v[1-9][0-9]*$": function file names.
ZEM_INTERNAL const std::string& GetFunctionFileRule();
/// "^([a-z][a-zA-Z0-9]*)_v([1-9][0-9]*)\.json$": custom implementation file names.
ZEM_INTERNAL const std::string& GetCustomImplementationFileRule();
/// "^([a-z][a-zA-Z0-9]*)_v([1-9][0-9]*)$": custom implementation entries of bundles.
ZEM_INTERNAL const std::string& GetCustomImplementationKeyRule();

/// True when `subject` matches `pattern` as a whole. Patterns are the small regular language of the rules above
/// (anchors, groups, classes, ".", "\" escapes, "*", "+", "?"); matching runs in time linear in the subject and uses
/// no recursion, so a long subject from a peer is harmless.
ZEM_INTERNAL bool RegexMatch(const std::string& pattern, std::string_view subject);

/// True for a value type name: a scalar ("string", "int32", "buffer", ...) or, unless `scalarsOnly`, an array of a
/// scalar other than "buffer".
ZEM_INTERNAL bool IsBasicTypeName(const std::string& name, bool scalarsOnly);

/// True when a name taken from outside may be joined into a path: it holds no "/", "\" or NUL.
ZEM_INTERNAL bool IsSafeFileStem(std::string_view name);
/// True when a relative path stays below its folder: no ".." segment, "\" or NUL, and not absolute.
ZEM_INTERNAL bool IsSafeRelativePath(std::string_view path);

}  // namespace ZEM
