// The two recorders fed directly with the messages and answers that a node's record state hands them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/Limits.h"
#include "ZEM/Types.h"
#include "parameters/ParametersImpl.h"
#include "record/ExecGraphRecorder.h"
#include "record/JavaScriptRecorder.h"
#include "tests/record/RecordFixture.h"

using record_test::ControlFlows;
using record_test::RecordedGraph;
using record_test::Recording;
using record_test::Replay;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds by hand the messages and answers that recorders receive, so a test can choose their
// order, their guids and their flaws without calling a server. Bound gives a started recorder,
// Message and Answered feed it, and the test stops it and reads the file that it leaves under the
// base folder. The runtime of the base fixture provides parameter sets and types.
struct Recorders : Recording {
  ZEM::Parameters Set() { return client->CreateParameters(); }

  // The guid is what later ties an answer to this call. A test lowers the protocol to get a
  // message that the JavaScript recorder makes no piece of.
  ZEM::Parameters Call(const char* name, uint64_t guid, const ZEM::Parameters& args, uint8_t protocol = 2) {
    ZEM::Parameters message = Set();
    message.WriteUint8("protocol", protocol);
    message.WriteUint8("msgType", 9);
    message.WriteString("name", name);
    message.WriteInt32("version", 1);
    message.WriteUint64("guid", guid);
    message.WriteParameters("callArgs", args);
    return message;
  }
  /// One step of a command: `step` is "beginParameters", "sendParameters" or "endParameters".
  ZEM::Parameters Step(const char* step, uint64_t guid, const ZEM::Parameters& inputs) {
    // The message does not name its step anywhere else: the key under which the inputs are stored
    // tells begin, send and end apart.
    ZEM::Parameters message = Set();
    message.WriteUint8("protocol", 2);
    message.WriteUint8("msgType", 0);
    message.WriteString("command", "tally");
    message.WriteInt32("version", 1);
    message.WriteUint64("guid", guid);
    message.WriteParameters(step, inputs);
    return message;
  }
  /// An answer message carrying `payload` under `key` ("Params", "progress" or "error").
  HX::Binary Answer(uint64_t guid, const char* key, const ZEM::Parameters& payload) {
    // Answers are handed to a recorder in binary form, unlike messages. They carry no name of
    // their own, so the guid alone tells which call they belong to.
    ZEM::Parameters answer = Set();
    answer.WriteUint64("guid", guid);
    answer.WriteParameters(key, payload);
    return answer.ToBinary(false);
  }
  ZEM::Parameters Values(std::initializer_list<std::pair<const char*, int32_t>> values) {
    ZEM::Parameters set = Set();
    for (const auto& [key, value] : values) set.WriteInt32(key, value);
    return set;
  }

  std::unique_ptr<ZEM::Recorder> Bound(const std::string& name) {
    // The last argument is the beginning of a file path, to which the recorder adds its own
    // ending: the tests read Rc.zemrecord.js or Rc.zemrecord.json. The pool is only a name here,
    // as no call goes to it.
    auto recorder = ZEM::MakeRecorder(name, runtime->root->GetTypes().GetImpl(), "RcServe", base + "/Rc");
    ZEM::Parameters answer = Set();
    EXPECT_TRUE(recorder->Start(HX::ChannelId(), answer));
    return recorder;
  }
  void Message(ZEM::Recorder& recorder, ZEM::RecordEvent event, const std::string& name,
               const ZEM::Parameters& message) {
    // The channel is the same default one that Bound starts the recorder with, since a recorder is
    // bound to its requester's channel.
    recorder.RecordMessage(event, "RcServe", name, 1, message, HX::ChannelId());
  }
  void Answered(ZEM::Recorder& recorder, ZEM::RecordEvent event, const std::string& name, const HX::Binary& answer) {
    recorder.RecordAnswer(event, "RcServe", name, 1, answer, HX::ChannelId());
  }
};

