// The JSON streams and binary forms: what a call's JSON arguments and a parameter set's bytes cost.
#include <string>

#include "Bench.h"
#include "HX/BinaryReader.h"
#include "HX/BinaryWriter.h"
#include "HX/JSON.h"

namespace {

// An object of 64 members of mixed kinds, as a call's JSON arguments might be.
JSON::JOStream SampleObject() {
  JSON::JOStream out;
  // Each of the 16 rounds adds four members, an int, a double, a text and an object, which makes
  // 64 at the top level. The two members inside each nested object are not counted.
  for (int i = 0; i < 16; ++i) {
    out.Add("int" + std::to_string(i), 1000 * i - 7);
    out.Add("double" + std::to_string(i), i / 3.0);
    out.Add("text" + std::to_string(i), "value of member " + std::to_string(i));
    JSON::JOStream nested;
    nested.Add("flag", i % 2 == 0);
    nested.Add("list", std::vector<int>{1, 2, 3});
    out.Add("object" + std::to_string(i), nested);
  }
  return out;
}

MORVANE_BENCH("json.parse.64members", "us", [] {
  // The text is made once, before the timing, so only the parsing is measured. Dividing by 1000
  // turns nanoseconds into microseconds.
  const std::string text = SampleObject().ToString();
  return bench::NanosPerIteration(2000,
                                  [&] {
                                    JSON::JIStream in;
                                    bench::DoNotOptimize(in.Parse(text));
                                  }) /
         1000.0;
});

MORVANE_BENCH("json.write.64members", "us", [] {
  // Built outside the loop, so the figure is that of ToString alone; the next case times the
  // building.
  const JSON::JOStream out = SampleObject();
  return bench::NanosPerIteration(2000, [&] { bench::DoNotOptimize(out.ToString()); }) / 1000.0;
});

MORVANE_BENCH("json.build.64members", "us",
              [] { return bench::NanosPerIteration(2000, [] { bench::DoNotOptimize(SampleObject()); }) / 1000.0; });

MORVANE_BENCH("binary.write_read.64strings", "ns", [] {
  return bench::NanosPerIteration(20000, [] {
    // One iteration writes and reads back all 64 strings, so 6400 ns would mean 100 ns for each
    // string's write and read together.
    HX::BinaryWriter writer(2048);
    for (int i = 0; i < 64; ++i) writer.WriteString("a property name");
    const HX::Binary bytes = writer.CreateBinary();
    HX::BinaryReader reader(bytes);
    HX::StringView view;
    for (int i = 0; i < 64; ++i) reader.ReadStringView(view);
    bench::DoNotOptimize(view);
  });
});

}  // namespace
