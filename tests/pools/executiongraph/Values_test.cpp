// Values at dotted paths and local data ports.
#include <gtest/gtest.h>

#include "GraphJson.h"
#include "ZEM/ErrorCollector.h"
#include "pools/executiongraph/definition/Block.h"
#include "pools/executiongraph/values/DottedPath.h"

namespace ZEM::ExecutionGraph {
namespace {

using Testing::FromJson;

// Reads the value at the path of from and writes it at the path of to, in a copy of target. The
// two out pointers report the codes of the two steps. When the read does not give S_OK, wrote
// stays as the caller left it and target comes back unchanged.
Parameters Flow(const char* from, const char* to, const Parameters& data, const Parameters& target,
                long* read = nullptr, long* wrote = nullptr) {
  const auto source = ControlPort::Parse(from);
  const auto sink = ControlPort::Parse(to);
  Parameters value = data.CreateEmptyParameters();
  // The cases of a test share one const target, so the write goes into this copy, which is also
  // the answer when nothing was read.
  Parameters result = target;
  const long r = ReadAtPath(source, data, sink, value);
  if (read != nullptr) *read = r;
  // S_FALSE, which an absent path gives, is not negative, so a test for r >= 0 would go on to
  // write a value that was not read.
  if (r == S_OK) {
    const long w = WriteAtPath(source, value, sink, result);
    if (wrote != nullptr) *wrote = w;
  }
  return result;
}

TEST(DottedPath, CarriesTheValueAtTheFromPathToTheToPath) {
  const Parameters data = FromJson(R"({"x": {"y": 5, "z": 6}})");
  const Parameters target = FromJson(R"({"p": {"r": 1}, "s": 2})");
  struct Case {
    const char* from;
    const char* to;
    const char* expected;
  };
  // The first two names of a path are the block and its port, and the rest leads into the set.
  // "A.success.x.y" reads 5, and "B.call.p.q" puts it beside r in p. Without names after the port,
  // as in "B.call", the value replaces the whole set, so p and s are gone. In the last case s held
  // the number 2 and gives way to an object that can hold t.u.
  const Case cases[] = {
      {"A.success.x.y", "B.call.p.q", R"({"p": {"r": 1, "q": 5}, "s": 2})"},
      {"A.success", "B.call.p", R"({"p": {"x": {"y": 5, "z": 6}}, "s": 2})"},
      {"A.success.x", "B.call", R"({"y": 5, "z": 6})"},
      {"A.success", "B.call", R"({"x": {"y": 5, "z": 6}})"},
      {"A.success.x", "B.call.s", R"({"p": {"r": 1}, "s": {"y": 5, "z": 6}})"},
      {"A.success.x.y", "B.call.s.t.u", R"({"p": {"r": 1}, "s": {"t": {"u": 5}}})"},
  };
  for (const auto& c : cases) {
    // Whole sets are compared, so a neighbour lost on the way, such as r or s, fails the case as
    // much as a wrong value does.
    EXPECT_TRUE(Flow(c.from, c.to, data, target) == FromJson(c.expected)) << c.from << " -> " << c.to;
  }
}

TEST(DottedPath, TellsAbsentPathsFromValuesThatCannotTravel) {
  const Parameters data = FromJson(R"({"x": {"y": 5}, "n": 7})");
  const Parameters target = FromJson("{}");
  // Zero is S_OK, so the expectation below cannot hold unless Flow has stored a code here.
  long read = 0;
  Flow("A.success.missing", "B.call.q", data, target, &read);
  EXPECT_EQ(read, S_FALSE);
  Flow("A.success.n.y", "B.call.q", data, target, &read);
  EXPECT_EQ(read, S_FALSE);  // A name on the way that holds no object: nothing travels.
  // The read step is given the sink as well, so it can refuse the bare 7 for a port without a
  // path. The code is negative and Flow does not reach the write.
  Flow("A.success.n", "B.call", data, target, &read);
  EXPECT_LT(read, 0);  // A value that is no object cannot replace the whole input.
}

TEST(LocalData, MergesCallPortsIntoTheInputsAndOffersGraphConstants) {
  ErrorCollector errors;
  Block block(&errors);
  // The value of a port is a string that holds JSON of its own, hence the escaped quotes. Its id
  // names the place to fill: call.options.level becomes level inside options of the call inputs,
  // and call.weights a new entry at the top.
  ASSERT_TRUE(block.Read(FromJson(R"({"id": "f", "type": "Function", "implementation": {
      "pool": "P", "function": "f", "version": 1, "localDataPorts": [
        {"id": "call.options.level", "value": "{\"type\": \"int32\", \"value\": 3}"},
        {"id": "call.weights", "value": "{\"basicArray\": \"double\", \"value\": [1.5, 2]}"}]}})")))
      << errors.Join();
  // The inputs already hold options with a mode, so the port has to merge level into that set.
  // Replacing options would lose "fast" and fail the read of mode below.
  Parameters inputs = FromJson(R"({"options": {"mode": "fast"}})");
  EXPECT_TRUE(block.ApplyLocalData(inputs, PortKind::Call));
  int32_t level = 0;
  std::string mode;
  std::vector<double> weights;
  Parameters options = inputs.CreateEmptyParameters();
  ASSERT_GE(inputs.ReadParameters("options", options), 0);
  EXPECT_GE(options.ReadInt32("level", level), 0);
  EXPECT_GE(options.ReadString("mode", mode), 0);
  // The second number is written as 2 in the port, without a fraction, and still has to arrive as
  // a double.
  EXPECT_GE(inputs.ReadDoubleArray("weights", weights), 0);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(mode, "fast");
  EXPECT_EQ(weights, (std::vector<double>{1.5, 2}));

  Block graph(&errors);
  // The id count names no port. In a graph it is offered under PortKind::LocalData, and applying
  // that kind to an empty set yields the constant itself.
  ASSERT_TRUE(graph.Read(FromJson(R"({"id": "g", "type": "ExecutionGraph", "implementation": {
      "blocks": [{"id": "a", "type": "Logical", "implementation": {"mode": "joinAll"}}],
      "controlFlows": [{"from": "g.call", "to": "a.call"}],
      "localDataPorts": [{"id": "count", "value": "{\"type\": \"uint8\", \"value\": 4}"}]}})")))
      << errors.Join();
  Parameters constants = inputs.CreateEmptyParameters();
  graph.ApplyLocalData(constants, PortKind::LocalData);
  uint8_t count = 0;
  EXPECT_GE(constants.ReadUint8("count", count), 0);
  EXPECT_EQ(count, 4);
}

TEST(LocalData, RefusesBadPortsWithTheirTexts) {
  struct Case {
    const char* ports;
    const char* text;
  };
  // A value has to be a string whose JSON holds something: "{}" and a plain object are refused
  // with the same text. The type int33 does not exist, so that value counts as invalid JSON. The
  // ids x and localData.x name the same constant, so the last case is a duplicate.
  const Case cases[] = {
      {R"([{"id": "x"}])", "(Missing id or value)"},
      {R"([{"id": "x", "value": "{}"}])", "(Invalid empty id or value)"},
      {R"([{"id": "x", "value": {"type": "int32"}}])", "(Invalid empty id or value)"},
      {R"([{"id": "x", "value": "{\"type\": \"int33\", \"value\": 1}"}])", "(Invalid JSON for x)"},
      {R"([{"id": "x", "value": "{\"type\": \"int32\", \"value\": 1}"},
           {"id": "localData.x", "value": "{\"type\": \"int32\", \"value\": 2}"}])",
       "(An id appears twice)"},
  };
  for (const auto& c : cases) {
    // Each case gets its own collector, so the text of an earlier case cannot satisfy the search
    // below.
    ErrorCollector errors;
    Block graph(&errors);
    // The graph around the ports is the one that the test above reads with success, apart from its
    // ports, so a refusal here comes from them. The closing braces end the implementation and then
    // the graph.
    const std::string json = std::string(R"({"id": "g", "type": "ExecutionGraph", "implementation": {
        "blocks": [{"id": "a", "type": "Logical", "implementation": {"mode": "joinAll"}}],
        "controlFlows": [{"from": "g.call", "to": "a.call"}], "localDataPorts": )") +
                             c.ports + "}}";
    EXPECT_FALSE(graph.Read(FromJson(json))) << c.ports;
    EXPECT_NE(errors.Join().find(c.text), std::string::npos) << errors.Join();
  }
}

}  // namespace
}  // namespace ZEM::ExecutionGraph