// Values the script cannot write are skipped or spelled as the script reads them, a message that gives no piece
// takes no call index, and a command step that expects no answer lets the next call start: the script runs through.
TEST_F(Recorders, AScriptWithOddValuesUnreadableMessagesAndSilentStepsRunsToItsEnd) {
  const auto recorder = Bound("JavaScript");
  ZEM::Parameters odd = Set();
  // JSON has no form for NaN and the infinities, while a script can spell them as NaN and
  // -Infinity.
  odd.WriteDouble("nan", std::numeric_limits<double>::quiet_NaN());
  odd.WriteDouble("low", -std::numeric_limits<double>::infinity());
  odd.WriteDoubleArray("many", std::vector<double>{1.5, std::numeric_limits<double>::infinity()});
  const std::string json = "{\"a\":1}";
  // An entry laid out by hand: one leading byte, eight bytes of size, four bytes of kind, then the
  // text. The size counts the kind and the text, so the seven characters of this JSON give 4 + 7 =
  // 11.
  std::string blob = {24};
  const uint64_t size = 4 + json.size();
  const uint32_t kind = 0x5A450002;
  blob.append(reinterpret_cast<const char*>(&size), 8).append(reinterpret_cast<const char*>(&kind), 4).append(json);
  // The finished bytes go in through the implementation, since they already form a whole entry and
  // no value is left to encode.
  ZEM::ParametersImpl::Of(odd).Store("json", HX::Binary(std::string_view(blob)));
  // The recorded answer has the same numbers but no JSON entry, because the script only marks that
  // value with a comment and does not write it.
  ZEM::Parameters plain = Set();
  plain.WriteDouble("nan", std::numeric_limits<double>::quiet_NaN());
  plain.WriteDouble("low", -std::numeric_limits<double>::infinity());
  plain.WriteDoubleArray("many", std::vector<double>{1.5, std::numeric_limits<double>::infinity()});

  Message(*recorder, ZEM::RecordEvent::FunctionCall, "odd", Call("odd", 1, odd));
  Answered(*recorder, ZEM::RecordEvent::FunctionSuccess, "odd", Answer(1, "Params", plain));
  Message(*recorder, ZEM::RecordEvent::FunctionCall, "lost", Call("lost", 2, Set(), 1));  // no piece
  Message(*recorder, ZEM::RecordEvent::CommandMessage, "tally", Step("beginParameters", 3, Values({{"start", 1}})));
  Answered(*recorder, ZEM::RecordEvent::CommandAnswer, "tally", Answer(3, "Params", Values({{"start", 1}})));
  Message(*recorder, ZEM::RecordEvent::CommandMessage, "tally", Step("sendParameters", 3, Set()));  // silent
  Message(*recorder, ZEM::RecordEvent::CommandMessage, "tally", Step("endParameters", 3, Values({{"total", 1}})));
  Answered(*recorder, ZEM::RecordEvent::CommandAnswer, "tally", Answer(3, "Params", Values({{"total", 1}})));
  ZEM::Parameters closed = Set();
  ASSERT_TRUE(recorder->Stop(closed));

  std::string text;
  ASSERT_TRUE(HX::readFile(base + "/Rc.zemrecord.js", text));
  // The indices show what counts as a piece: "odd" is 0, the begin step 1, the silent send step 2
  // and the end step 3. Had the unreadable "lost" message taken an index, the two steps named here
  // would be 2 and 4.
  for (const char* part :
       {".writeDouble('nan', NaN);", ".writeDouble('low', -Infinity);", "Infinity]);", "// THERE IS A JSON VALUE HERE",
        "//----->In 1 Command tally", "//----->In 3 Command tally"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // The last two are the spellings that C's own number formatting gives, which are not JavaScript
  // values.
  for (const char* part : {"lost", "ValueType error", "nan)", "inf)"})
    EXPECT_EQ(text.find(part), std::string::npos) << part;
  const std::string out = Replay(base + "/Rc.zemrecord.js", "echo", base);
  if (out.empty()) GTEST_SKIP() << "Node.js is not installed";
  EXPECT_THAT(out, Not(HasSubstr("Error")));
  EXPECT_THAT(out, HasSubstr("->command terminated: name tally"));
  EXPECT_THAT(out, HasSubstr("End of replay"));
}

// An answer that no expectation waits for ends the replay instead of failing inside the script.
TEST_F(Recorders, AnAnswerBeyondTheLastExpectationStopsTheReplay) {
  // One call and one answer are recorded, so the script has a single expectation, at position 0.
  // The second answer of the "twice" mode arrives at position 1, where nothing waits for it.
  const auto recorder = Bound("JavaScript");
  Message(*recorder, ZEM::RecordEvent::FunctionCall, "f", Call("f", 1, Values({{"x", 1}})));
  Answered(*recorder, ZEM::RecordEvent::FunctionSuccess, "f", Answer(1, "Params", Values({{"x", 1}})));
  ZEM::Parameters closed = Set();
  ASSERT_TRUE(recorder->Stop(closed));
  const std::string out = Replay(base + "/Rc.zemrecord.js", "twice", base);
  if (out.empty()) GTEST_SKIP() << "Node.js is not installed";
  EXPECT_THAT(out, HasSubstr("->UNEXPECTED answer at position 1"));
  EXPECT_THAT(out, Not(HasSubstr("TypeError")));
}

// Overlapping calls: each answer goes to the block of its own call, and an answer of a call that this record did
// not see (an in-process error, say) belongs to none.
TEST_F(Recorders, AGraphRecordGivesEachAnswerToTheBlockOfItsCall) {
  const auto recorder = Bound("ExecGraph");
  Message(*recorder, ZEM::RecordEvent::FunctionCall, "f", Call("f", 11, Values({{"x", 1}})));
  Message(*recorder, ZEM::RecordEvent::FunctionCall, "g", Call("g", 12, Values({{"x", 2}})));
  // No message carried guid 99. Neither the name "f", which does match a recorded call, nor the
  // order of arrival may give this error to a block.
  Answered(*recorder, ZEM::RecordEvent::FunctionError, "f", Answer(99, "error", Values({{"code", 5}})));
  // The answers arrive in the reverse order of the calls, so assigning them by position would swap
  // the two results.
  Answered(*recorder, ZEM::RecordEvent::FunctionSuccess, "g", Answer(12, "Params", Values({{"r", 2}})));
  Answered(*recorder, ZEM::RecordEvent::FunctionSuccess, "f", Answer(11, "Params", Values({{"r", 1}})));
  ZEM::Parameters closed = Set();
  ASSERT_TRUE(recorder->Stop(closed));

  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(base + "/Rc.zemrecord.json"));
  // The blocks are chained in the order of the calls, whatever the order of their answers.
  EXPECT_THAT(ControlFlows(RecordedGraph(file)),
              ElementsAre("$ref:$.call>blocks[0].call", "blocks[0].success>blocks[1].call",
                          "blocks[1].success>$ref:$.success"));
  ZEM::Parameters outputs = Set();
  ASSERT_TRUE(outputs.ImportFromString(VELUnicodeString(file.ReadRawObject("outputs"))));
  // The stray error must leave no trace at all, not even an empty set of errors.
  EXPECT_FALSE(outputs.Exists("receivedErrors"));
  ZEM::Parameters successes = Set(), first = Set(), second = Set();
  ASSERT_EQ(outputs.ReadParameters("receivedSuccesses", successes), S_OK);
  ASSERT_EQ(successes.ReadParameters("blocks0", first), S_OK);
  ASSERT_EQ(successes.ReadParameters("blocks1", second), S_OK);
  int32_t r0 = 0, r1 = 0;
  first.ReadInt32("r", r0);
  second.ReadInt32("r", r1);
  // Block 0 belongs to guid 11, whose answer came last and holds 1; block 1 belongs to guid 12 and
  // holds 2.
  EXPECT_EQ(r0, 1);
  EXPECT_EQ(r1, 2);
}

// A command's first error is its block's exit; the answers after it are dropped.
TEST_F(Recorders, ACommandLeavesItsGraphBlockThroughItsFirstError) {
  const auto recorder = Bound("ExecGraph");
  Message(*recorder, ZEM::RecordEvent::CommandMessage, "tally", Step("beginParameters", 3, Values({{"start", 1}})));
  // An answer that comes before the error counts as progress and does not end the block.
  Answered(*recorder, ZEM::RecordEvent::CommandAnswer, "tally", Answer(3, "Params", Values({{"total", 1}})));
  Answered(*recorder, ZEM::RecordEvent::CommandError, "tally", Answer(3, "error", Values({{"code", 4}})));
  Answered(*recorder, ZEM::RecordEvent::CommandAnswer, "tally", Answer(3, "Params", Values({{"total", 2}})));
  recorder->RecordCommandEnd("RcServe", "tally", 1, HX::ChannelId());
  ZEM::Parameters closed = Set();
  ASSERT_TRUE(recorder->Stop(closed));

  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(base + "/Rc.zemrecord.json"));
  // The block is left through its error port, yet that flow leads to the success of the recorded
  // function, so the graph itself ends normally.
  EXPECT_THAT(ControlFlows(RecordedGraph(file)),
              ElementsAre("$ref:$.call>blocks[0].call", "blocks[0].error>$ref:$.success"));
  const auto progresses = file.ReadObjects("progresses");
  // Only the answer with total 1 is kept as progress. The one with total 2 came after the error
  // and would make a second entry.
  ASSERT_EQ(progresses.size(), 1u);
  EXPECT_EQ(progresses[0].ReadObject("content").ReadObject("description").ReadString("value"),
            "The block zemCallZEMCommand_v2 (blocks[0]) has exited through the port blocks[0].progress.");
  ZEM::Parameters outputs = Set(), errors = Set();
  ASSERT_TRUE(outputs.ImportFromString(VELUnicodeString(file.ReadRawObject("outputs"))));
  ASSERT_EQ(outputs.ReadParameters("receivedErrors", errors), S_OK);
  EXPECT_TRUE(errors.Exists("blocks0"));
}

