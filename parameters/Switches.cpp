/*
 * The function-local statics make the first read thread-safe; later changes to the environment go
 * unnoticed.
 */
#include "parameters/Switches.h"

#include "HX/System.h"

namespace ZEM::Switches {

bool CopiesKeepDefaults() {
  static const bool set = HX::isEnvSet("ZEM_PARAMETERS_DEFAULT_VALUE");
  return set;
}

bool NestedReadsCheckTypes() {
  static const bool set = HX::isEnvSet("ZEM_PARAMETERS_WITH_DEFAULT_VALUES");
  return set;
}

}  // namespace ZEM::Switches
