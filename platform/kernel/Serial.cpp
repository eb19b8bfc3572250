// The numbers of the kernel's objects.
#include "platform/kernel/Serial.h"

#include <atomic>

namespace HX::kernel {

uint64_t NextSerial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace HX::kernel
