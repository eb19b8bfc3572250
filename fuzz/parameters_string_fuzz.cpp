// Feeds arbitrary text to the exported string form, and to the JSON readers under declared definitions. Whatever
// the text, each call ends without fault; an accepted text exports to a form that reads back to the same set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "HX/JSON.h"
#include "parameters/ParametersFactory.h"
#include "tests/parameters/TestRegistry.h"

namespace {

using ZEM::Parameters;
namespace PropertyKinds = ZEM::PropertyKinds;

struct Fixture {
  ZEM::testing::TestRegistry registry;
  ZEM::testing::TestDefinition open{true};
  ZEM::testing::TestDefinition shape;

  Fixture() {
    registry.Declare("Point")->Add("x", PropertyKinds::Basic, "int32");
    shape.Add("a", PropertyKinds::Basic, "int8");
    shape.Add("b", PropertyKinds::Basic, "uint64", true);
    shape.Add("c", PropertyKinds::Basic, "string");
    shape.Add("d", PropertyKinds::Basic, "buffer", true);
    shape.Add("e", PropertyKinds::DeclaredType, "Point");
    shape.Add("f", PropertyKinds::DeclaredType, "Point", true);
    auto nested = std::make_shared<ZEM::testing::TestDefinition>();
    nested->Add("y", PropertyKinds::Basic, "float");
    shape.Add("g", PropertyKinds::Inline, "Parameters").nested_ = nested;
    shape.Add("h", PropertyKinds::Inline, "Parameters", true).nested_ = nested;
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture;
  return *fixture;
}

// The registry keeps every text it is given, as tests read them; an input's texts are dropped when it ends, or
// they pile up and every input reads as a leak.
struct ForgetTexts {
  ~ForgetTexts() {
    auto& registry = Shared().registry;
    std::vector<std::string>().swap(registry.published);
    std::vector<std::string>().swap(registry.logged);
    std::vector<std::string>().swap(registry.loads);
  }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ForgetTexts forget;
  Fixture& fixture = Shared();
  const VELUnicodeString text(std::string_view(reinterpret_cast<const char*>(data), size));
  Parameters set = fixture.registry.NewSet();
  if (set.ImportFromString(text)) {
    VELUnicodeString exported = set.ExportToString();
    Parameters again = fixture.registry.NewSet();
    Check(again.ImportFromString(exported));
    Check(again.ExportToString() == exported);
  }

  JSON::JIStream json;
  if (json.Parse(text)) {
    ZEM::ErrorCollector errors;
    auto strict = ZEM::ParametersFactory::FromJSONStrict(errors, fixture.registry, fixture.shape, json);
    Check(strict || errors.HasErrors());
    auto open = ZEM::ParametersFactory::FromJSONStrict(errors, fixture.registry, fixture.open, json);
    Check(open || errors.HasErrors());
    ZEM::ParametersFactory::FromJSON(fixture.registry, fixture.shape, json);
  }
  // What the registry kept of this input goes with it, so that the fuzzer's leak detection stays on.
  fixture.registry.Forget();
  return 0;
}
