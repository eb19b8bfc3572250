// Limits shared by every reader of nested data.
#pragma once

namespace HX {
/// The deepest nesting accepted anywhere: JSON objects and arrays, nested parameter sets, nested definitions.
/// A reader refuses input nested deeper than this, so no input can exhaust the stack.
inline constexpr int kNestingLimit = 256;
}  // namespace HX
