// One way to load a plug-in library: time the load, report it to the profiler, and resolve entry points by name.
#pragma once

#include <memory>
#include <string>

#include "HX/Library.h"
#include "HX/System.h"

namespace ZEM {

/// The system's own module: a library value written exactly so names it, and its version-1 entry points then carry
/// a trailing "_".
inline constexpr std::string_view kOwnModule = "Morvane";

/// Milliseconds since construction, from the kernel's clock.
class Stopwatch {
 public:
  Stopwatch() : start_(HX::getCurrentTime()) {}
  double Milliseconds() const { return (HX::getCurrentTime() - start_) * 1000.0; }

 private:
  double start_;
};

/// The outcome of one load: the library or null, the path the kernel resolved, and its error text.
struct LoadedModule {
  std::unique_ptr<HX::Library> library;
  std::string resolved;
  std::string error;
};

/// Loads `path` and reports (`domain`, `event`, resolved path, milliseconds, S_OK or E_FAIL) to the profiler.
LoadedModule LoadModule(const char* domain, const char* event, const std::string& path);

/// The entry point `name` of `library` as a function pointer of type `Entry`, or null.
template <class Entry>
Entry FindEntry(const HX::Library& library, const std::string& name) {
  return reinterpret_cast<Entry>(library.GetSymbolPtr(name.c_str()));
}

/// The version-1 name of an entry point: with a trailing "_" in the system's own module.
inline std::string FixedEntryName(const char* name, const std::string& libraryPath) {
  return libraryPath == kOwnModule ? std::string(name) + "_" : std::string(name);
}

}  // namespace ZEM
