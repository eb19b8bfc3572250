// The text walk over value blobs, with the depth of nested sets that they have reached.
#pragma once

#include <string>

#include "HX/Binary.h"
#include "HX/Limits.h"
#include "VEL/UnicodeString.h"

namespace ZEM {

class ParametersImpl;
class TypeRegistry;

namespace ValueForms {

/// Nested sets at this depth or deeper (the walked set being 0) are unreadable values: a peer's bytes cannot
/// make a walk recurse without end.
inline constexpr int kMaxDepth = HX::kNestingLimit;

VELUnicodeString ToText(const HX::Binary& blob, const VELUnicodeString& quote, const TypeRegistry& registry, int depth);

}  // namespace ValueForms
}  // namespace ZEM
