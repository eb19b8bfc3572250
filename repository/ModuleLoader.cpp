#include "repository/ModuleLoader.h"

#include "HX/Result.h"
#include "ZEM/Log.h"

namespace ZEM {

LoadedModule LoadModule(const char* domain, const char* event, const std::string& path) {
  LoadedModule loaded;
  const Stopwatch watch;
  loaded.library = HX::Library::CreateLibrary(path, loaded.error, loaded.resolved, false);
  Log::Profiler(domain, event, loaded.resolved, watch.Milliseconds(), loaded.library ? S_OK : E_FAIL);
  return loaded;
}

}  // namespace ZEM
