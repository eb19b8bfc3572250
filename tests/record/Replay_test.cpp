#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/RecordClientAPI.h"
#include "ZEM/Request.h"
#include "tests/record/RecordFixture.h"

using record_test::Recording;
using record_test::Texts;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

std::string Stringified(const ZEM::Parameters& set) {
  VELUnicodeString text;
  set.Stringify(text);
  return set.GetObjectType().ToUTF8() + " " + text.ToUTF8();
}

/// Runs count once: begin at `start`, one do adding `add`, end; waits for its three answers.
void Count(ZEM::Node& client, const HX::NodeId& target, int32_t start, int32_t add) {
  fixture::Answers answers;
  ZEM::IterativeRequest request =
      client.CreateIterativeRequest(target, "count", 1, answers.Callbacks(false, false).GetOnSuccess());
  ZEM::Parameters begin = client.CreateParameters(), step = client.CreateParameters();
  begin.WriteInt32("start", start);
  step.WriteInt32("add", add);
  ASSERT_EQ(request.Begin(begin), S_OK);
  ASSERT_EQ(request.Send(step), S_OK);
  ASSERT_EQ(request.End(client.CreateParameters()), S_OK);
  ASSERT_TRUE(answers.WaitFor(3));
}

// The graph file of a record is a function definition: deployed in a pool that serves the recorded callables, a
// call with the recorded inputs makes the recorded calls again and answers the recorded outputs and progress.
TEST_F(Recording, ARecordedGraphDeployedAsAFunctionReplaysItsCallsAndAnswersWhatWasRecorded) {
  ZEM::RecordClientAPI record(*client);
  record.Start({"RcServe"}, "");
  HX::NodeId target;
  ASSERT_EQ(client->Select("RcServe", target, HX::Criterion::Timeout(5)), S_OK);
  {
    ZEM::Parameters inputs = client->CreateParameters();
    inputs.WriteInt32("i", 7);
    inputs.WriteDouble("d", 2.5);
    inputs.WriteString("s", "seven");
    fixture::Answers answers;
    ASSERT_EQ(client->CallAndWait(target, "echo", 1, inputs, answers.Callbacks()), S_OK);
  }
  {
    ZEM::Parameters inputs = client->CreateParameters();
    inputs.WriteInt32("n", 2);
    fixture::Answers answers;
    ASSERT_EQ(client->CallAndWait(target, "progress", 1, inputs, answers.Callbacks()), S_OK);
    ASSERT_THAT(answers.Events(), SizeIs(3));
  }
  Count(*client, target, 1, 2);
  const ZEM::RecordResults results = record.Stop();
  ASSERT_THAT(Texts(results.recordPaths), ElementsAre(HasSubstr("/RcServe.zemrecord.json")));
  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(results.recordPaths[0].ToUTF8()));

  // A pool that serves what RcServe serves, with the record's function in it.
  const std::string pool = deployed + "/resources/ZEMDeployedCommands/RcReplay";
  ASSERT_TRUE(HX::createDirectories(pool));
  ASSERT_TRUE(HX::writeFile(pool + "/RcReplay.json", R"({"grammarVersion": 2, "desc": "replays records",
    "imports": [{"pool": "RtServe"}, {"pool": "ZEMIntrospection"}]})"));
  ASSERT_TRUE(HX::writeFile(pool + "/replayed_v1.json", file.ReadRawObject("function")));
  Restart(deployed);
  runtime->Node("RcReplay");
  HX::NodeId replayer;
  ASSERT_EQ(client->Select("RcReplay", replayer, HX::Criterion::Timeout(5)), S_OK);
  ZEM::Parameters inputs = client->CreateParameters();
  ASSERT_TRUE(inputs.ImportFromString(VELUnicodeString(file.ReadRawObject("inputs"))));
  fixture::Answers answers;
  ASSERT_EQ(client->CallAndWait(replayer, "replayed", 1, inputs, answers.Callbacks()), S_OK);

  std::vector<std::string> expected;
  for (const JSON::JIStream& progress : file.ReadObjects("progresses")) {
    ZEM::Parameters event = client->CreateParameters();
    ASSERT_TRUE(event.ImportFromString(VELUnicodeString(progress.ToString())));
    expected.push_back("progress|" + Stringified(event));
  }
  ASSERT_THAT(expected, SizeIs(5));  // two of progress, three of count
  ZEM::Parameters outputs = client->CreateParameters();
  ASSERT_TRUE(outputs.ImportFromString(VELUnicodeString(file.ReadRawObject("outputs"))));
  expected.push_back("success|" + Stringified(outputs));
  std::vector<std::string> received;
  const std::vector<std::string> events = answers.Events();
  const std::vector<ZEM::Parameters> sets = answers.Sets();
  for (size_t i = 0; i < sets.size(); ++i)
    received.push_back(events[i].substr(0, events[i].find('|') + 1) + Stringified(sets[i]));
  EXPECT_EQ(received, expected);
}

// Once a message marks the node as replaying, what arrives is turned back from the translated form and what it
// answers is translated: the record's forms go in and come out, the implementation sees its own.
TEST_F(Recording, ReplayModeTranslatesTypesBackOnTheWayInAndForwardOnTheWayOut) {
  HX::NodeId target;
  ASSERT_EQ(client->Select("RcServe", target, HX::Criterion::Timeout(5)), S_OK);
  const auto thermo = [&](fixture::Answers& answers) {
    ZEM::Parameters t = client->CreateParameters();
    t.WriteDouble("degrees", 212);
    ASSERT_EQ(t.DeclareAsObject("RcFahrenheit"), S_OK);
    ZEM::Parameters inputs = client->CreateParameters();
    inputs.WriteParameters("t", t);
    ASSERT_EQ(client->CallAndWait(target, "thermo", 1, inputs, answers.Callbacks()), S_OK);
  };
  fixture::Answers refused;
  thermo(refused);  // not replaying: the translated form is no RcCelsius
  EXPECT_THAT(refused.Events(), ElementsAre(HasSubstr("Expected Type <RcCelsius>")));

  // A replayed command puts the node in replay mode for good.
  fixture::Answers counted;
  ZEM::IterativeRequest request =
      client->CreateIterativeRequest(target, "count", 1, counted.Callbacks(false, false).GetOnSuccess());
  request.SetReplayMode();
  ZEM::Parameters begin = client->CreateParameters();
  begin.WriteInt32("start", 1);
  ASSERT_EQ(request.Begin(begin), S_OK);
  ASSERT_EQ(request.End(client->CreateParameters()), S_OK);
  ASSERT_TRUE(counted.WaitFor(2)) << ::testing::PrintToString(counted.Events());

  fixture::Answers answers;
  thermo(answers);
  ASSERT_THAT(answers.Sets(), SizeIs(1)) << ::testing::PrintToString(answers.Events());
  const ZEM::Parameters answer = answers.Sets()[0];
  std::string seen;
  answer.ReadString("seen", seen);
  EXPECT_EQ(seen, "RcCelsius 100");  // what the implementation saw
  ZEM::Parameters t = client->CreateParameters();
  ASSERT_EQ(answer.ReadParameters("t", t), S_OK);
  double degrees = 0;
  t.ReadDouble("degrees", degrees);
  EXPECT_EQ(t.GetObjectType().ToUTF8(), "RcFahrenheit");  // what the caller gets back
  EXPECT_DOUBLE_EQ(degrees, 212);
}

}  // namespace
