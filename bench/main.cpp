#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Bench.h"

namespace bench {
std::vector<Case>& Registry() {
  static std::vector<Case> cases;
  return cases;
}
}  // namespace bench

int main(int argc, char** argv) {
  // Optional filter: only cases whose name starts with argv[1].
  const char* prefix = argc > 1 ? argv[1] : "";
  const char* runs_env = std::getenv("MORVANE_BENCH_RUNS");
  int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 7;
  auto cases = bench::Registry();
  std::stable_sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (const auto& c : cases) {
    if (std::strncmp(c.name.c_str(), prefix, std::strlen(prefix)) != 0) continue;
    std::vector<double> figures;
    for (int i = 0; i < runs; ++i) figures.push_back(c.measure());
    std::sort(figures.begin(), figures.end());
    std::printf("%s %.3f %s\n", c.name.c_str(), figures[figures.size() / 2], c.unit.c_str());
    std::fflush(stdout);
  }
  return 0;
}
