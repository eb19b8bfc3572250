/*
 * Reads graph definitions written as JSON and checks what is accepted, which error texts come out
 * and what the finished graph answers. Graph joins the text pieces from Blocks and Flows,
 * ReadBlock turns the result into a Block, and the tests then look at its GraphImplementation.
 * Errors go to an ErrorCollector that the test owns. The last test takes such texts through the
 * factory, which returns null and an error text when the read fails.
 */
#include <gtest/gtest.h>

#include "GraphJson.h"
#include "ZEM/ErrorCollector.h"
#include "pools/executiongraph/blocks/CustomImplementation.h"
#include "pools/executiongraph/definition/GraphImplementation.h"

namespace ZEM::ExecutionGraph {
namespace {

using Testing::FromJson;

// What one read leaves behind. The error text is a copy taken right after the read, so it can be
// searched and printed on its own.
struct Read {
  bool ok;
  std::string errors;
  std::unique_ptr<Block> block;
};

// The block is given the address of the caller's collector and is then handed back, so the tests
// declare the collector first and it is destroyed after the block.
Read ReadBlock(const std::string& json, ErrorCollector& errors) {
  auto block = std::make_unique<Block>(&errors);
  const bool ok = block->Read(FromJson(json));
  return {ok, errors.Join(), std::move(block)};
}

// Text("Graph", "Unplugged g Call") gives "Incomplete or incoherent Graph definition (Unplugged g
// Call)".
std::string Text(const std::string& kind, const std::string& detail) {
  return "Incomplete or incoherent " + kind + " definition (" + detail + ")";
}

// A graph g: g.call -> a.call, a.success -> g.success, with the implementation members given.
std::string Graph(const std::string& members, const std::string& type = "ExecutionGraph") {
  // The members are pasted in unchanged, so the caller supplies the commas between them. The id is
  // fixed, and flows must use g for the graph's own ports.
  return R"({"id": "g", "type": ")" + type + R"(", "implementation": {)" + members + "}}";
}

const char* kLogicalA = R"({"id": "a", "type": "Logical", "implementation": {"mode": "joinAll"}})";

std::string Blocks(const std::string& items = kLogicalA) { return R"("blocks": [)" + items + "]"; }
std::string Flows(
    const std::string& items = R"({"from": "g.call", "to": "a.call"}, {"from": "a.success", "to": "g.success"})") {
  return R"("controlFlows": [)" + items + "]";
}

TEST(GraphDefinition, ReportsEachFaultWithItsText) {
  struct Case {
    const char* name;
    std::string json;
    std::string text;
  };
  // The graph's own id counts among the block ids, so a block called g is a duplicate. A flow from
  // g.call.in leaves g.call itself unconnected, hence the unplugged call. The name _ is already
  // taken by a selector that the graph holds itself, so declaring it yields two errors, joined by
  // a line break. An instance count of 0 is refused, and a function's version 0 is reported like a
  // missing one.
  const Case cases[] = {
      {"no blocks", Graph(Flows()), Text("Graph", "Missing block(s), control flow(s) or id")},
      {"unknown kind in a control flow", Graph(Blocks() + "," + Flows(R"({"from": "g.call", "to": "a.exit"})")),
       Text("controlFlows", "Unknwon port name")},
      {"unknown kind in a data flow",
       Graph(Blocks() + "," + Flows() + R"(, "dataFlows": [{"from": "g.call.x", "to": "a.unknown"}])"),
       Text("dataFlow", "Unknwon port name")},
      {"flow without to", Graph(Blocks() + "," + Flows(R"({"from": "g.call"})")),
       Text("Flow", "Missing from or to path")},
      {"duplicate block", Graph(Blocks(std::string(kLogicalA) + "," + kLogicalA) + "," + Flows()),
       Text("blocks", "An id appears twice")},
      {"block bearing the graph's id",
       Graph(Blocks(R"({"id": "g", "type": "Logical", "implementation": {"mode": "joinAll"}})") + "," +
             Flows(R"({"from": "g.call", "to": "g.success"})")),
       Text("blocks", "An id appears twice")},
      {"unknown block in a control flow", Graph(Blocks() + "," + Flows(R"({"from": "g.call", "to": "b.call"})")),
       Text("Graph", "Unknown block b referenced in control flow(s)")},
      {"unknown block in a data flow",
       Graph(Blocks() + "," + Flows() + R"(, "dataFlows": [{"from": "z.success.x", "to": "a.call.y"}])"),
       Text("Graph", "Unknown block z referenced in data flow(s)")},
      {"data flow into the local data",
       Graph(Blocks() + "," + Flows() + R"(, "dataFlows": [{"from": "a.success.x", "to": "g.localData.x"}])"),
       Text("Graph", "The localData cannot be referenced as \"to\" of a data flow")},
      {"unplugged call", Graph(Blocks() + "," + Flows(R"({"from": "g.call.in", "to": "a.call"})")),
       Text("Graph", "Unplugged g Call")},
      {"unknown selector",
       Graph(
           Blocks(
               R"({"id": "a", "type": "Function", "implementation": {"pool": "P", "function": "f", "version": 1, "nodeIdSelector": "s"}})") +
           "," + Flows()),
       Text("Graph", "Unknown a selector")},
      {"selector named _", Graph(Blocks() + "," + Flows() + R"(, "nodeIdSelectors": [{"id": "_", "pool": "P"}])"),
       Text("Selector", "Missing id or pool, or invalid value for maxInstanceCount") + "\n" +
           Text("nodeIdSelectors", "An id appears twice")},
      {"selector without instances",
       Graph(Blocks() + "," + Flows() + R"(, "nodeIdSelectors": [{"id": "s", "pool": "P", "maxInstanceCount": 0}])"),
       Text("Selector", "Missing id or pool, or invalid value for maxInstanceCount")},
      {"progress switches twice",
       Graph(Blocks() + "," + Flows() +
             R"(, "progressEvents": {"flowIn": true}, "runtimeSettings": {"progressEvents": {"flowOut": true}})"),
       Text("progressEvents", "Appearing twice, outside runtimeSettings is deprecated")},
      {"lower-case type", R"({"id": "g", "type": "executionGraph", "implementation": {}})",
       Text("Block", "Missing or unknown type, implementation or id")},
      {"function without version",
       Graph(Blocks(
                 R"({"id": "a", "type": "Function", "implementation": {"pool": "P", "function": "f", "version": 0}})") +
             "," + Flows()),
       Text("Function", "Missing pool, function name or version")},
      {"logical without ports",
       Graph(Blocks(R"({"id": "a", "type": "Logical", "implementation": {"mode": "waitAll"}})") + "," + Flows()),
       Text("Logical", "Missing mode or valid number of port(s)")},
      {"logical with a wrong mode",
       Graph(Blocks(R"({"id": "a", "type": "Logical", "implementation": {"mode": "subtract"}})") + "," + Flows()),
       Text("Logical", "Missing mode or valid number of port(s)")},
      {"custom block without definition",
       Graph(Blocks(R"({"id": "a", "type": "CustomImpl", "implementation": {}})") + "," + Flows()),
       Text("CustomImpl", "Missing or invalid defintion of the CustomImpl")},
  };
  for (const auto& c : cases) {
    ErrorCollector errors;
    auto read = ReadBlock(c.json, errors);
    EXPECT_FALSE(read.ok) << c.name;
    // Each fault is reported by its own check; the block's own text follows from the failed implementation.
    EXPECT_NE(read.errors.find(c.text), std::string::npos) << c.name << ": " << read.errors;
  }
}

// Two faults are planted, a bad mode in block a and a flow to the unknown block b. Only the first
// may be reported, because the read ends before it reaches the flows.
TEST(GraphDefinition, FailingBlocksStopTheReadBeforeTheFlows) {
  ErrorCollector errors;
  auto read = ReadBlock(Graph(Blocks(R"({"id": "a", "type": "Logical", "implementation": {"mode": "none"}})") + "," +
                              Flows(R"({"from": "g.call", "to": "b.call"})")),
                        errors);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.errors.find("Graph"), std::string::npos) << read.errors;
  EXPECT_EQ(read.errors.find("controlFlows"), std::string::npos) << read.errors;
}

TEST(GraphDefinition, AcceptsTheEdgeFormsOfAValidGraph) {
  struct Case {
    const char* name;
    std::string json;
  };
  // These forms sit next to refused ones. g.call.in may be the sole entry of an ArrayMap but not
  // of an ExecutionGraph. A block may name the selector _ without its being declared, and an empty
  // selector name is accepted too. localData may be the source of a data flow though not its
  // target, and an empty top-level progressEvents does not count as a second appearance.
  const Case cases[] = {
      {"ArrayMap entered through call.in",
       Graph(Blocks() + "," + Flows(R"({"from": "g.call.in", "to": "a.call"})"), "ArrayMap")},
      {"selector _ and empty selector",
       Graph(
           Blocks(
               R"({"id": "a", "type": "Function", "implementation": {"pool": "P", "function": "f", "version": 1, "nodeIdSelector": "_"}},
                    {"id": "b", "type": "Function", "implementation": {"pool": "P", "function": "f", "version": 1, "nodeIdSelector": ""}})") +
           "," + Flows(R"({"from": "g.call", "to": "a.call"}, {"from": "g.call", "to": "b.call"})"))},
      {"data flow from the local data",
       Graph(Blocks() + "," + Flows() + R"(, "dataFlows": [{"from": "g.localData.x", "to": "a.call.x"}])")},
      {"empty top-level switches beside runtimeSettings",
       Graph(Blocks() + "," + Flows() +
             R"(, "progressEvents": {}, "runtimeSettings": {"progressEvents": {"flowOut": true}})")},
  };
  for (const auto& c : cases) {
    ErrorCollector errors;
    auto read = ReadBlock(c.json, errors);
    EXPECT_TRUE(read.ok) << c.name << ": " << read.errors;
  }
}

// The target g.progress.data.result is stored as g.progress.result: the name data directly after
// the exit is dropped.
TEST(GraphDefinition, ReadsSettingsAndNormalisesGraphExitTargets) {
  ErrorCollector errors;
  auto read = ReadBlock(Graph(Blocks() + "," + Flows() + R"(, "dataFlows": [
      {"from": "a.success.r", "to": "g.progress.data.result"},
      {"from": "a.success.r", "to": "g.error.database"}],
      "runtimeSettings": {"multipleCall": true, "defaultTimeout": 5, "progressEvents": {"timestamp": true}})"),
                        errors);
  ASSERT_TRUE(read.ok) << read.errors;
  // The cast is unchecked and relies on the type ExecutionGraph in the JSON, so it comes after the
  // assertion that the read succeeded.
  const auto& graph = static_cast<const GraphImplementation&>(*read.block->Implementation());
  EXPECT_TRUE(graph.MultipleCall());
  EXPECT_FALSE(graph.DirectData());
  EXPECT_EQ(graph.DefaultTimeout(), 5u);
  EXPECT_TRUE(graph.Progress().timestamp);
  EXPECT_FALSE(graph.Progress().flowOut);
  const auto* flows = graph.DataFlowsFrom(ControlPort::Parse("a.success"));
  ASSERT_NE(flows, nullptr);
  // Fatal on a wrong size, since the next lines index both entries, which keep the order of the
  // JSON.
  ASSERT_EQ(flows->size(), 2u);
  EXPECT_EQ((*flows)[0].far.text, "g.progress.result");
  // "data" must be a whole name: a name that merely begins with it stays.
  EXPECT_EQ((*flows)[1].far.text, "g.error.database");
}

