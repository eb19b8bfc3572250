#include "ZEM/Version.h"

#include "HX/Version.h"

namespace ZEM {
const char* Version() { return "1.0.0"; }
}  // namespace ZEM
