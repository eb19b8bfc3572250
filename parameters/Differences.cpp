// Comparing two parameter sets property by property.
#include "ZEM/ParametersHelper.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueForms.h"
#include "parameters/ValueType.h"

namespace ZEM::ParametersHelper {
namespace {

const VELUnicodeString kQuote("\"");
// Held in the same string type as the rendered values, so that CompareValues can recognise an
// unreadable value by comparing texts.
const VELUnicodeString kErrorText(ValueType::kErrorText);

VELUnicodeString Quoted(std::string_view text) { return kQuote + VELUnicodeString(text) + kQuote; }
VELUnicodeString Quoted(const VELUnicodeString& text) { return kQuote + text + kQuote; }

bool Compare(const VELUnicodeString& prefix, const Parameters& first, const Parameters& second,
             std::vector<VELUnicodeString>& differences, int depth);

/// Values compare by their text; values that cannot be read all render as the error text, so for them the bytes
/// decide.
void CompareValues(const VELUnicodeString& line, const HX::Binary& a, const HX::Binary& b, const TypeRegistry& registry,
                   std::vector<VELUnicodeString>& differences, int depth) {
  VELUnicodeString first = ValueForms::ToText(a, kQuote, registry, depth);
  VELUnicodeString second = ValueForms::ToText(b, kQuote, registry, depth);
  // Two unreadable values with different bytes are reported too, and that message then shows the
  // error text on both sides.
  bool differ = first != second || (first == kErrorText && a != b);
  if (differ) differences.push_back(line + " value differs between " + Quoted(first) + " and " + Quoted(second));
}

// Works in two passes: the first walks the left set and compares, the second adds the names found
// on the right alone. Messages are appended to `differences`, and the result tells whether that
// list holds anything at all, entries from before the call included.
bool Compare(const VELUnicodeString& prefix, const Parameters& first, const Parameters& second,
             std::vector<VELUnicodeString>& differences, int depth) {
  const ParametersImpl& left = ParametersImpl::Of(first);
  const ParametersImpl& right = ParametersImpl::Of(second);
  for (const auto& [name, blob] : left.Properties()) {
    VELUnicodeString line = prefix + Quoted(name);
    std::string rightType;
    if (!right.Exists(name, rightType)) {
      differences.push_back(line + " property does not exist in both parameters");
      continue;
    }
    std::string leftType = ValueType::GetTypeName(blob);
    // A type difference does not end the comparison: the values are still compared below, so one
    // property can add two messages.
    if (leftType != rightType) {
      differences.push_back(line + " type differs between " + Quoted(leftType) + " and " + Quoted(rightType));
    }
    auto own = right.FindProperty(name);
    if (own == right.PropertiesEnd()) continue;  // only a declared default: nothing more to compare
    if (ValueType::IsObject(blob) && ValueType::IsObject(own->second)) {
      Parameters a = first.CreateEmptyParameters();
      Parameters b = second.CreateEmptyParameters();
      // Reading as "Parameters" accepts any stored type. At the depth limit, or when either side
      // does not read, the two blobs are compared as text instead.
      if (depth + 1 < ValueForms::kMaxDepth && SUCCEEDED(left.ReadParameters(name, "Parameters", a)) &&
          SUCCEEDED(right.ReadParameters(name, "Parameters", b))) {
        // The path grows with each level: with an empty prefix, "inner" within "outer" is reported
        // as "outer"."inner". The result can be ignored, since the messages land in the same list.
        Compare(line + ".", a, b, differences, depth + 1);
        continue;
      }
    }
    CompareValues(line, blob, own->second, left.GetRegistry(), differences, depth);
  }
  for (const auto& [name, blob] : right.Properties()) {
    if (!left.HasOwnZEMProperty(name)) {
      differences.push_back(prefix + Quoted(name) + " property does not exist in both parameters");
    }
  }
  return !differences.empty();
}

}  // namespace

bool FindDifferences(const VELUnicodeString& prefix, const Parameters& first, const Parameters& second,
                     std::vector<VELUnicodeString>& differences) {
  return Compare(prefix, first, second, differences, 0);
}

}  // namespace ZEM::ParametersHelper