// A call whose inputs nest deeper than the export form allows cannot be recorded whole: the recorder says so, and
// the file keeps the record as it stood rather than a record without its inputs.
TEST_F(Recorders, AGraphRecordOfInputsTooDeepToExportIsReportedAndNotWritten) {
  const auto recorder = Bound("ExecGraph");
  // The first call can be exported, and the recorder writes its file at once, without waiting for
  // Stop. That gives the state to compare with later.
  Message(*recorder, ZEM::RecordEvent::FunctionCall, "f", Call("f", 11, Values({{"x", 1}})));
  std::string before;
  ASSERT_TRUE(HX::readFile(base + "/Rc.zemrecord.json", before));
  ZEM::Parameters deep = Values({{"x", 2}});
  // Each round wraps the set in one more, so the innermost values end up below as many outer sets
  // as the limit allows levels, which is one level too many.
  for (int level = 0; level < HX::kNestingLimit; ++level) {
    ZEM::Parameters outer = Set();
    outer.WriteParameters("in", deep);
    deep = outer;
  }
  // Confirms the condition first: the export of such a set gives an empty text, and the recorder
  // must not take that for a call without inputs.
  ASSERT_EQ(deep.ExportToString().ToUTF8(), "");
  Message(*recorder, ZEM::RecordEvent::FunctionCall, "g", Call("g", 12, deep));
  EXPECT_TRUE(runtime->published.WaitFor("is not written: the inputs recorded hold a set nested too deep"));
  std::string after;
  ASSERT_TRUE(HX::readFile(base + "/Rc.zemrecord.json", after));
  // The whole text is compared, so the earlier record must be neither shortened nor extended by
  // the failed write.
  EXPECT_EQ(after, before);
  ZEM::Parameters closed = Set();
  // The failure also shows when the recorder is stopped, so a caller that missed the message still
  // learns of it.
  EXPECT_FALSE(recorder->Stop(closed));
}

}  // namespace
