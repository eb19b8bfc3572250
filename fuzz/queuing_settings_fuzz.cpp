// Feeds arbitrary bytes to the queuing settings reader as a settings file: every input gives S_OK or E_FAIL, never
// a fault, and the settings it leaves keep their invariants.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "HX/Files.h"
#include "HX/Result.h"
#include "ZEM/QueuingSettings.h"

namespace {

// The settings file of this process, removed when it ends.
struct ScratchFile {
  const std::string path = "/tmp/queuing_settings_fuzz." + std::to_string(getpid()) + ".json";
  ~ScratchFile() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile scratch;
  const std::string& path = scratch.path;
  if (!HX::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  ZEM::QueuingSettings settings;
  const long rc = ZEM::ParseQueuingSettingFile(path.c_str(), settings);
  if (rc != S_OK && rc != E_FAIL) std::abort();
  if (settings.GetMaxNbJobs() < 1 || settings.GetScalingStep() < 1 || settings.GetBatchingMaxJobs() < 1) std::abort();
  for (const auto& [key, exit] : settings.GetUserExits()) {
    if (exit.pool.IsEmpty() || exit.function.IsEmpty() || exit.version < 1) std::abort();
  }
  return 0;
}
