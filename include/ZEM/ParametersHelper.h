// ZEM::ParametersHelper: comparing parameter sets.
#pragma once

#include <vector>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"

namespace ZEM {

class Parameters;

namespace ParametersHelper {

/// Compares two sets property by property, descending into nested sets, and appends one readable line per
/// difference to `differences`, each starting with `prefix` and naming the property by its path of quoted names:
///
///     "count" value differs between "1" and "2"
///     "outer"."inner" property does not exist in both parameters
///
/// Values compare by their text, so 1 as int32 and 1 as int64 differ in type only. A property that `second` holds
/// only as a declared default counts as present. Returns true when `differences` holds any line, lines given in
/// included.
ZEM_API bool FindDifferences(const VELUnicodeString& prefix, const Parameters& first, const Parameters& second,
                             std::vector<VELUnicodeString>& differences);

}  // namespace ParametersHelper
}  // namespace ZEM
