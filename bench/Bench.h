// A small benchmark registry: each case measures one figure; the runner repeats it and prints the median as
// "name value unit".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

/// One measurement: returns the figure in `unit` for a single run (for example nanoseconds per operation).
using Measure = std::function<double()>;

struct Case {
  std::string name;
  std::string unit;
  Measure measure;
  int order;  // Lower runs first; floors use 0 so they are measured in the same run as what they bound.
};

std::vector<Case>& Registry();

struct Register {
  Register(std::string name, std::string unit, Measure measure, int order = 100) {
    Registry().push_back({std::move(name), std::move(unit), std::move(measure), order});
  }
};

/// Runs `body` `iterations` times and returns nanoseconds per iteration.
template <typename Body>
double NanosPerIteration(long iterations, Body&& body) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) body();
  auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return elapsed / static_cast<double>(iterations);
}

/// Keeps the compiler from discarding a computed value.
template <typename T>
inline void DoNotOptimize(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

}  // namespace bench

#define MORVANE_BENCH_CONCAT2(a, b) a##b
#define MORVANE_BENCH_CONCAT(a, b) MORVANE_BENCH_CONCAT2(a, b)
/// MORVANE_BENCH("area.case", "ns", [] { return figure; });
#define MORVANE_BENCH(...) static ::bench::Register MORVANE_BENCH_CONCAT(bench_case_, __LINE__)(__VA_ARGS__)
