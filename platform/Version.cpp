#include "HX/Version.h"

namespace HX {
const char* Version() { return "1.0.0"; }
}  // namespace HX
