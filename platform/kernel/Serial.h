// The numbers of the kernel's objects.
#pragma once

#include <cstdint>

namespace HX::kernel {

/// A process-wide serial for selections, links and exchanges: never 0, never reused.
uint64_t NextSerial();

}  // namespace HX::kernel
