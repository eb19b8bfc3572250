// Loading pools: a pool with its own function files, and pools that import the same shipped pool, whose callables
// are read once and then found in memory.
#include <stdlib.h>

#include <chrono>
#include <string>

#include "Bench.h"
#include "HX/Context.h"
#include "HX/Files.h"
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Types.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"

namespace {

// With kFunctions this makes 40 pool files and 400 function files; kPools is also the divisor of
// the figure.
constexpr int kPools = 40;
constexpr int kFunctions = 10;

// A root holding kPools pools of kFunctions functions each; every pool also imports ZEMExecutionGraph.
struct Root {
  Root() {
    // mkdtemp writes the name it chose over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/morvane-bench-XXXXXX";
    path = ::mkdtemp(pattern) ? pattern : "/tmp";
    for (int pool = 0; pool < kPools; ++pool) {
      const std::string name = "Pool" + std::to_string(pool);
      const std::string folder = path + "/resources/ZEMDeployedCommands/" + name;
      HX::createDirectories(folder);
      HX::writeFile(folder + "/" + name + ".json",
                    R"({"grammarVersion": 2, "desc": "d", "imports": [{"pool": "ZEMExecutionGraph"}]})");
      for (int function = 0; function < kFunctions; ++function) {
        // Gives names such as Pool3/f0_v1.json; the functions differ by pool and file name only,
        // their content being the same.
        HX::writeFile(folder + "/f" + std::to_string(function) + "_v1.json",
                      R"({"grammarVersion": 3, "desc": "d",
                          "implementation": {"name": "library", "version": 2, "settings": {"library": "x"}},
                          "onCall": {"in": {"parameters": [{"label": "a", "desc": "a", "basic": "int32"}]},
                                     "out": {"parameters": [{"label": "b", "desc": "b", "basic": "int32"}]}}})");
      }
    }
  }
  ~Root() { HX::removePath(path); }
  std::string path;
};

// The files are written by the first call and kept for later ones, while the types and the
// repository are built anew on each call, before the clock starts, so a run does not find the
// pools in the repository of the run before.
double LoadAllPools() {
  static const Root root;
  const HX::Context context;
  // The generated folder holds only Pool0 to Pool39, so the second path is needed to find the
  // imported ZEMExecutionGraph.
  ZEM::Types types(context, VELUnicodeString((root.path + ":" + MORVANE_SOURCE_DIR + "/resources").c_str()));
  ZEM::DeclarativeRepository repository(types, true);
  ZEM::ErrorCollector errors;
  const auto start = std::chrono::steady_clock::now();
  for (int pool = 0; pool < kPools; ++pool) {
    bench::DoNotOptimize(repository.GetPool(errors, "Pool" + std::to_string(pool),
                                            {.withCallables = true, .resolveNestedImports = true}));
  }
  const double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  // A mean over the pools: 8000 us for all 40 gives 200. The first load of the shared import is
  // spread over them too.
  return elapsed / kPools;
}

MORVANE_BENCH("repository.pool.load", "us/pool", LoadAllPools);

}  // namespace
