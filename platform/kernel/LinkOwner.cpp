// What a node's pieces ask of it that needs no core: its errors published.
#include "platform/kernel/LinkOwner.h"

#include <cstdio>

namespace HX::kernel {

void PublishKernelError(const std::shared_ptr<LinkOwner>& owner, const std::string& text) {
  if (owner && owner->Context()) {
    owner->Context()->PublishError("Halvex", text);
  } else {
    std::fprintf(stderr, "[Halvex] %s\n", text.c_str());
  }
}

}  // namespace HX::kernel
