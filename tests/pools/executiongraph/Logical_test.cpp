/*
 * Drives single logical blocks without a graph around them. The fixture reads a definition of
 * block B, and its Call records the call in an ExecutionContext, executes the block and turns the
 * callbacks into an Outcome. The context is kept between calls, so the modes that join see the
 * earlier ones. Several tests are tables of inputs with the expected exits, outputs or error
 * texts.
 */
#include <gtest/gtest.h>

#include "GraphJson.h"
#include "ZEM/ErrorCollector.h"
#include "pools/executiongraph/blocks/LogicalImplementation.h"
#include "pools/executiongraph/engine/ExecutionContext.h"

namespace ZEM::ExecutionGraph {
namespace {

using Testing::FromJson;

// result is what Execute returned: S_OK when the call passed, S_FALSE when the block held or
// ignored it. The other members stay empty unless their callback ran, so a test can tell a silent
// call from an answered one.
struct Outcome {
  long result = S_OK;
  std::string exit;  // Empty when no exit was taken.
  std::optional<Parameters> output;
  std::string error;
};

// One block with its own context. errors_ stands before block_ because the block is given its
// address, and members are built in order of declaration and destroyed in reverse.
class LogicalBlock {
 public:
  explicit LogicalBlock(const std::string& implementation) : block_(&errors_) {
    ok_ = block_.Read(FromJson(R"({"id": "B", "type": "Logical", "implementation": )" + implementation + "}"));
  }

  bool Ok() const { return ok_; }
  std::string Errors() const { return errors_.Join(); }

  /// One call at `port`, recorded first as the block runtime does.
  Outcome Call(const std::string& port, const std::string& inputs = "{}") {
    const Parameters data = FromJson(inputs);
    Outcome outcome;
    BlockCall call;
    call.port = ControlPort::Parse(port);
    call.inputs = &data;
    call.context = &context_;
    const AnswerHandler onAnswer = [&](const ControlPort& exit, const Parameters& output) {
      outcome.exit = exit.Text();
      outcome.output = output;
      return S_OK;
    };
    const FailureHandler onError = [&](const ControlPort&, const Parameters&, const std::string& text) {
      outcome.error = text;
      return E_FAIL;
    };
    call.onAnswer = &onAnswer;
    call.onError = &onError;
    // Each call gets an execution number of its own, counted from 1. waitAll finds its partners
    // among the calls recorded here, so the block has to be executed after this line.
    context_.AddCall(call.port, ++execution_);
    outcome.result = block_.Execute(call);
    return outcome;
  }

  ExecutionContext& Context() { return context_; }

