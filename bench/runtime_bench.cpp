// A function call and its answer between two nodes of one process: a plug-in function that echoes an int32, a
// double and a 16-character string under a declared signature.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "Bench.h"
#include "Calls.h"
#include "HX/Context.h"
#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Morvane.h"
#include "ZEM/Parameters.h"

namespace {

struct CallBench {
  CallBench() {
    setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    root = std::make_unique<ZEM::Commands>(
        context, VELUnicodeString(MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR "/tests/runtime/root"));
    root->CreateNode("RtServe");
    client = root->CreateNode("RtClient");
    client->Select("RtServe", target, HX::Criterion::Timeout(5));
    inputs = std::make_unique<ZEM::Parameters>(bench::EchoInputs(*client));
  }
  HX::Context context;
  std::unique_ptr<ZEM::Commands> root;
  ZEM::Node* client = nullptr;
  HX::NodeId target;
  std::unique_ptr<ZEM::Parameters> inputs;
};

CallBench& Shared() {
  static CallBench bench;
  return bench;
}

// Median-friendly single figure: the mean round trip of one batch of waiting calls, in microseconds.
double RoundTrip() {
  CallBench& b = Shared();
  constexpr int kCalls = 2000;
  long failures = 0;
  ZEM::Callbacks callbacks(ZEM::OnSuccess([](const ZEM::Parameters&) { return S_OK; }),
                           ZEM::OnError([&](const ZEM::Parameters&) {
                             ++failures;
                             return S_OK;
                           }));
  for (int i = 0; i < 100; ++i) b.client->CallAndWait(b.target, "echo", 1, *b.inputs, callbacks);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) b.client->CallAndWait(b.target, "echo", 1, *b.inputs, callbacks);
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return failures ? -1 : elapsed / kCalls;
}

// Calls a second with 64 calls in flight.
double Rate() {
  CallBench& b = Shared();
  return bench::CallsPerSecond(*b.client, b.target, *b.inputs);
}

// Resident memory gained over 100,000 calls made after a warm-up, in KiB: stays near 0 when nothing leaks.
double MemoryGrowth() {
  CallBench& b = Shared();
  auto resident = [] {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(statm);
    }
    return static_cast<double>(resident) * 4;
  };
  ZEM::Callbacks callbacks(ZEM::OnSuccess([](const ZEM::Parameters&) { return S_OK; }));
  for (int i = 0; i < 20000; ++i) b.client->CallAndWait(b.target, "echo", 1, *b.inputs, callbacks);
  const double before = resident();
  for (int i = 0; i < 100000; ++i) b.client->CallAndWait(b.target, "echo", 1, *b.inputs, callbacks);
  return resident() - before;
}

MORVANE_BENCH("call.threads.rtt", "us", RoundTrip);
MORVANE_BENCH("call.memory.growth", "KiB", MemoryGrowth);
MORVANE_BENCH("call.threads.rate", "calls/s", Rate);

}  // namespace