// The flows form a ring, a to b and back to a, so a search without a stop would not end. The start
// block a still counts as reached at its call port, but the path is not followed through it again.
TEST(GraphDefinition, ReachStopsWhereAPathComesBackToItsStartBlock) {
  ErrorCollector errors;
  auto read = ReadBlock(Graph(Blocks(std::string(kLogicalA) +
                                     R"(,{"id": "b", "type": "Logical", "implementation": {"mode": "joinAll"}})") +
                              "," + Flows(R"({"from": "g.call", "to": "a.call"}, {"from": "a.success", "to": "b.call"},
                                          {"from": "b.success", "to": "a.call"})")),
                        errors);
  ASSERT_TRUE(read.ok) << read.errors;
  const auto& graph = static_cast<const GraphImplementation&>(*read.block->Implementation());
  const auto from = ControlPort::Parse("a.success");
  EXPECT_TRUE(graph.IsReachable(from, ControlPort::Parse("b.call")));
  EXPECT_TRUE(graph.IsReachable(from, ControlPort::Parse("a.call.x")));  // Names are ignored.
  // No flow enters g.success, so the answer is false once the ring has been gone round.
  EXPECT_FALSE(graph.IsReachable(from, ControlPort::Parse("g.success")));
  // The path crosses block a: g.call leads to a.call, and a.success leads on to b.call.
  EXPECT_TRUE(graph.IsReachable(ControlPort::Parse("g.call"), ControlPort::Parse("b.call")));
}

// Puts 5000 blocks in a row, b0 to b4999, with g.success behind the last. Reading and the reach
// query must both cope with this length, which would take at least one stack frame per block if
// each step were a nested call.
TEST(GraphDefinition, ALongChainIsReadWithoutDeepRecursion) {
  std::string blocks;
  std::string flows = R"({"from": "g.call", "to": "b0.call"})";
  const int length = 5000;
  for (int i = 0; i < length; ++i) {
    if (i > 0) blocks += ",";
    blocks += R"({"id": "b)" + std::to_string(i) + R"(", "type": "Logical", "implementation": {"mode": "joinAll"}})";
    const std::string next = i + 1 < length ? "b" + std::to_string(i + 1) + ".call" : "g.success";
    flows += R"(,{"from": "b)" + std::to_string(i) + R"(.success", "to": ")" + next + "\"}";
  }
  ErrorCollector errors;
  auto read = ReadBlock(Graph(Blocks(blocks) + "," + Flows(flows)), errors);
  ASSERT_TRUE(read.ok) << read.errors;
  const auto& graph = static_cast<const GraphImplementation&>(*read.block->Implementation());
  EXPECT_TRUE(graph.IsReachable(ControlPort::Parse("g.call"), ControlPort::Parse("g.success")));
}