 private:
  ErrorCollector errors_;
  Block block_;
  bool ok_ = false;
  ExecutionContext context_{nullptr};
  uint32_t execution_ = 0;
};

TEST(LogicalBlock, RefusesIncompleteDefinitions) {
  // Mode names are case-sensitive, so Add fails, and subtract is not a mode while substract is.
  // waitAll is refused without nbPorts and onlyOne with 0 of them, whereas modes such as joinAll
  // and ifCondi do without the number.
  for (const char* definition : {R"({"mode": "Add"})", R"({"mode": "subtract"})", R"({"mode": "waitAll"})",
                                 R"({"mode": "onlyOne", "nbPorts": 0})", R"({"nbPorts": 2})"}) {
    LogicalBlock block(definition);
    EXPECT_FALSE(block.Ok()) << definition;
    EXPECT_NE(
        block.Errors().find("Incomplete or incoherent Logical definition (Missing mode or valid number of port(s))"),
        std::string::npos);
  }
  for (const char* definition : {R"({"mode": "substract"})", R"({"mode": "joinAll"})", R"({"mode": "ifCondi"})",
                                 R"({"mode": "arrayPush"})", R"({"mode": "forEach", "nbPorts": 1})"}) {
    EXPECT_TRUE(LogicalBlock(definition).Ok()) << definition;
  }
}

// The join needs a call at in1 and one at in2. Two at in1 do not make up for in2, so both are
// held; the call at in2 then uses up one of them and leaves the other.
TEST(LogicalBlock, WaitAllJoinsOneCallOfEachNumberedPort) {
  LogicalBlock block(R"({"mode": "waitAll", "nbPorts": 2})");
  EXPECT_EQ(block.Call("B.call.in1").result, S_FALSE);
  EXPECT_EQ(block.Call("B.call.in1").result, S_FALSE);  // Two calls, none at in2.
  const auto joined = block.Call("B.call.in2");
  EXPECT_EQ(joined.result, S_OK);
  EXPECT_EQ(joined.exit, "B.success.out");
  EXPECT_EQ(block.Context().CountCalls("B"), 1u);  // One call at in1 stays held.

  // At the port without a name the calls are merely counted: the second of two completes the join,
  // and the exit has no name either.
  LogicalBlock unnamed(R"({"mode": "waitAll", "nbPorts": 2})");
  EXPECT_EQ(unnamed.Call("B.call").result, S_FALSE);
  EXPECT_EQ(unnamed.Call("B.call").exit, "B.success");
}

TEST(LogicalBlock, FlowModesTakeTheirExits) {
  struct Step {
    const char* port;
    const char* inputs;
    long result;
    const char* exit;
    const char* output;  // Expected output data, when an exit is taken.
  };
  // The steps of a case run in order on the same block, so an earlier step can change the outcome
  // of a later one.
  struct Case {
    const char* definition;
    std::vector<Step> steps;
  };
  // onlyOne passes the first call and answers the second with S_FALSE. The port number picks the
  // value: in1 returns value1, here 4, as selectedValue, and forEach at in3 without a value3 takes
  // its exit with no data. For ifCondi the entry decides how false is told: from B.call it leaves
  // by B.error, from B.call.in by B.success.false. setValue turns valueIn2 into valueOut2.
  const Case cases[] = {
      {R"({"mode": "onlyOne", "nbPorts": 2})",
       {{"B.call.in1", R"({"value1": 4, "value2": 5})", S_OK, "B.success.out", R"({"selectedValue": 4})"},
        {"B.call.in2", R"({"value2": 5})", S_FALSE, "", nullptr}}},
      {R"({"mode": "forEach", "nbPorts": 3})",
       {{"B.call.in3", "{}", S_OK, "B.success.out", "{}"},
        {"B.call.in2", R"({"value2": "x"})", S_OK, "B.success.out", R"({"selectedValue": "x"})"},
        {"B.call.other", "{}", E_FAIL, "", nullptr}}},
      {R"({"mode": "ifCondi"})",
       {{"B.call", R"({"condition": false})", S_OK, "B.error", "{}"},
        {"B.call.in", R"({"condition": false})", S_OK, "B.success.false", "{}"},
        {"B.call.in", R"({"condition": true})", S_OK, "B.success.true", "{}"},
        {"B.call.x", R"({"condition": true})", E_FAIL, "", nullptr}}},
      {R"({"mode": "isEqual"})",
       {{"B.call.in", R"({"value1": "a", "value2": "a"})", S_OK, "B.success.true", "{}"},
        {"B.call", R"({"value1": 1, "value2": 2})", S_OK, "B.error", "{}"}}},
      {R"({"mode": "setValue"})",
       {{"B.call.in", R"({"valueIn": 1, "valueIn2": "b"})", S_OK, "B.success.out",
         R"({"valueOut": 1, "valueOut2": "b"})"}}},
  };
  for (const auto& c : cases) {
    LogicalBlock block(c.definition);
    ASSERT_TRUE(block.Ok()) << block.Errors();
    for (const auto& step : c.steps) {
      const auto outcome = block.Call(step.port, step.inputs);
      EXPECT_EQ(outcome.result, step.result) << c.definition << " " << step.port;
      EXPECT_EQ(outcome.exit, step.exit) << c.definition << " " << step.port;
      if (step.output != nullptr && outcome.output) {
        EXPECT_TRUE(*outcome.output == FromJson(step.output)) << c.definition << " " << step.port;
      }
    }
  }
}

TEST(LogicalBlock, RunTimeFaultsGoToTheErrorCallbackWithTheirTexts) {
  struct Case {
    const char* definition;
    const char* port;
    const char* inputs;
    const char* text;
  };
  // Values are not converted to fit: the number 1 is no condition, an int32 5 and an int64 5
  // cannot be compared, and a string cannot be pushed onto an int32 array. Index 1 lies outside
  // [1], whose last index is 0. An unknown entry such as B.call.x gets the text for bad values
  // although both values are fine. The setValue text ends with a space that belongs to it.
  const Case cases[] = {
      {R"({"mode": "ifCondi"})", "B.call", R"({"condition": 1})",
       "Missing 'if' condition or it is not a boolean value."},
      {R"({"mode": "isEqual"})", "B.call", R"({"value1": 5, "value2:int64": 5})",
       "Missing 'isEqual' value1 and/or value2 or they have incompatible types."},
      {R"({"mode": "isEqual"})", "B.call.x", R"({"value1": 5, "value2": 5})",
       "Missing 'isEqual' value1 and/or value2 or they have incompatible types."},
      {R"({"mode": "setValue"})", "B.call", R"({"valueIn1": 1, "foo": 2})",
       "Invalid data label 'foo' for 'setValue' logical block. "},
      {R"({"mode": "add"})", "B.call", R"({"value1": 1, "count": 2})",
       "Invalid data for logical calculator block id: 19"},
      {R"({"mode": "arrayPush"})", "B.call", R"({"arrayIn": 1, "value": 2})",
       "Invalid data for logical array block id: 14"},
      {R"({"mode": "arrayRemove"})", "B.call", R"({"arrayIn": [1], "index": 1})",
       "Invalid data for logical array block id: 15"},
      {R"({"mode": "arrayPop"})", "B.call", R"({"arrayIn": []})", "Invalid data for logical array block id: 13"},
      {R"({"mode": "arrayGet"})", "B.call", R"({"array": [1, 2]})", "Invalid data for logical array block id: 9"},
      {R"({"mode": "arrayPush"})", "B.call", R"({"arrayIn": [1], "value": "x"})",
       "Invalid data for logical array block id: 14"},
  };
  for (const auto& c : cases) {
    LogicalBlock block(c.definition);
    ASSERT_TRUE(block.Ok()) << block.Errors();
    const auto outcome = block.Call(c.port, c.inputs);
    EXPECT_EQ(outcome.error, c.text) << c.definition << " " << c.inputs;
    EXPECT_EQ(outcome.exit, "") << c.definition;
  }
}

// Values are folded from value1 on, as in 10 - 1 - 2 = 7, and the type declared for result governs
// the arithmetic: 7 / 2 is 3 by default and 3.5 as a double.
TEST(LogicalBlock, CalculatorsFoldTheValuesInTheDeclaredType) {
  struct Case {
    const char* definition;
    const char* inputs;
    const char* exit;
    const char* output;
  };
  // At the edges of the types, 16 * 16 = 256 wraps to 0 in a uint8, the lowest int32 divided by -1
  // stays the lowest, and 1e300 is cut to 2147483647, the highest. A fraction is dropped, so 2.9 +
  // 1 gives 3. A zero divisor, also -0.0, leaves through B.success.invalid without data. Inputs
  // such as 2.9 are declared double because FromJson stores them so.
  const Case cases[] = {
      {R"({"mode": "add"})", R"({"value1": 2, "value2": 3})", "B.success.out", R"({"result": 5})"},
      {R"({"mode": "substract"})", R"({"value1": 10, "value2": 1, "value10": 2})", "B.success.out", R"({"result": 7})"},
      {R"({"mode": "divide", "outputDataTypes": [{"name": "result", "type": "double"}]})",
       R"({"value1": 7, "value2": 2})", "B.success.out", R"({"result:double": 3.5})"},
      {R"({"mode": "divide"})", R"({"value1": 7, "value2": 2})", "B.success.out", R"({"result": 3})"},
      {R"({"mode": "divide"})", R"({"value1": 7, "value2": 0})", "B.success.invalid", "{}"},
      {R"({"mode": "divide", "outputDataTypes": [{"name": "result", "type": "double"}],
           "inputDataTypes": [{"name": "value1", "type": "double"}, {"name": "value2", "type": "double"}]})",
       R"({"value1": 1.5, "value2": -0.0})", "B.success.invalid", "{}"},
      {R"({"mode": "multiply", "outputDataTypes": [{"name": "result", "type": "uint8"}]})",
       R"({"value1": 16, "value2": 16})", "B.success.out", R"({"result:uint8": 0})"},
      {R"({"mode": "divide"})", R"({"value1": -2147483648, "value2": -1})", "B.success.out",
       R"({"result": -2147483648})"},
      {R"({"mode": "add", "inputDataTypes": [{"name": "value1", "type": "double"}]})",
       R"({"value1": 1e300, "value2": 0})", "B.success.out", R"({"result": 2147483647})"},
      {R"({"mode": "add", "inputDataTypes": [{"name": "value1", "type": "double"}]})",
       R"({"value1": 2.9, "value2": 1})", "B.success.out", R"({"result": 3})"},
  };
  for (const auto& c : cases) {
    LogicalBlock block(c.definition);
    ASSERT_TRUE(block.Ok()) << block.Errors();
    const auto outcome = block.Call("B.call", c.inputs);
    EXPECT_EQ(outcome.exit, c.exit) << c.definition << " " << c.inputs << " " << outcome.error;
    ASSERT_TRUE(outcome.output) << c.definition;
    EXPECT_TRUE(*outcome.output == FromJson(c.output)) << c.definition << " " << c.inputs;
  }
}

