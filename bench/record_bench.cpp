// What recording and profiling add to one served function call while neither is on: the record checks of the
// call message and its answer, and the profiler's message scope and its three phase scopes.
#include <cstdlib>
#include <memory>

#include "Bench.h"
#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/Context.h"
#include "ZEM/CallId.h"
#include "ZEM/Morvane.h"
#include "record/RecordHooks.h"
#include "runtime/root/CommandsImpl.h"

namespace {

double HooksOff() {
  static HX::Context context;
  static const std::unique_ptr<ZEM::Commands> root = [] {
    setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    return std::make_unique<ZEM::Commands>(
        context, VELUnicodeString(MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR "/tests/runtime/root"));
  }();
  static ZEM::Node* node = root->CreateNode("RtServe");
  ZEM::NodeRecordState& record = ZEM::RecordStateOf(*node);
  const ZEM::CommandsImpl& impl = root->GetImpl();
  const HX::Channel channel;
  const HX::Binary message(std::string_view("a received call"));
  const ZEM::CallId call("echo", 1, 7, channel.GetId());
  return bench::NanosPerIteration(10'000'000, [&] {
    ZEM::ProfilerMessageScope scope(impl.GetProfiler(), message);
    bool recorded = record.ShouldRecord(channel);
    for (const int kind : {7, 8, 9}) ZEM::ProfilerScope phase(impl.GetProfiler(), call, kind);
    recorded |= record.ShouldRecord(channel);
    bench::DoNotOptimize(recorded);
  });
}

}  // namespace

MORVANE_BENCH("record.hooks.off", "ns/call", HooksOff);
