// Execution graph: the engine's cost per Logical block along a chain, and per element of an ArrayMap run.
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "Bench.h"
#include "HX/Context.h"
#include "HX/JSON.h"
#include "HX/Node.h"
#include "ZEM/Channel.h"
#include "ZEM/Commands.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersFactory.h"
#include "pools/executiongraph/arraymap/ArrayMapRun.h"
#include "pools/executiongraph/engine/Engine.h"

namespace {

using ZEM::ExecutionGraph::Block;

// Holds the one node that both kinds of run use. Graphs are read on the calling thread, while the
// engine and the map run are driven through OnNode.
struct Host {
  Host() : root(context, VELUnicodeString(MORVANE_SOURCE_DIR "/resources")) {
    node = root.CreateNode(VELUnicodeString("ZEMExecutionGraph"));
  }
  /// Runs `work` on the node's compute thread and waits for it.
  template <typename Work>
  void OnNode(Work&& work) {
    // The wait keeps `done` and whatever `work` captured by reference alive until the posted task
    // has used them. Calling this from the compute thread itself would block for ever, as the task
    // could not start.
    std::promise<void> done;
    node->GetHXNode()->Post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::shared_ptr<Block> Read(const std::string& json) {
    auto& types = root.GetTypes().GetImpl();
    ZEM::ErrorCollector errors;
    // The type has to be loaded before the lookup below, whose result is dereferenced at once.
    types.EnsureTypeLoaded(errors, "ZEMExecGraphBlock", true);
    JSON::JIStream stream;
    stream.Parse(json);
    auto set = ZEM::ParametersFactory::FromJSON(
        types, *types.FindDeclarativeType("ZEMExecGraphBlock", true)->GetDefinition(), stream);
    auto block = std::make_shared<Block>(&errors);
    block->Read(*set);
    return block;
  }
  HX::Context context;
  ZEM::Commands root;
  ZEM::Node* node = nullptr;
};

// Built on first use. Both run functions call this before they reach their own static graphs, so
// at exit those graphs are destroyed before the host.
Host& TheHost() {
  static Host host;
  return host;
}

// Builds the JSON of a graph whose blocks run one after the other. `length` must be at least 1,
// since the first flow names b0. For a length of 2 the flows are g.call to b0.call, b0.success to
// b1.call, and b1.success to g.success: one more flow than there are blocks.
std::string Chain(int length) {
  std::string blocks;
  std::string flows = R"({"from": "g.call", "to": "b0.call"})";
  for (int i = 0; i < length; ++i) {
    if (i > 0) blocks += ",";
    blocks += R"({"id": "b)" + std::to_string(i) +
              R"(", "type": "Logical", "implementation": {"mode": "forEach", "nbPorts": 1}})";
    const std::string next = i + 1 < length ? "b" + std::to_string(i + 1) + ".call" : "g.success";
    flows += R"(,{"from": "b)" + std::to_string(i) + R"(.success", "to": ")" + next + "\"}";
  }
  return R"({"id": "g", "type": "ExecutionGraph", "implementation": {"blocks": [)" + blocks +
         R"(], "controlFlows": [)" + flows + "]}}";
}

// Microseconds per block of one run of a chain of Logical blocks.
double ChainRun(int length) {
  Host& host = TheHost();
  static std::map<int, std::shared_ptr<Block>> graphs;
  auto& graph = graphs[length];
  // Each length is parsed once and kept, so repeated measurements reuse the block and the parsing
  // stays outside the clock.
  if (!graph) graph = host.Read(Chain(length));
  constexpr int kRuns = 20;
  double total = 0;
  // All the runs share one posted task, and the clock is read inside it, so the hand-over to the
  // compute thread is not counted.
  host.OnNode([&] {
    const ZEM::Parameters inputs = host.node->CreateParameters();
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) {
      // The success callback writes to this local by reference, so it must not be called once the
      // iteration has ended.
      bool answered = false;
      // A new engine is made for each run, so its construction counts towards the figure, as does
      // its release.
      auto engine = std::make_shared<ZEM::ExecutionGraph::Engine>(
          *host.node, graph, nullptr, 0, [&](const ZEM::Parameters&) { return answered = true, S_OK; },
          [](const ZEM::Parameters&) { return S_OK; }, [](const ZEM::Parameters&) { return S_OK; });
      engine->Execute(inputs, ZEM::Channel());
      bench::DoNotOptimize(answered);
    }
    total = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  });
  // A total of 4000 us over 20 runs of 100 blocks gives 2 us per block.
  return total / kRuns / length;
}

// Microseconds per element of one ArrayMap run whose element graph is one Logical block.
double MapRun(int elements) {
  Host& host = TheHost();
  static std::shared_ptr<Block> map;
  if (!map) {
    map = host.Read(R"({"id": "m", "type": "ArrayMap", "implementation": {
        "blocks": [{"id": "a", "type": "Logical", "implementation": {"mode": "forEach", "nbPorts": 1}}],
        "controlFlows": [{"from": "m.call.in", "to": "a.call"}, {"from": "a.success", "to": "m.success"}],
        "dataFlows": [{"from": "m.call.input", "to": "m.success.success"}]}})");
  }
  double total = 0;
  host.OnNode([&] {
    ZEM::Parameters inputs = host.node->CreateParameters();
    // The array is filled before the clock starts, so only the run over it is timed.
    inputs.WriteInt32Array("input", std::vector<int32_t>(static_cast<size_t>(elements), 7));
    const auto start = std::chrono::steady_clock::now();
    auto run = std::make_shared<ZEM::ExecutionGraph::ArrayMapRun>(*host.node, map);
    run->Start(inputs, ZEM::Channel());
    // Dropping this reference before the clock is read puts the run's teardown into the figure
    // when no other owner remains.
    run.reset();
    total = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  });
  return total / elements;
}

// Two sizes of each shape show whether the cost per item stays flat: a figure that rises with the
// size means the total grows faster than linearly.
MORVANE_BENCH("graph.chain100", "us/block", [] { return ChainRun(100); });
MORVANE_BENCH("graph.chain1000", "us/block", [] { return ChainRun(1000); });
MORVANE_BENCH("graph.map1000", "us/element", [] { return MapRun(1000); });
MORVANE_BENCH("graph.map10000", "us/element", [] { return MapRun(10000); });

}  // namespace