// Three flows enter block a, but two of them share the target a.call, so the selector counts the
// two ports a.call and a.call.in. The flow out of a does not count.
TEST(GraphDefinition, SelectorsCountTheCallsIntoTheirBlocks) {
  ErrorCollector errors;
  auto read = ReadBlock(
      Graph(
          Blocks(
              R"({"id": "a", "type": "Function", "implementation": {"pool": "P", "function": "f", "version": 1, "nodeIdSelector": "s"}})") +
          "," + Flows(R"({"from": "g.call", "to": "a.call"}, {"from": "g.call", "to": "a.call"},
                                           {"from": "g.call", "to": "a.call.in"}, {"from": "a.success", "to": "g.success"})") +
          R"(, "nodeIdSelectors": [{"id": "s", "pool": "P", "timeout": 2147483648}])"),
      errors);
  ASSERT_TRUE(read.ok) << read.errors;
  const auto& graph = static_cast<const GraphImplementation&>(*read.block->Implementation());
  const auto& selector = *graph.Selectors().at("s");
  EXPECT_EQ(selector.IncomingCalls(), 2u);
  EXPECT_EQ(selector.MaxInstanceCount(), 1u);
  EXPECT_LT(selector.Timeout(), 0);  // From 2^31 on, a timeout means none.
  // The selector _ is there without being declared, which is also why a definition may not declare
  // it.
  EXPECT_EQ(graph.Selectors().at("_")->Pool(), "MySelf");
}

