// Feeds one text to the workflow script reader as a script, and the items of an accepted script to the item list
// reader. No input may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "HX/JSON.h"
#include "ZEM/ErrorCollector.h"
#include "pools/workflow/WorkflowDefinition.h"
#include "pools/workflow/WorkflowItems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JSON::JIStream script;
  if (!script.Parse(std::string_view(reinterpret_cast<const char*>(data), size), false)) return 0;
  ZEM::ErrorCollector errors;
  auto definition = ZEM::WorkflowDefinition::Parse(script, errors);
  if (!definition) {
    if (!errors.HasErrors()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  ZEM::WorkflowItem::ReadList(definition->GetRootItems(), definition->GetFlows());
  return 0;
}
