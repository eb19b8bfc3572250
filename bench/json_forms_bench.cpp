// The JSON forms of a large array, as a peer may send one: the most heap that each form holds while it writes,
// per byte of the array, and the size of its text for comparison.
#include <string>
#include <vector>

#include "AllocationPeak.h"
#include "Bench.h"
#include "tests/parameters/TestRegistry.h"

namespace {

using ZEM::Parameters;

constexpr size_t kElements = 16u << 20;  // a 16 MiB int8[]

const Parameters& LargeArraySet() {
  static ZEM::testing::TestRegistry registry;
  static const Parameters set = [] {
    std::vector<int8_t> values(kElements);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int8_t>(i * 2654435761u >> 13);
    Parameters filled = registry.NewSet();
    filled.WriteInt8Array("values", values);
    return filled;
  }();
  return set;
}

template <typename Form>
double PeakPerInputByte(Form&& form) {
  const Parameters& set = LargeArraySet();
  VELUnicodeString text;
  const int64_t peak = bench::PeakBytesOf([&] { form(set, text); });
  bench::DoNotOptimize(text);
  return static_cast<double>(peak) / static_cast<double>(kElements);
}

MORVANE_BENCH("json.int8array.text", "bytes/input byte", [] {
  VELUnicodeString text;
  LargeArraySet().Stringify(text);
  return static_cast<double>(text.View().size()) / static_cast<double>(kElements);
});
MORVANE_BENCH("json.int8array.stringify.peak", "bytes/input byte", [] {
  return PeakPerInputByte([](const Parameters& set, VELUnicodeString& text) { set.Stringify(text); });
});
MORVANE_BENCH("json.int8array.typed.peak", "bytes/input byte", [] {
  return PeakPerInputByte([](const Parameters& set, VELUnicodeString& text) { set.ToJSONWithType(text); });
});
MORVANE_BENCH("json.int8array.export.peak", "bytes/input byte", [] {
  return PeakPerInputByte([](const Parameters& set, VELUnicodeString& text) { text = set.ExportToString(); });
});

}  // namespace