// Only the version is given. desc and name are filled in, while version must remain 2 and not be
// replaced by a default.
TEST(GraphDefinition, CustomBlockDefinitionIsCompletedWithoutChangingGivenKeys) {
  ErrorCollector errors;
  auto read =
      ReadBlock(Graph(Blocks(R"({"id": "a", "type": "CustomImpl", "implementation": {"definition": {"version": 2}}})") +
                      "," + Flows()),
                errors);
  ASSERT_TRUE(read.ok) << read.errors;
  const auto& graph = static_cast<const GraphImplementation&>(*read.block->Implementation());
  const auto* custom = static_cast<const AnonymousCustomImpl*>(graph.FindBlock("a")->Implementation());
  std::string desc;
  uint32_t version = 0;
  custom->Definition()->ReadString("desc", desc);
  custom->Definition()->ReadUint32("version", version);
  EXPECT_EQ(desc, "Anonymous CustomImpl inside an Execution Graph");
  EXPECT_EQ(version, 2u);
  EXPECT_TRUE(custom->Definition()->Exists("name"));
}

}  // namespace
}  // namespace ZEM::ExecutionGraph

#include "VEL/UnicodeString.h"
#include "pools/executiongraph/pool/ExecutionGraphFactory.h"

namespace ZEM::ExecutionGraph {
namespace {

// A refused graph gives a null factory and a text made of a heading line and the reader's error,
// indented by three spaces.
TEST(ExecutionGraphFactory, RefusesSettingsThatAreNoGraphWithTheReadersTexts) {
  VELUnicodeString error;
  ExecutionGraphFactory* factory =
      CreateExecutionGraphFactory(FromJson(R"({"id": "g", "type": "ExecutionGraph", "implementation": {}})"), error);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(error.ToUTF8(),
            "Error(s) in: Property <executionGraph>\n"
            "   Incomplete or incoherent Graph definition (Missing block(s), control flow(s) or id)");
  VELUnicodeString none;
  // A second error string shows that a successful read leaves its text empty.
  factory = CreateExecutionGraphFactory(FromJson(Graph(Blocks() + "," + Flows(), "ArrayMap")), none);
  ASSERT_NE(factory, nullptr);  // Read, but only a graph of type ExecutionGraph makes instances.
  EXPECT_TRUE(none.ToUTF8().empty());
  EXPECT_EQ(factory->DeleteFunctionInstance(nullptr, false), S_OK);
  // The factory is a plain pointer that the caller has to delete.
  delete factory;
}

}  // namespace
}  // namespace ZEM::ExecutionGraph
