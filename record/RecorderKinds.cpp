// The recorder kinds by name: the one place that knows every kind, so that the base knows none of them.
#include "record/ExecGraphRecorder.h"
#include "record/JavaScriptRecorder.h"
#include "record/Recorder.h"

namespace ZEM {

std::unique_ptr<Recorder> MakeRecorder(const std::string& name, TypesImpl& types, const std::string& poolName,
                                       const std::string& base) {
  if (name == "ExecGraph") return std::make_unique<ExecGraphRecorder>(types, poolName, base + ".zemrecord.json");
  if (name == "JavaScript") {
    return std::make_unique<JavaScriptRecorder>(types, poolName, base + ".zemrecord.js");
  }
  return nullptr;
}

}  // namespace ZEM
