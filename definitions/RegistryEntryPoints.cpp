// The readers' entry points that take the public registry handle. The readers themselves resolve names through
// the registry's lookup, so that they sit below the registry that loads types by calling them.
#include "ZEM/Types.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/TypesImpl.h"

namespace ZEM {

std::unique_ptr<PropertyDefinition> PropertyDefinition::FromParameters(const Types& types, ErrorCollector& errors,
                                                                       const Parameters& form, bool checkLabels,
                                                                       int depth) {
  return FromParameters(types.GetImpl(), errors, form, checkLabels, depth);
}

}  // namespace ZEM
