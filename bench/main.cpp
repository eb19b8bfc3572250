#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "Bench.h"

namespace bench {
std::vector<Case>& Registry() {
  static std::vector<Case> cases;
  return cases;
}
}  // namespace bench

namespace {

// The nodes of this run announce in a runtime folder of its own, and on no network server: a server that another
// bench beside this one (or another machine) announces under the same pool name could otherwise serve the figures
// that find theirs by name, such as `call.threads`, and be measured instead. Before any thread starts.
void KeepNodesToThisRun() {
  static std::string folder = (std::filesystem::temp_directory_path() / "hx-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("morvane_bench: a runtime folder of its own");
    std::exit(1);
  }
  ::setenv("HX_RUNTIME_DIR", folder.c_str(), 1);
  ::unsetenv("HX_NATS_URL");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

}  // namespace

int main(int argc, char** argv) {
  KeepNodesToThisRun();
  // Optional filter: only cases whose name starts with argv[1], or, when it ends with '$', the case of that name.
  std::string prefix = argc > 1 ? argv[1] : "";
  const bool whole = !prefix.empty() && prefix.back() == '$';
  if (whole) prefix.pop_back();
  const char* runs_env = std::getenv("MORVANE_BENCH_RUNS");
  int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 7;
  auto cases = bench::Registry();
  std::stable_sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (const auto& c : cases) {
    if (whole ? c.name != prefix : c.name.compare(0, prefix.size(), prefix) != 0) continue;
    std::vector<double> figures;
    for (int i = 0; i < runs; ++i) figures.push_back(c.measure());
    std::sort(figures.begin(), figures.end());
    std::printf("%s %.3f %s\n", c.name.c_str(), figures[figures.size() / 2], c.unit.c_str());
    std::fflush(stdout);
  }
  return 0;
}
