#pragma once

#include "HX/Export.h"

namespace HX {
/// The version of this build of Halvex, "major.minor.patch".
HX_API const char* Version();
}  // namespace HX
