// Feeds arbitrary bytes, cut in arbitrary pieces, to the frame reader of the socket transport. It must never read
// past its input, never take a frame over its limit, and stay broken once it said so. A frame it takes, coded
// again, must read back the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/kernel/Wire.h"

using HX::kernel::Frame;
using HX::kernel::FrameKind;
namespace wire = HX::kernel::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = 1 + data[0] % 64;  // the first byte chooses how the rest arrives
  constexpr uint64_t kLimit = 1 << 16;
  wire::Reader reader(kLimit);
  bool broken = false;
  for (size_t at = 1; at < size; at += cut) {
    size_t n = std::min(cut, size - at);
    reader.Put(data + at, n);
    uint8_t kind = 0;
    Frame frame(FrameKind::Open);
    int rc;
    while ((rc = reader.Next(kind, frame)) == 1) {
      if (broken) std::abort();
      std::vector<uint8_t> again;
      if (!wire::Append(again, kind, frame)) std::abort();
      wire::Reader check(kLimit);
      check.Put(again.data(), again.size());
      uint8_t kind2 = 0;
      Frame back(FrameKind::Open);
      if (check.Next(kind2, back) != 1 || kind2 != kind || back.selection != frame.selection ||
          back.exchange != frame.exchange || back.flag != frame.flag || back.text != frame.text ||
          back.payload != frame.payload || !(back.infos == frame.infos)) {
        std::abort();
      }
    }
    if (rc < 0) broken = true;
    if (broken && reader.Next(kind, frame) != -1) std::abort();
  }
  return 0;
}
