// Feeds the graph definition reader: the input is the exported text of a parameter set, read as a block
// definition. Every input must end in a read or a refusal with texts, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HX/Context.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "pools/executiongraph/definition/Block.h"

namespace {

const ZEM::Types& Registry() {
  static const HX::Context context;
  static const ZEM::Types types(context, VELUnicodeString(MORVANE_SOURCE_DIR "/resources"));
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZEM::Parameters definition(Registry());
  if (!definition.ImportFromString(VELUnicodeString(reinterpret_cast<const char*>(data), size))) return 0;
  ZEM::ErrorCollector errors;
  ZEM::ExecutionGraph::Block block(&errors);
  const bool read = block.Read(definition);
  if (!read && !errors.HasErrors()) __builtin_trap();  // A refusal always says why.
  return 0;
}