TEST(LogicalBlock, ArrayModesWorkOnEveryElementType) {
  struct Case {
    const char* mode;
    const char* inputs;
    const char* exit;
    const char* output;
  };
  // arrayConcat takes its parts in text order of their names, so array10 comes between array1 and
  // array2 and the result is [1, 4, 2, 3]. arrayUnshift puts a and b in front of 5 in that order.
  // arrayGetIndex returns the first match, index 1 for 7 in [3, 7, 7], and a value that is not
  // there has an exit of its own and is no fault. arrayPop, arrayShift and arrayRemove return the
  // element beside the shortened array.
  const Case cases[] = {
      {"arrayPush", R"({"arrayIn": [1, 2], "value": 3})", "B.success.out", R"({"arrayOut": [1, 2, 3]})"},
      {"arrayUnshift", R"({"arrayIn": [5], "a": 1, "b": 2})", "B.success.out", R"({"arrayOut": [1, 2, 5]})"},
      {"arrayInsert", R"({"arrayIn": [1, 4], "index": 1, "value": 9})", "B.success.out", R"({"arrayOut": [1, 9, 4]})"},
      {"arrayPop", R"({"arrayIn": ["x", "y"]})", "B.success.out", R"({"value": "y", "arrayOut": ["x"]})"},
      {"arrayShift", R"({"arrayIn": ["x", "y"]})", "B.success.out", R"({"value": "x", "arrayOut": ["y"]})"},
      {"arrayRemove", R"({"arrayIn": [1.5, 2.5], "index": 0})", "B.success.out",
       R"({"value:double": 1.5, "arrayOut": [2.5]})"},
      {"arrayGet", R"({"array": [true, false], "index": 1})", "B.success.out", R"({"value": false})"},
      {"arraySet", R"({"arrayIn": [1, 2], "index": 0, "value": 7})", "B.success.out", R"({"arrayOut": [7, 2]})"},
      {"arrayLength", R"({"array:uint8[]": [1, 2, 3]})", "B.success.out", R"({"length": 3})"},
      {"arrayGetIndex", R"({"array": [3, 7, 7], "value": 7})", "B.success.found", R"({"index": 1})"},
      {"arrayGetIndex", R"({"array": [3, 7, 7], "value": 8})", "B.success.notFound", "{}"},
      {"arrayConcat", R"({"array1": [1], "array2": [2, 3], "array10": [4]})", "B.success.out",
       R"({"newArray": [1, 4, 2, 3]})"},
      {"arrayPush", R"({"arrayIn": [{"a": 1}], "value": {"b": 2}})", "B.success.out",
       R"({"arrayOut": [{"a": 1}, {"b": 2}]})"},
  };
  for (const auto& c : cases) {
    LogicalBlock block(std::string(R"({"mode": ")") + c.mode + "\"}");
    ASSERT_TRUE(block.Ok()) << block.Errors();
    const auto outcome = block.Call("B.call", c.inputs);
    EXPECT_EQ(outcome.exit, c.exit) << c.mode << " " << c.inputs << " " << outcome.error;
    ASSERT_TRUE(outcome.output) << c.mode << " " << c.inputs;
    EXPECT_TRUE(*outcome.output == FromJson(c.output)) << c.mode << " " << c.inputs;
  }
  // length is an int32 unless the definition declares another type.
  LogicalBlock declared(R"({"mode": "arrayLength", "outputDataTypes": [{"name": "length", "type": "uint64"}]})");
  EXPECT_TRUE(*declared.Call("B.call", R"({"array": [1, 2, 3]})").output == FromJson(R"({"length:uint64": 3})"));
}

// The exit is recorded after its call, so the context still lists a call's own target while the
// call runs. The first call sees two targets at B.call, its own and one to come, and is held.
// RecordExit removes one, and the second call finds just its own left and passes.
TEST(LogicalBlock, JoinAllPassesOnlyTheLastCallThatCanReachIt) {
  LogicalBlock block(R"({"mode": "joinAll"})");
  block.Context().SetExpectedTargets(100, {ControlPort::Parse("B.call"), ControlPort::Parse("B.call")});
  EXPECT_EQ(block.Call("B.call").result, S_FALSE);
  block.Context().RecordExit(100, ControlPort::Parse("B.call"), false);
  EXPECT_EQ(block.Call("B.call.in").exit, "B.success.out");
}

}  // namespace
}  // namespace ZEM::ExecutionGraph
