/*
 * Looks up the entry points of an optional shared library once and hands out the table of function
 * pointers. Get runs Load on its first call, and Load fills the table through Resolve. When the
 * environment variable is not set or the library cannot be loaded, every pointer stays null, so
 * callers test a pointer before they call through it.
 */
#include "definitions/log/EventLog.h"

#include <memory>

#include "HX/Library.h"
#include "HX/System.h"

namespace ZEM::eventlog {
namespace {

struct Library {
  std::unique_ptr<HX::Library> module;  // Kept until the process ends, so entry points stay valid.
  Entries entries;
};

// F is deduced from the field, so each symbol is cast to the signature EventLog.h gives that
// field.
template <typename F>
void Resolve(const HX::Library& module, const char* symbol, F& entry) {
  entry = reinterpret_cast<F>(module.GetSymbolPtr(symbol));
}

Library Load() {
  Library library;
  if (!HX::isEnvSet("HXLOG_ENABLED")) return library;
  library.module = HX::Library::CreateLibrary("VUVudara", false);
  if (!library.module) return library;
  const HX::Library& m = *library.module;
  Entries& e = library.entries;
  // Resolved in the library's documented order.
  Resolve(m, "zemProfiler", e.profiler);
  Resolve(m, "zemError", e.error);
  Resolve(m, "zemInfo", e.info);
  Resolve(m, "zemTraceStart_v2", e.traceStart);
  constexpr const char* kLevels[] = {"zemTraceCritical", "zemTraceError", "zemTraceWarning", "zemTraceInfo",
                                     "zemTraceDebug"};
  // The index is the level, so kLevels must keep the order of Entries::traceLevels.
  for (int i = 0; i < 5; ++i) Resolve(m, kLevels[i], e.traceLevels[i]);
  Resolve(m, "zemTraceEnd", e.traceEnd);
  Resolve(m, "zemTraceEndWarning", e.traceEndWarning);
  Resolve(m, "zemQueuingJobFetch", e.jobFetch);
  Resolve(m, "zemQueuingJobRun", e.jobRun);
  Resolve(m, "zemQueuingJobAnswer", e.jobAnswer);
  Resolve(m, "zemQueuingJobAnswerWarning", e.jobAnswerWarning);
  Resolve(m, "zemQueuingJobException", e.jobException);
  Resolve(m, "zemQueuingUserExit", e.userExit);
  Resolve(m, "zemQueuingError", e.queuingError);
  return library;
}

}  // namespace

const Entries& Get() {
  static const Library library = Load();
  return library.entries;
}

}  // namespace ZEM::eventlog
