#pragma once

#include "ZEM/Export.h"

namespace ZEM {
/// The version of this build of Morvane, "major.minor.patch".
ZEM_API const char* Version();
}  // namespace ZEM
