// The check that every input, answer and event of a call goes through: a set against its declared definition.
#include <cstdio>
#include <memory>
#include <string>

#include "Bench.h"
#include "HX/Context.h"
#include "HX/JSON.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/CommandSignatureDefinition.h"
#include "definitions/ParametersDefinition.h"

namespace {

// Pairs an eight-property definition with a parameter set that satisfies it, so that the timed
// case runs the check alone. Parsing the JSON and filling the set happen once, in the constructor.
struct Fixture {
  Fixture() : types(context, VELUnicodeString(std::string(MORVANE_SOURCE_DIR) + "/resources")), set(types) {
    JSON::JIStream json;
    json.Parse(R"({"in": {"parameters": [
      {"label": "name", "basic": "string", "charLimit": 64}, {"label": "count", "basic": "int32"},
      {"label": "ratio", "basic": "double"}, {"label": "flags", "basicArray": "bool"},
      {"label": "color", "basic": "string", "enum": ["red", "green", "blue"]},
      {"label": "data", "basic": "buffer", "byteLimit": 1024},
      {"label": "tags", "basicArray": "string", "optional": {"isOptional": true}},
      {"label": "inner", "parameters": [{"label": "x", "basic": "int32"}, {"label": "y", "basic": "int32"}]}]}})");
    ZEM::ErrorCollector errors;
    signature = ZEM::CommandSignatureDefinition::CreateFromJSON(errors, types, json.ReadObject("in"), {});
    // Seven of the eight properties are written. "tags" is left out, which its isOptional flag
    // permits, so the check also meets an absent property.
    set.WriteString("name", "a parameter set");
    set.WriteInt32("count", 7);
    set.WriteDouble("ratio", 0.5);
    set.WriteBoolArray("flags", std::vector<bool>{true, false});
    set.WriteString("color", "green");
    set.WriteBuffer("data", "0123456789", 10);
    ZEM::Parameters inner(types);
    inner.WriteInt32("x", 1);
    inner.WriteInt32("y", 2);
    set.WriteParameters("inner", inner);
    // The figure is that of a successful check: a refused one would measure the texts instead.
    ZEM::ErrorCollector check;
    if (!signature || FAILED(signature->CheckParameters(check, set)))
      std::fprintf(stderr, "%s\n", check.Join().c_str());
  }
  // Members are built in this order and destroyed in reverse: `types` takes `context`, and `set`
  // takes `types`, so neither may move above what it uses.
  HX::Context context;
  ZEM::Types types;
  ZEM::Parameters set;
  std::unique_ptr<ZEM::CommandSignatureDefinition> signature;
};

// Built on the first call, which the case makes before its clock starts. It is never deleted, so
// no destructor runs at exit.
Fixture& Shared() {
  static Fixture* fixture = new Fixture;
  return *fixture;
}

MORVANE_BENCH("definitions.check_8_properties", "ns", [] {
  Fixture& f = Shared();
  return bench::NanosPerIteration(20000, [&] {
    // A new collector for each check keeps messages from piling up; its construction and
    // destruction are part of the figure.
    ZEM::ErrorCollector errors;
    bench::DoNotOptimize(f.signature->CheckParameters(errors, f.set));
  });
});

}  // namespace
