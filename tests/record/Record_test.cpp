/*
 * Records the calls that client nodes make and checks what a record leaves behind: its files,
 * warnings and folders, and the graph or replay script inside. The usual path is that a
 * RecordClientAPI starts a record on a client node, a selection carries it to a server's node,
 * calls are made, and Stop returns the paths that the test then opens. Start therefore comes
 * before the selection. Replay scripts run in Node.js under a stub host, and one server runs in a
 * process of its own.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/RecordClientAPI.h"
#include "record/RecordSession.h"
#include "tests/record/RecordFixture.h"

using record_test::ControlFlows;
using record_test::RecordedGraph;
using record_test::Recording;
using record_test::Replay;
using record_test::Texts;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

TEST_F(Recording, ARecordListsEveryNodesFilesAndWarningsAndItsGraphHoldsTheCall) {
  ZEM::RecordClientAPI record(*client);
  EXPECT_THAT(record.GetCurrentRecordResults().recordPaths, IsEmpty());
  // An empty pool list leaves no pool out, and an empty recorder name selects ExecGraph, as the
  // warning below shows.
  record.Start({}, "");
  CallEcho("RcServe");
  CallEcho("RtServe");
  const ZEM::RecordResults results = record.Stop();

  // Both servers report an info file, although only RcServe also produces a record; RtServe adds a
  // warning instead.
  EXPECT_THAT(Texts(results.infoPaths), SizeIs(2));
  ASSERT_THAT(Texts(results.recordPaths), ElementsAre(HasSubstr("/RcServe.zemrecord.json")));
  EXPECT_THAT(Texts(results.warnings), ElementsAre("Unrecordable pool RtServe with recorder ExecGraph"));
  const std::string info = results.infoFilePath.ToUTF8();
  // A reverse search that starts at position 0 can match only there, so this asks whether the path
  // begins with the base folder.
  EXPECT_EQ(info.rfind(base + "/", 0), 0u) << info;  // in the RWB_TLQ_TMP folder
  EXPECT_THAT(info, HasSubstr("_RtClient_"));
  // The client's own info file is kept apart from the list of those reported to it.
  for (const auto& path : Texts(results.infoPaths)) EXPECT_NE(path, info);

  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(results.recordPaths[0].ToUTF8()));
  EXPECT_EQ(file.ReadString("poolToSelect"), "RcServe");
  const JSON::JIStream graph = RecordedGraph(file);
  const auto blocks = graph.ReadObjects("blocks");
  ASSERT_THAT(blocks, SizeIs(1));
  EXPECT_EQ(blocks[0].ReadString("displayName"), "echo_v1");
  EXPECT_EQ(blocks[0].ReadObject("implementation").ReadString("function"), "echo");
  // A single call gives two flows: the function's entry leads to block 0, and that block's success
  // leads to the function's success.
  EXPECT_THAT(ControlFlows(graph), ElementsAre("$ref:$.call>blocks[0].call", "blocks[0].success>$ref:$.success"));
  EXPECT_THAT(file.ReadRawObject("inputs"), HasSubstr("blocks0"));
  EXPECT_THAT(file.ReadRawObject("outputs"), HasSubstr("receivedSuccesses"));

  // Clearing also resets what this object reports, so its info path is empty afterwards.
  record.ClearAllRecordFiles();
  EXPECT_FALSE(HX::fileExist(info));
  EXPECT_FALSE(HX::fileExist(results.recordPaths[0].ToUTF8()));
  EXPECT_THAT(record.GetCurrentRecordResults().infoFilePath.ToUTF8(), IsEmpty());
}

TEST_F(Recording, PoolsLeftOutOfTheTargetsRecordNothingAndWarnNothing) {
  ZEM::RecordClientAPI record(*client);
  // Naming ExecGraph gives the same recorder as the empty name. The list is what silences RtServe,
  // which warns when no list is given.
  record.Start({"RcServe"}, "ExecGraph");
  CallEcho("RtServe");
  CallEcho("RcServe");
  const ZEM::RecordResults results = record.Stop();
  EXPECT_THAT(Texts(results.infoPaths), SizeIs(2));  // the left-out pool still reports its info file
  EXPECT_THAT(Texts(results.recordPaths), SizeIs(1));
  EXPECT_THAT(Texts(results.warnings), IsEmpty());
}

TEST_F(Recording, ClearingDeletesOnlyRecordFilesWhateverTheInfoFileNames) {
  ZEM::RecordClientAPI record(*client);
  record.Start({}, "");
  CallEcho("RcServe");
  const ZEM::RecordResults results = record.Stop();
  const std::string victim = base + "/victim.txt";
  // This file has a proper record name but lies outside the record's folder, so the name alone
  // must not be enough to delete it.
  const std::string outside = base + "/outside.zemrecord.json";
  ASSERT_TRUE(HX::writeFile(victim, "keep"));
  ASSERT_TRUE(HX::writeFile(outside, "keep"));
  // Everything before the last slash is the record's own folder, a direct child of the base
  // folder. Adding "/../outside.zemrecord.json" to it therefore leads to the file written above.
  const std::string folder = results.recordPaths[0].ToUTF8().substr(0, results.recordPaths[0].ToUTF8().rfind('/'));
  // What a hostile peer could have reported: a plain file, and a record name reached through "..".
  JSON::JOStream info;
  // The genuine record comes last, so the two entries that must be kept do not end the clearing
  // early.
  info.Add("recordPaths",
           std::vector<std::string>{victim, folder + "/../outside.zemrecord.json", results.recordPaths[0].ToUTF8()});
  // This replaces the client's real info file in place, at the path that the record object already
  // knows.
  ASSERT_TRUE(info.WritePrettyFile(results.infoFilePath.ToUTF8()));
  record.ClearAllRecordFiles();
  EXPECT_TRUE(HX::fileExist(victim));
  EXPECT_TRUE(HX::fileExist(outside));
  EXPECT_FALSE(HX::fileExist(results.recordPaths[0].ToUTF8()));
  EXPECT_FALSE(HX::fileExist(results.infoFilePath.ToUTF8()));
}

TEST_F(Recording, TheEnvironmentStartsARecordAtTheFirstSelection) {
  // The nodes already exist when the variable is set, so it must be read at the selection and not
  // when a node is created. The surplus spaces before, between and after the options must not
  // disturb their reading.
  setenv("ZEM_RECORD", "  -poolsFilter RcServe   -recorderName ExecGraph ", 1);
  CallEcho("RcServe");
  CallEcho("RtServe");
  // A fatal check inside CallEcho returns from CallEcho only, so this line still runs after a
  // failed call and the variable does not leak into the next test.
  unsetenv("ZEM_RECORD");
  // This object never started a record. Its Stop ends the one that the selection began on the same
  // node.
  ZEM::RecordClientAPI record(*client);
  const ZEM::RecordResults results = record.Stop();  // takes the running client record's info path
  EXPECT_THAT(Texts(results.recordPaths), ElementsAre(HasSubstr("/RcServe.zemrecord.json")));
  EXPECT_THAT(Texts(results.warnings), IsEmpty());
}

TEST_F(Recording, ASecondStartOnARecordingNodeChangesNothing) {
  ZEM::RecordClientAPI first(*client), second(*client);
  first.Start({}, "");
  second.Start({}, "");
  // The second object's Start is ignored, so it holds no info path; the record stays with the
  // first.
  EXPECT_THAT(second.GetCurrentRecordResults().infoFilePath.ToUTF8(), IsEmpty());
  CallEcho("RcServe");
  // A copy shares the record with its original: stopping through the copy gives the results, and
  // the original still names the same info file.
  ZEM::RecordClientAPI copy(first);
  const ZEM::RecordResults results = copy.Stop();
  EXPECT_EQ(results.infoFilePath.ToUTF8(), first.GetCurrentRecordResults().infoFilePath.ToUTF8());
  EXPECT_THAT(Texts(results.recordPaths), SizeIs(1));
}

}  // namespace

namespace {

TEST_F(Recording, AJavaScriptRecordReplaysToItsEndAndReportsAChangedAnswer) {
  ZEM::RecordClientAPI record(*client);
  record.Start({"RcServe"}, "JavaScript");
  CallEcho("RcServe", 7);
  // The second value differs from the first, so finding the 9 in the script shows that each call
  // keeps its own inputs.
  CallEcho("RcServe", 9);
  const ZEM::RecordResults results = record.Stop();
  ASSERT_THAT(Texts(results.recordPaths), ElementsAre(HasSubstr("/RcServe.zemrecord.js")));
  const std::string script = results.recordPaths[0].ToUTF8();
  std::string text;
  ASSERT_TRUE(HX::readFile(script, text));
  EXPECT_THAT(text, HasSubstr("var serverPoolName = 'RcServe';"));
  EXPECT_THAT(text, HasSubstr(".writeInt32('i', 9);"));

  // The checks on the script's text stand before this point, so they count even on a machine
  // without Node.js, where Replay returns an empty string.
  const std::string same = Replay(script, "echo", base);
  if (same.empty()) GTEST_SKIP() << "Node.js is not installed";
  EXPECT_EQ(std::count(same.begin(), same.end(), '\n') > 0, true);
  EXPECT_THAT(same, HasSubstr("->answer received for name echo version 1"));
  EXPECT_THAT(same, Not(HasSubstr("UNEXPECTED")));
  EXPECT_THAT(same, HasSubstr("End of replay"));

  // An answer that differs from the recorded one is reported, yet the script goes on to its end.
  const std::string changed = Replay(script, "changed", base);
  EXPECT_THAT(changed, HasSubstr("->UNEXPECTED answer received for name echo version 1"));
  EXPECT_THAT(changed, HasSubstr("EXPECTATION ERROR"));
  EXPECT_THAT(changed, HasSubstr("End of replay"));

  // The browser test host: the script's module holds the suite, whose test ends once the replay stops.
  const std::string karma = Replay(script, "karma", base);
  EXPECT_THAT(karma, HasSubstr("DEFINED ZT/ZEMSampleRecordAllAndTranslateReplay/zemGeneratedRecord"));
  EXPECT_THAT(karma, HasSubstr("SUITE ZEM TLQ Web Client Test"));
  EXPECT_THAT(karma, HasSubstr("->answer received for name echo version 1"));
  EXPECT_THAT(karma, HasSubstr("TEST DONE"));
  EXPECT_THAT(karma, Not(HasSubstr("FAILED")));
}

TEST_F(Recording, HostileNamesAndValuesStayDataInAReplayScript) {
  ZEM::RecordClientAPI record(*client);
  record.Start({"RcServe"}, "JavaScript");
  HX::NodeId target;
  ASSERT_EQ(client->Select("RcServe", target, HX::Criterion::Timeout(5)), S_OK);
  // The value holds a backslash followed by a quote: escaping only the quote would give two
  // backslashes and a quote, which JavaScript reads as a backslash and the end of the string. It
  // also carries a line feed, the line separator U+2028 as UTF-8, and text in the form of a
  // placeholder, which has to stay as it is.
  const std::string hostile =
      "a'b\\'); globalThis.injected = 1; //\n globalThis.injected = 1; \xe2\x80\xa8 %COMMAND_NAME%";
  ZEM::Parameters inputs = client->CreateParameters();
  inputs.WriteInt32("i", 1);
  inputs.WriteDouble("d", 2.5);
  inputs.WriteString("s", hostile);
  fixture::Answers answers;
  ASSERT_EQ(client->CallAndWait(target, "echo", 1, inputs, answers.Callbacks()), S_OK);
  // A call's name enters the script in two places, as a string and as part of a function's name,
  // and each needs its own treatment.
  const std::string name = "x'); globalThis.injected = 1; ('\n globalThis.injected = 1; //";
  fixture::Answers refused;
  ASSERT_EQ(client->CallAndWait(target, name.c_str(), 1, client->CreateParameters(), refused.Callbacks()), S_OK);
  const ZEM::RecordResults results = record.Stop();
  ASSERT_THAT(Texts(results.recordPaths), SizeIs(1));
  std::string text;
  ASSERT_TRUE(HX::readFile(results.recordPaths[0].ToUTF8(), text));
  // In the string each quote gains a backslash and the line feed becomes the two characters \n, so
  // the literal stays on one line.
  EXPECT_THAT(text, HasSubstr("name: 'x\\'); globalThis.injected = 1; (\\'\\n globalThis.injected = 1; //',"));
  // In an identifier each character that does not fit becomes an underscore: the quote, bracket,
  // semicolon and space after the x give four. The 1 before the name is the call's index counted
  // from 0, echo being call 0.
  EXPECT_THAT(text, HasSubstr("function expectedAnswer_1_x____globalThis_injected___1_"));
  const std::string out = Replay(results.recordPaths[0].ToUTF8(), "ignore", base);
  if (out.empty()) GTEST_SKIP() << "Node.js is not installed";
  EXPECT_THAT(out, HasSubstr("End of replay"));
  EXPECT_THAT(out, Not(HasSubstr("INJECTED")));
  EXPECT_THAT(out, Not(HasSubstr("SyntaxError")));
  // The stub prints the name it was called with in quoted form, so this line shows that the whole
  // name arrived as one string.
  EXPECT_THAT(
      out, HasSubstr("CALLED " + std::string("\"x'); globalThis.injected = 1; ('\\n globalThis.injected = 1; //\"")));
  EXPECT_THAT(out, HasSubstr("%COMMAND_NAME%"));  // the value reached the server unchanged
}

}  // namespace

namespace {

// Checks the name helpers on plain strings, without any node. FileSafePoolName keeps letters,
// digits and spaces and drops the other characters tried here, so "a/../b c" becomes "ab c".
// Distinct pools can therefore share a safe name, as "Bakery" and "Bake.ry" do.
TEST(RecordNames, FilesAreNamedSafelyAndOnlyRecordFilesCountAsRecords) {
  struct Case {
    const char* pool;
    const char* safe;
  };
  for (const Case& c :
       {Case{"Bakery", "Bakery"}, Case{"my_Pool-1", "myPool1"}, Case{"a/../b c", "ab c"}, Case{"Bake.ry", "Bakery"}}) {
    EXPECT_EQ(ZEM::FileSafePoolName(c.pool), c.safe) << c.pool;
  }
  struct PathCase {
    const char* path;
    const char* name;
    bool record;
  };
  // The two functions answer separately: the path with ".." still yields the name "Bakery" but
  // does not count as a record file. The mark is looked for in the last part of the path only, and
  // a path without any folder is accepted.
  for (const PathCase& c : {
           PathCase{"/tmp/r/Bakery.zemrecord.json", "Bakery", true},
           PathCase{"/tmp/r/Bakery.zemrecord.info.json", "Bakery", true},
           PathCase{"/tmp/r/Bakery.zemrecord.js", "Bakery", true},
           PathCase{"/tmp/r/../Bakery.zemrecord.json", "Bakery", false},
           PathCase{"/etc/passwd", "", false},
           PathCase{"/tmp/x.zemrecord.d/file", "", false},  // the mark before the last "/"
           PathCase{"Bakery.zemrecord.json", "Bakery", true},
       }) {
    EXPECT_EQ(ZEM::GetRecordNameFromPath(c.path), c.name) << c.path;
    EXPECT_EQ(ZEM::IsRecordFilePath(c.path), c.record) << c.path;
  }
}

TEST_F(Recording, CallsWithoutARecordMakeNoFolder) {
  CallEcho("RcServe");
  CallEcho("RtServe");
  // The base folder is new for each test, so a single entry would mean that plain calls had
  // created something.
  EXPECT_EQ(HX::Directory(base).size(), 0u);
}

TEST_F(Recording, ARequesterThatGoesAwayFreesTheNodeForTheNextRecord) {
  {
    ZEM::RecordClientAPI record(*client);
    record.Start({}, "");
    CallEcho("RcServe");
    // This stops the node and not the record, so the server gets no message that ends the record
    // and has to notice the lost channel.
    ASSERT_EQ(client->Stop(), S_OK);  // gone without a stop
  }
  // The first client node is stopped, so the next record needs another node of the same pool.
  ZEM::Node& next = runtime->Node("RtClient");
  // The server sees the disconnection on its own thread: until then it refuses other records.
  ZEM::RecordResults results;
  // Each attempt is a complete round of start, selection and stop. A refused one leaves
  // recordPaths empty and the loop goes on; the first accepted one ends it, and after 100 rounds
  // the check below fails.
  for (int attempt = 0; attempt < 100 && results.recordPaths.empty(); ++attempt) {
    ZEM::RecordClientAPI record(next);
    record.Start({"RcServe"}, "");
    HX::NodeId target;
    ASSERT_EQ(next.Select("RcServe", target, HX::Criterion::Timeout(5)), S_OK);
    results = record.Stop();
  }
  // No call was made in these rounds: the selection alone is enough for the server to create its
  // record file.
  ASSERT_THAT(Texts(results.recordPaths), SizeIs(1));
}

}  // namespace

namespace {

TEST_F(Recording, EachRunOfACommandBecomesOneBlockHoldingAllThreeSteps) {
  ZEM::RecordClientAPI record(*client);
  record.Start({}, "");
  HX::NodeId target;
  ASSERT_EQ(client->Select("RcServe", target, HX::Criterion::Timeout(5)), S_OK);
  // The first run sends begin, do and end and so waits for three answers; the second leaves out
  // the do step and waits for two.
  for (int run = 0; run < 2; ++run) {
    fixture::Answers answers;
    ZEM::IterativeRequest request =
        client->CreateIterativeRequest(target, "count", 1, answers.Callbacks(false, false).GetOnSuccess());
    ZEM::Parameters begin = client->CreateParameters(), add = client->CreateParameters();
    begin.WriteInt32("start", run);
    add.WriteInt32("add", 2);
    ASSERT_EQ(request.Begin(begin), S_OK);
    if (run == 0) {
      ASSERT_EQ(request.Send(add), S_OK);
    }
    ASSERT_EQ(request.End(client->CreateParameters()), S_OK);
    // Waiting here keeps the two runs from overlapping, and makes sure that all answers have
    // arrived before Stop.
    ASSERT_TRUE(answers.WaitFor(run == 0 ? 3 : 2));
  }
  const ZEM::RecordResults results = record.Stop();
  ASSERT_THAT(Texts(results.recordPaths), SizeIs(1));
  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(results.recordPaths[0].ToUTF8()));
  const auto blocks = RecordedGraph(file).ReadObjects("blocks");
  ASSERT_THAT(blocks, SizeIs(2));  // a second run is a block of its own
  for (const auto& block : blocks) {
    // The block is named after the function that replays a command, and not after the recorded
    // command "count".
    EXPECT_EQ(block.ReadString("displayName"), "zemCallZEMCommand_v2");
  }
  ZEM::Parameters inputs = client->CreateParameters();
  // The raw JSON is imported into a parameter set so that the nested sets can be read with their
  // types; the set "blocks1" belongs to blocks[1] of the graph.
  ASSERT_TRUE(inputs.ImportFromString(VELUnicodeString(file.ReadRawObject("inputs"))));
  for (const char* name : {"blocks0", "blocks1"}) {
    ZEM::Parameters in = client->CreateParameters();
    ASSERT_EQ(inputs.ReadParameters(name, in), S_OK) << name;
    bool replay = false;
    EXPECT_EQ(in.ReadBool("replayMode", replay), S_OK);
    EXPECT_TRUE(replay);
    // The replaying function requires every step, also one that the run did not send.
    for (const char* step : {"begin", "do", "end"}) EXPECT_TRUE(in.Exists(step)) << name << " " << step;
  }
}

}  // namespace

namespace {

// Records started together on nodes of one pool, within a millisecond, each get a folder of their own, which
// only the user can enter.
TEST_F(Recording, RecordsStartedTogetherGetPrivateFoldersOfTheirOwn) {
  std::vector<ZEM::RecordClientAPI> records;
  // All four nodes are created before the first Start, so that the starts follow each other
  // closely.
  for (int i = 0; i < 4; ++i) records.emplace_back(runtime->Node("RtClient"));
  std::set<std::string> folders;
  for (ZEM::RecordClientAPI& record : records) {
    record.Start({}, "");
    const std::string info = record.GetCurrentRecordResults().infoFilePath.ToUTF8();
    // No call or selection is needed here: Start itself creates the folder and writes the client's
    // info file.
    ASSERT_TRUE(HX::fileExist(info)) << info;
    folders.insert(info.substr(0, info.rfind('/')));
  }
  // A set drops duplicates, so two records sharing a folder would leave fewer than four entries.
  EXPECT_THAT(folders, SizeIs(records.size()));
  for (const std::string& folder : folders) {
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
    // The mask keeps the permission bits alone; 0700 gives the owner read, write and entry, and
    // everyone else nothing.
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
  }
  for (ZEM::RecordClientAPI& record : records) record.Stop();
}

// The process's record session goes with its last target, whichever node held it: afterwards a selection starts
// no record anywhere.
TEST_F(Recording, ASessionWhoseLastTargetGoesStartsNoMoreRecords) {
  // Two requesters from one pool are needed, so that one can leave the session while the other
  // still holds it.
  ZEM::Node& other = runtime->Node("RtClient");
  ZEM::RecordClientAPI first(*client), second(other);
  first.Start({}, "");
  CallEcho("RcServe");  // RcServe's node now owns the process session
  second.Start({}, "");
  {
    HX::NodeId target;
    // CallEcho goes through the fixture's client, so the other node's selection and call are
    // written out here.
    ASSERT_EQ(other.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
    ZEM::Parameters inputs = other.CreateParameters();
    inputs.WriteInt32("i", 1);
    inputs.WriteDouble("d", 1);
    inputs.WriteString("s", "x");
    fixture::Answers answers;
    ASSERT_EQ(other.CallAndWait(target, "echo", 1, inputs, answers.Callbacks()), S_OK);
  }
  EXPECT_THAT(Texts(first.Stop().recordPaths), SizeIs(1));  // the owner loses its target first
  // This record reached only RtServe, which cannot be recorded, hence one warning. It is still
  // delivered after the node that owned the session has lost its target.
  EXPECT_THAT(Texts(second.Stop().warnings), SizeIs(1));
  // The count is taken after both stops. If the session were still alive, the two calls below
  // would add folders to it.
  const size_t folders = FolderCount();
  CallEcho("RcServe");
  CallEcho("RtServe");
  EXPECT_EQ(FolderCount(), folders);
}

}  // namespace

namespace {

// A recorded node forwards the record to the nodes that it selects: what they report reaches the client through
// it, and each node prints a notice for each file reported to it.
TEST_F(Recording, ARecordFollowsARecordedNodeToTheNodesThatItSelects) {
  ZEM::RecordClientAPI record(*client);
  ::testing::internal::CaptureStdout();
  // The capture already runs at this point, so it includes the notices printed while the record
  // spreads.
  record.Start({}, "");
  HX::NodeId target;
  ASSERT_EQ(client->Select("RcServe", target, HX::Criterion::Timeout(5)), S_OK);
  ZEM::Parameters inputs = client->CreateParameters();
  // The client selects RcServe alone. It passes on the pool that the called function has to
  // select, which makes the second hop.
  inputs.WriteString("pool", "RtServe");
  fixture::Answers answers;
  ASSERT_EQ(client->CallAndWait(target, "hop", 1, inputs, answers.Callbacks()), S_OK);
  ASSERT_THAT(answers.Events(), ElementsAre(HasSubstr("hopped")));
  const ZEM::RecordResults results = record.Stop();
  // The capture ends only after Stop, so that notices printed while the results are collected are
  // in it too.
  const std::string notices = ::testing::internal::GetCapturedStdout();

  EXPECT_THAT(Texts(results.recordPaths), ElementsAre(HasSubstr("/RcServe.zemrecord.json")));
  EXPECT_THAT(Texts(results.warnings), ElementsAre("Unrecordable pool RtServe with recorder ExecGraph"));
  ASSERT_THAT(Texts(results.infoPaths),
              ElementsAre(HasSubstr("/RcServe.zemrecord.info.json"), HasSubstr("/RtServe.zemrecord.info.json")));
  // The first hop's own info file lists what the second reported.
  JSON::JIStream first;
  ASSERT_TRUE(first.ParseFile(results.infoPaths[0].ToUTF8()));
  EXPECT_THAT(first.ReadStrings("infoPaths"), ElementsAre(results.infoPaths[1].ToUTF8()));
  EXPECT_THAT(first.ReadStrings("warnings"), ElementsAre("Unrecordable pool RtServe with recorder ExecGraph"));
  // RtServe's file is announced twice, since the report travels in two steps: from RtServe to
  // RcServe, and from there to the client. The notices are searched for one by one, so their order
  // and any other output do not matter.
  for (const std::string& notice : {
           "ZEM Record \"ExecGraph\" forwarded to pool = RcServe from pool RtClient\n  fileInfoPath= " +
               results.infoPaths[0].ToUTF8() + "\n",
           "ZEM Record \"ExecGraph\" started on pool = RcServe from pool RtClient\n  recordPath= " +
               results.recordPaths[0].ToUTF8() + "\n",
           "ZEM Record \"ExecGraph\" forwarded to pool = RtServe from pool RcServe\n  fileInfoPath= " +
               results.infoPaths[1].ToUTF8() + "\n",
           "ZEM Record \"ExecGraph\" forwarded to pool = RtServe from pool RtClient\n  fileInfoPath= " +
               results.infoPaths[1].ToUTF8() + "\n",
       }) {
    EXPECT_NE(notices.find(notice), std::string::npos) << notice << "\nin:\n" << notices;
  }
  // The record of the first hop holds the client's call only, not the call that it made itself.
  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(results.recordPaths[0].ToUTF8()));
  const auto blocks = RecordedGraph(file).ReadObjects("blocks");
  ASSERT_THAT(blocks, SizeIs(1));
  EXPECT_EQ(blocks[0].ReadString("displayName"), "hop_v1");
}

}  // namespace

namespace {

/// A node of `pool` served by a host process of its own, which ends when this object goes.
class ServerProcess {
 public:
  // Connects two pipes to the host, one to its input and one to its output. If a pipe or the fork
  // fails, no host runs and ReadLine returns "", so the test's check for "ready" reports it.
  explicit ServerProcess(const char* pool) {
    int input[2], output[2];
    // The close-on-exec flag leaves the host with only the copies that dup2 makes as 0 and 1.
    // Otherwise it would inherit the writing end of its own input and never see that input close.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    // The child goes straight from dup2 to exec. If exec fails, _exit ends it without running the
    // exit handlers it inherited from the test process.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      ::execl(MORVANE_TEST_PLUGIN_DIR "/rc_test_host", "rc_test_host", pool, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    // The host's two ends are closed in this process by now. A copy of the output's writing end
    // kept here would stop ReadLine from ever seeing the end of a host that died early.
    input_ = input[1];
    output_ = output[0];
  }
  // A copy would close the same descriptors and wait for the same process a second time.
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // The order matters: closing the input ends the host's read loop, and only then can the wait
  // finish. The output is closed last, so the host never writes into a pipe without a reader.
  ~ServerProcess() {
    if (input_ >= 0) ::close(input_);  // the host stops when its input closes
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (output_ >= 0) ::close(output_);
  }
  /// The host's first line: "ready" once its node runs, "" when it ends first.
  std::string ReadLine() {
    // Reading one byte at a time takes nothing beyond the line feed. An error or the end of the
    // output also ends the line.
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  pid_t Pid() const { return pid_; }

 private:
  // The value -1 stands for "never opened" in these three fields, and the destructor skips what
  // still has it.
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

TEST_F(Recording, ARecordReachesANodeOfAnotherProcessWhichWritesItsOwnFiles) {
  // Declared before the record object, so it is destroyed after it and the server process outlives
  // the record.
  ServerProcess server("RcRemote");
  // The node has to run before the client selects it, and the host prints this line only after
  // creating the node.
  ASSERT_EQ(server.ReadLine(), "ready");
  ZEM::RecordClientAPI record(*client);
  record.Start({}, "");
  CallEcho("RcRemote");
  const ZEM::RecordResults results = record.Stop();
  ASSERT_THAT(Texts(results.recordPaths), ElementsAre(HasSubstr("/RcRemote.zemrecord.json")));
  const std::string path = results.recordPaths[0].ToUTF8();
  // The folder's name carries the host's process id and not this one's, which shows who wrote the
  // files.
  EXPECT_THAT(path, HasSubstr("_" + std::to_string(server.Pid()) + "_RcRemote_"));  // the server's own folder
  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(path));
  const auto blocks = RecordedGraph(file).ReadObjects("blocks");
  ASSERT_THAT(blocks, SizeIs(1));
  EXPECT_EQ(blocks[0].ReadString("displayName"), "echo_v1");
}

}  // namespace

namespace {

// A recorder is bound to its requester's channel: another node's calls to the same server, even from this
// process, are not recorded, and its own "recordStart" changes nothing.
TEST_F(Recording, OnlyTheCallsOfTheRequesterAreRecorded) {
  ZEM::RecordClientAPI record(*client);
  record.Start({}, "");
  CallEcho("RcServe", 7);
  ZEM::Node* recording = client;
  // CallEcho uses the fixture's client, so it is exchanged for a single call and put back
  // afterwards.
  client = &runtime->Node("RtClient");
  CallEcho("RcServe", 9);
  client = recording;
  CallEcho("RcServe", 8);
  const ZEM::RecordResults results = record.Stop();
  ASSERT_THAT(Texts(results.recordPaths), SizeIs(1));
  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(results.recordPaths[0].ToUTF8()));
  ZEM::Parameters inputs = client->CreateParameters();
  ASSERT_TRUE(inputs.ImportFromString(VELUnicodeString(file.ReadRawObject("inputs"))));
  std::vector<int32_t> recorded;
  // Three names are tried although two calls are expected: if the other node's call had been
  // recorded, the list would read 7, 9, 8.
  for (const char* name : {"blocks0", "blocks1", "blocks2"}) {
    ZEM::Parameters call = client->CreateParameters();
    if (FAILED(inputs.ReadParameters(name, call))) continue;
    int32_t i = 0;
    call.ReadInt32("i", i);
    recorded.push_back(i);
  }
  EXPECT_THAT(recorded, ElementsAre(7, 8));
}

}  // namespace
