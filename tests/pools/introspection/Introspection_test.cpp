/*
 * Drives the callables of the introspection pool through live nodes and checks what a client
 * receives. A test fills a parameter set, sends it with Call for functions or RunCommand for
 * commands, which wait up to ten seconds for the end, and then reads the entries of the answer.
 * Some tests write definition files into the temporary root while the server already runs and
 * expect later calls to see them. Uploads stay on the server between the calls of one test, so the
 * order of those calls matters. Two further groups check the bakery example with nodes of their
 * own and send calls as JSON from a hand-written peer.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HX/JSON.h"
#include "HX/Library.h"
#include "HX/NodeId.h"
#include "HX/NodePool.h"
#include "HX/NodesLauncher.h"
#include "HX/Result.h"
#include "tests/pools/introspection/IntrospectionFixture.h"
#include "tests/support/RawNode.h"

namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

struct Introspection : introspection::Fixture {};

// The shipped definition files and the exported entry points describe the same 41 callables, and every one of
// them loads.
TEST_F(Introspection, EveryShippedCallableLoadsAndHasItsEntryPoints) {
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteStringArray("poolsName", {"ZEMIntrospection"});
  const auto answer = Call("zemGetCallablesName", 1, inputs);
  ASSERT_EQ(answer.kind, "success");
  std::vector<ZEM::Parameters> pools;
  ASSERT_EQ(answer.set.ReadParametersArray("callablesName", "Parameters", pools), S_OK);
  ASSERT_THAT(pools, SizeIs(1));
  std::vector<ZEM::Parameters> commands;
  std::vector<ZEM::Parameters> functions;
  pools[0].ReadParametersArray("commands", "Parameters", commands);
  pools[0].ReadParametersArray("functions", "Parameters", functions);
  EXPECT_THAT(commands, SizeIs(13));
  EXPECT_THAT(functions, SizeIs(28));
  // A null name gives a handle on the running program itself, so dlsym below searches the test
  // binary and the libraries loaded with it.
  void* self = dlopen(nullptr, RTLD_NOW);
  // Looks up the create and destroy symbols of each listed callable. Version 2 of the function
  // zemEcho must export CFI_ZEMIntrospection_zemEcho2 and DFI_ZEMIntrospection_zemEcho2; commands
  // use CCI_ and DCI_ in their place.
  auto entries = [&](const std::vector<ZEM::Parameters>& callables, const char* create, const char* destroy) {
    for (const ZEM::Parameters& callable : callables) {
      std::string name;
      int32_t version = 0;
      callable.ReadString("name", name);
      callable.ReadInt32("version", version);
      const std::string suffix = "ZEMIntrospection_" + name + std::to_string(version);
      EXPECT_NE(dlsym(self, (create + suffix).c_str()), nullptr) << create << suffix;
      EXPECT_NE(dlsym(self, (destroy + suffix).c_str()), nullptr) << destroy << suffix;
    }
  };
  entries(commands, "CCI_", "DCI_");
  entries(functions, "CFI_", "DFI_");

  const auto check = RunCommand("zemCheck", 1, client.CreateParameters());
  ASSERT_THAT(check, SizeIs(1));
  // Starts as the opposite of what is expected, so an answer without ok cannot pass. The next test
  // starts from true for the same reason.
  bool ok = false;
  EXPECT_EQ(check[0].ReadBool("ok", ok), S_OK);
  std::string errors;
  check[0].ReadString("errors", errors);
  EXPECT_TRUE(ok) << errors;
}

TEST_F(Introspection, CheckReportsAPoolFileThatDoesNotLoad) {
  // The pool file is valid JSON with an unexpected key. It is written after the server has
  // started, so the check has to read the folder at the time of the call.
  root.Write("resources/ZEMDeployedCommands/Broken/Broken.json", R"({"grammarVersion": 2, "surprise": 1})");
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteStringArray("pools", {"Broken"});
  const auto check = RunCommand("zemCheck", 1, inputs);
  ASSERT_THAT(check, SizeIs(1));
  bool ok = true;
  std::string errors;
  check[0].ReadBool("ok", ok);
  check[0].ReadString("errors", errors);
  EXPECT_FALSE(ok);
  EXPECT_THAT(errors, HasSubstr("Broken"));
}

TEST_F(Introspection, EchoAndHealthProbe) {
  struct Case {
    const char* msg;
    const char* expected;
  };
  // An empty message is answered with ECHO and another one comes back as it was sent. Function
  // version 2 and command version 1 share the name zemEcho and must agree, so both are asked with
  // the same inputs.
  for (const Case& c : {Case{"", "ECHO"}, Case{"abc", "abc"}}) {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteString("msg", c.msg);
    std::string echoed;
    EXPECT_EQ(Call("zemEcho", 2, inputs).set.ReadString("msg", echoed), S_OK);
    EXPECT_EQ(echoed, c.expected);
    const auto answers = RunCommand("zemEcho", 1, inputs);
    ASSERT_THAT(answers, SizeIs(1));
    answers[0].ReadString("msg", echoed);
    EXPECT_EQ(echoed, c.expected);
  }
  const auto sla = Call("zemSLA", 1, client.CreateParameters());
  // Zero is the healthy status, so the variable starts at -1 and the expectation holds only if the
  // answer carried a status.
  int32_t status = -1;
  std::string message;
  sla.set.ReadInt32("status", status);
  sla.set.ReadString("message", message);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(message, "OK");
}

TEST_F(Introspection, PoolsAreListedSortedAndFetchedWithTheirErrors) {
  const auto pools = RunCommand("zemGetPools", 1, client.CreateParameters());
  ASSERT_THAT(pools, SizeIs(1));
  std::vector<std::string> names;
  pools[0].ReadStringArray("pools", names);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "Calc"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "ZEMIntrospection"), names.end());

  ZEM::Parameters inputs = client.CreateParameters();
  // One known and one unknown pool: the call as a whole succeeds, sends one progress per pool and
  // keeps the order asked. The failure is told in the entry of Nowhere alone.
  inputs.WriteStringArray("poolsName", {"Calc", "Nowhere"});
  const auto definitions = Call("zemGetPoolsDefinition", 2, inputs);
  ASSERT_EQ(definitions.kind, "success");
  EXPECT_EQ(definitions.progress, 2u);
  std::vector<ZEM::Parameters> results;
  definitions.set.ReadParametersArray("poolsDefinition", "Parameters", results);
  ASSERT_THAT(results, SizeIs(2));
  EXPECT_TRUE(results[0].Exists("poolDefinition"));
  std::string error;
  results[1].ReadString("poolDefinitionError", error);
  EXPECT_EQ(error, "Pool Nowhere does not exists");
}

TEST_F(Introspection, FetchOneAnswersNotFoundAlsoForNamesThatLeaveTheRoots) {
  struct Case {
    const char* pool;
    const char* function;
  };
  // Joined into a file path, Calc/../Calc with add would lead to the real file of calc/add. It
  // must still be not found, because a pool is matched by its name and not by where a path ends
  // up.
  for (const Case& c :
       {Case{"Calc", "missing"}, Case{"..", "Calc"}, Case{"Calc/../Calc", "add"}, Case{"Calc", "../add"}}) {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteString("pool", c.pool);
    inputs.WriteString("function", c.function);
    inputs.WriteUint32("version", 1);
    const auto answer = Call("zemGetFunction", 1, inputs);
    ASSERT_EQ(answer.kind, "error") << c.pool << " " << c.function;
    std::string text;
    answer.set.ReadString("error", text);
    // The names are repeated as they were sent. The first case reads "Function not found -
    // pool:Calc, name:missing, version:1".
    EXPECT_EQ(text, std::string("Function not found - pool:") + c.pool + ", name:" + c.function + ", version:1");
  }
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteString("pool", "Calc");
  inputs.WriteString("function", "add");
  inputs.WriteUint32("version", 1);
  // The same call with the plain names succeeds, which shows that the errors above come from the
  // names and not from the way the inputs are built.
  const auto found = Call("zemGetFunction", 1, inputs);
  ASSERT_EQ(found.kind, "success");
  ZEM::Parameters form = client.CreateParameters();
  EXPECT_EQ(found.set.ReadParameters("function", "ZEMDeclarativeFunctionDefinition", form), S_OK);
}

TEST_F(Introspection, UploadedFunctionsAreListedRefusedTwiceAndUnloaded) {
  ZEM::Parameters form = UploadForm();
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteParameters("definition", "ZEMDeclarativeFunctionDefinitionV3", form);
  const auto first = Call("zemUploadFunction", 3, inputs);
  ASSERT_EQ(first.kind, "success") << first.text;
  std::string name;
  uint32_t version = 0;
  first.set.ReadString("name", name);
  first.set.ReadUint32("version", version);
  EXPECT_EQ(name, "f");
  EXPECT_EQ(version, 2u);
  // The same definition again: name and version together identify an upload, so a second f of
  // version 2 is refused and the first one stays.
  const auto second = Call("zemUploadFunction", 3, inputs);
  ASSERT_EQ(second.kind, "error");
  std::string text;
  second.set.ReadString("error", text);
  EXPECT_THAT(text, StartsWith("Upload function failed\n"));
  EXPECT_THAT(text, HasSubstr("Unable to add uploaded Function"));

  EXPECT_EQ(UploadedNames(), std::vector<std::string>{"f"});
  // The upload has no implementation to load: a call of it is found, then refused. Once unloaded it is unknown.
  const auto found = Call("f", 2, client.CreateParameters());
  found.set.ReadString("error", text);
  EXPECT_THAT(text, HasSubstr("Unable to instantiate function <f_v2"));
  // Unloading needs the same pair of name and version that the upload answered.
  ZEM::Parameters unload = client.CreateParameters();
  unload.WriteString("name", "f");
  unload.WriteUint32("version", 2);
  EXPECT_EQ(Call("zemUnloadFunction", 1, unload).kind, "success");
  EXPECT_TRUE(UploadedNames().empty());
  // The error changes with the unload: before it the function was found and could not be
  // instantiated, now the lookup itself fails.
  const auto gone = Call("f", 2, client.CreateParameters());
  ASSERT_EQ(gone.kind, "error");
  gone.set.ReadString("error", text);
  EXPECT_THAT(text, HasSubstr("Unknown function <f_v2>"));
  // A second unload finds nothing to remove and has to say so instead of succeeding silently.
  const auto again = Call("zemUnloadFunction", 1, unload);
  ASSERT_EQ(again.kind, "error");
  again.set.ReadString("error", text);
  EXPECT_THAT(text, StartsWith("Unload function failed"));
}

TEST_F(Introspection, MemoizedFunctionRunsOnceAndReplaysItsAnswer) {
  // The memoized callee uploads a function: a second run would be refused, a replay answers the first success.
  ZEM::Parameters upload = client.CreateParameters();
  // Two sets are nested here. This one holds the arguments of zemUploadFunction; the one below
  // names that function and its version and carries these arguments under inputs.
  upload.WriteParameters("definition", "ZEMDeclarativeFunctionDefinitionV3", UploadForm());
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteString("function", "zemUploadFunction");
  inputs.WriteInt32("version", 3);
  inputs.WriteParameters("inputs", upload);
  const auto first = Call("zemMemoize", 2, inputs);
  const auto second = Call("zemMemoize", 2, inputs);
  ASSERT_EQ(first.kind, "success") << first.text;
  EXPECT_EQ(second.kind, "success") << second.text;
  // The whole answers are compared as text, so the replay has to carry the same name and version
  // as the first run and not merely the kind success.
  EXPECT_EQ(first.text, second.text);
  // Not memoized, the same call is refused: the function was uploaded once.
  EXPECT_EQ(Call("zemUploadFunction", 3, upload).kind, "error");

  ZEM::Parameters unknown = client.CreateParameters();
  unknown.WriteString("function", "noSuchFunction");
  unknown.WriteInt32("version", 1);
  // Call gives the kind "none" when nothing comes within its deadline, so expecting "error" also
  // rules out a call left waiting.
  EXPECT_EQ(Call("zemMemoize", 2, unknown).kind, "error");
  EXPECT_EQ(Call("zemMemoize", 2, unknown).kind, "error");  // the second neither hangs nor finds a stale entry
}

// Identical calls that arrive while the first runs join it: one execution, and every caller gets its answers in
// the order the callers came; a later identical call is answered from memory.
TEST_F(Introspection, MemoizedCallsInFlightShareOneExecution) {
  // Has to come before the library is created and before the Slow node starts, since both look for
  // SlowPlugin. The setting belongs to the process and replaces an earlier value.
  setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  root.Write("resources/ZEMDeployedCommands/Slow/Slow.json", R"({"grammarVersion": 2, "desc": "Slow"})");
  root.Write("resources/ZEMDeployedCommands/Slow/hold_v1.json", R"({"grammarVersion": 3, "desc": "held",
    "implementation": {"name": "library", "version": 2, "settings": {"library": "SlowPlugin"}},
    "onCall": {"in": {"type": "Parameters"}, "out": {"type": "Parameters"}}, "progress": {"type": "Parameters"}})");
  // The test opens the plugin itself to reach the two functions that count and answer held calls.
  // The count can tell about the node's calls because both use the same loaded library. The
  // library stays in a local for the whole test, as the pointers below lead into it.
  const std::unique_ptr<HX::Library> plugin = HX::Library::CreateLibrary("SlowPlugin");
  ASSERT_NE(plugin, nullptr);
  const auto held = reinterpret_cast<size_t (*)()>(plugin->GetSymbolPtr("slowHeld"));
  const auto answerHeld = reinterpret_cast<void (*)(const ZEM::Parameters&, const ZEM::Parameters&)>(
      plugin->GetSymbolPtr("slowAnswerHeld"));
  ASSERT_TRUE(held && answerHeld);
  ASSERT_NE(commands->CreateNode("Slow"), nullptr);
  HX::NodeId slow;
  ASSERT_EQ(client.Select("Slow", slow, HX::Criterion::Timeout(5)), S_OK);

  // Shared with the callbacks, which may outlive this body when an assertion ends it early.
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;  // guarded by mutex
    // Waits until at least count events are there and gives false after ten seconds. More events
    // than expected also end the wait; the exact lists below catch those.
    bool WaitFor(size_t count) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
    }
    // Returns a copy made under the lock, so a matcher can walk the list while callbacks may still
    // add to it.
    std::vector<std::string> Events() {
      std::lock_guard lock(mutex);
      return events;
    }
  };
  auto log = std::make_shared<Log>();
  // Builds the three handlers of one caller. Each adds a line such as first|progress|{"step":1},
  // so one list shows who was answered, how and in which order. The handlers hold the name and the
  // log by value, as they run after this call has returned.
  auto callbacks = [log](const std::string& caller) {
    auto add = [log, caller](const char* kind) {
      return [log, caller, kind](const ZEM::Parameters& answer) {
        VELUnicodeString text;
        // The text is made before the lock is taken, which keeps the locked part down to the
        // append and the wake-up.
        answer.Stringify(text);
        std::lock_guard lock(log->mutex);
        log->events.push_back(caller + "|" + kind + "|" + text.ToUTF8());
        log->changed.notify_all();
        return 0L;
      };
    };
    return ZEM::Callbacks(ZEM::OnSuccess(add("success")), ZEM::OnError(add("error")), ZEM::OnProgress(add("progress")));
  };
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteString("function", "hold");
  inputs.WriteInt32("version", 1);
  inputs.WriteParameters("inputs", client.CreateParameters());
  // Call returns once the request is sent. The held function does not answer yet, so the second
  // call goes out while the first is still open.
  ASSERT_EQ(client.Call(slow, "zemMemoize", 2, inputs, callbacks("first")), S_OK);
  ASSERT_EQ(client.Call(slow, "zemMemoize", 2, inputs, callbacks("second")), S_OK);
  // The node serves its calls in order: once a later call is answered, both memoize calls have been taken.
  ZEM::Parameters echo = client.CreateParameters();
  echo.WriteString("msg", "m");
  const ZEM::Callbacks none(ZEM::OnSuccess([](const ZEM::Parameters&) { return 0L; }),
                            ZEM::OnError([](const ZEM::Parameters&) { return 0L; }));
  ASSERT_EQ(client.CallAndWait(slow, "zemEcho", 2, echo, none), S_OK);
  // Both calls have been taken and one execution is held: the second caller joined the first one
  // and did not start another.
  EXPECT_EQ(held(), 1u);

  ZEM::Parameters progress = client.CreateParameters();
  progress.WriteInt32("step", 1);
  ZEM::Parameters answer = client.CreateParameters();
  answer.WriteInt32("done", 2);
  // Ends the held execution with one progress and one final answer. Two callers with two answers
  // each make the four events awaited below.
  answerHeld(progress, answer);
  ASSERT_TRUE(log->WaitFor(4));
  // The first caller gets its progress and its success before the second gets anything; the
  // answers are not interleaved.
  EXPECT_THAT(log->Events(), ElementsAre("first|progress|{\"step\":1}", "first|success|{\"done\":2}",
                                         "second|progress|{\"step\":1}", "second|success|{\"done\":2}"));
  // The inputs are the same as before but the execution is over. The replay includes the progress
  // answer too, so the list grows by two, to six events.
  ASSERT_EQ(client.Call(slow, "zemMemoize", 2, inputs, callbacks("third")), S_OK);
  ASSERT_TRUE(log->WaitFor(6));
  EXPECT_THAT(log->Events(), ElementsAre(_, _, _, _, "third|progress|{\"step\":1}", "third|success|{\"done\":2}"));
  EXPECT_EQ(held(), 0u);  // answered from memory, not run again
}

TEST_F(Introspection, CallZEMCommandRelaysAnswersAsProgressThenSucceeds) {
  ZEM::Parameters step = client.CreateParameters();
  step.WriteString("msg", "abc");
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteString("command", "zemEcho");
  inputs.WriteUint32("version", 1);
  inputs.WriteParameters("begin", client.CreateParameters());
  // Each Do step makes the echo command answer once and each answer is relayed as a progress, so
  // two steps give the two counted below.
  inputs.WriteParametersArray("do", "Parameters", std::vector<ZEM::Parameters>{step, step});
  inputs.WriteParameters("end", client.CreateParameters());
  const auto answer = Call("zemCallZEMCommand", 2, inputs);
  EXPECT_EQ(answer.kind, "success") << answer.text;
  EXPECT_EQ(answer.progress, 2u);

  struct Case {
    const char* command;
    uint32_t version;
    const char* expected;
  };
  // Version 0 and an empty name are refused as arguments, before a command is looked up. A
  // well-formed but unknown name gets as far as the lookup and fails there with another text.
  for (const Case& c : {Case{"zemEcho", 0, "invalid arguments"}, Case{"", 1, "invalid arguments"},
                        Case{"noSuchCommand", 1, "Unknown command"}}) {
    ZEM::Parameters bad = client.CreateParameters();
    bad.WriteString("command", c.command);
    bad.WriteUint32("version", c.version);
    bad.WriteParameters("begin", client.CreateParameters());
    bad.WriteParametersArray("do", "Parameters", std::vector<ZEM::Parameters>{});
    bad.WriteParameters("end", client.CreateParameters());
    const auto refused = Call("zemCallZEMCommand", 2, bad);
    EXPECT_EQ(refused.kind, "error") << c.command;
    EXPECT_THAT(refused.text, HasSubstr(c.expected));
  }
  // The count is taken after a further call has been answered. Zero means that neither the command
  // that ran nor the three refused ones left a request waiting on the server.
  EXPECT_EQ(PendingRequestsOfServer(), 0u);
}

TEST_F(Introspection, GeneratedTypeFileReadsBackAndARefusedOneSaysWhy) {
  ZEM::Parameters type = client.CreateParameters();
  type.WriteString("name", "Pair");
  type.WriteString("category", "Test");
  type.WriteString("desc", "two numbers");
  ZEM::Parameters property = client.CreateParameters();
  property.WriteString("label", "left");
  property.WriteString("basic", "int32");
  property.DeclareAsObject("ZEMPropertyDefinition");
  type.WriteParametersArray("definition", "ZEMPropertyDefinition", std::vector<ZEM::Parameters>{property});
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteParameters("zemType", "ZEMDeclarativeTypeDefinition", type);
  const auto answers = RunCommand("zemGenerateTypeFile", 1, inputs);
  ASSERT_THAT(answers, SizeIs(1));
  std::string filename;
  std::string content;
  std::string errors;
  answers[0].ReadString("filename", filename);
  answers[0].ReadString("content", content);
  answers[0].ReadString("errors", errors);
  EXPECT_EQ(filename, "Pair.json") << errors;
  // The content is parsed and its entries counted, not compared as text, so the layout of the
  // generated file may change.
  JSON::JIStream json;
  ASSERT_TRUE(json.Parse(content)) << content;
  EXPECT_THAT(json.ReadObjects("definition"), SizeIs(1));

  // RunCommand collects success answers and still gets one here: this command reports a refusal in
  // errors, not through an error answer.
  const auto refused = RunCommand("zemGenerateTypeFile", 1, client.CreateParameters());
  ASSERT_THAT(refused, SizeIs(1));
  refused[0].ReadString("errors", errors);
  EXPECT_THAT(errors, StartsWith("Generate type file failed"));
}

}  // namespace

namespace {

TEST_F(Introspection, PoolFilesAreGeneratedFromListedFormsAndARefusedFunctionIsAnError) {
  // The number picks both versions: the form that zemGetPoolsDefinition lists and the generator
  // that takes it. Version 1 of the generator is a command and version 2 a function, hence the two
  // branches below.
  for (const uint32_t grammar : {1u, 2u}) {
    ZEM::Parameters names = client.CreateParameters();
    names.WriteStringArray("poolsName", {"Calc"});
    const auto listed = Call("zemGetPoolsDefinition", static_cast<int>(grammar), names);
    std::vector<ZEM::Parameters> results;
    listed.set.ReadParametersArray("poolsDefinition", "Parameters", results);
    ASSERT_THAT(results, SizeIs(1)) << listed.text;
    ZEM::Parameters pool = client.CreateParameters();
    ASSERT_EQ(results[0].ReadParameters("poolDefinition", pool), S_OK) << listed.text;
    ZEM::Parameters inputs = client.CreateParameters();
    // The form is passed on under the object type it arrived with, so the loop need not name the
    // type of either version.
    inputs.WriteParameters("pool", pool.GetObjectType(), pool);
    std::string filename;
    std::string content;
    if (grammar == 1) {
      const auto answers = RunCommand("zemGeneratePoolFile", 1, inputs);
      ASSERT_THAT(answers, SizeIs(1));
      answers[0].ReadString("filename", filename);
      answers[0].ReadString("content", content);
    } else {
      const auto answer = Call("zemGeneratePoolFile", 2, inputs);
      answer.set.ReadString("filename", filename);
      answer.set.ReadString("content", content);
    }
    EXPECT_EQ(filename, "Calc.json") << grammar;
    JSON::JIStream json;
    EXPECT_TRUE(json.Parse(content)) << content;
  }
  const auto refused = Call("zemGenerateFunctionFile", 1, client.CreateParameters());
  ASSERT_EQ(refused.kind, "error");
  std::string error;
  // Starts at 0 so that the expected -1 has to come from the answer.
  int32_t code = 0;
  refused.set.ReadString("error", error);
  refused.set.ReadInt32("errorCode", code);
  EXPECT_THAT(error, StartsWith("Generate command file failed"));
  EXPECT_EQ(code, -1);
}

TEST_F(Introspection, FunctionFileGeneratedFromTheFetchedFormReadsBackAsThatFunction) {
  ZEM::Parameters names = client.CreateParameters();
  names.WriteString("pool", "Calc");
  names.WriteString("function", "add");
  names.WriteUint32("version", 1);
  const auto fetched = Call("zemGetFunction", 1, names);
  ASSERT_EQ(fetched.kind, "success") << fetched.text;
  ZEM::Parameters form = client.CreateParameters();
  ASSERT_EQ(fetched.set.ReadParameters("function", "ZEMDeclarativeFunctionDefinition", form), S_OK);

  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteParameters("definition", "ZEMDeclarativeFunctionDefinition", form);
  const auto generated = Call("zemGenerateFunctionFile", 1, inputs);
  ASSERT_EQ(generated.kind, "success") << generated.text;
  std::string filename;
  std::string content;
  generated.set.ReadString("filename", filename);
  generated.set.ReadString("content", content);
  EXPECT_EQ(filename, "add_v1.json");

  // Deployed under another pool, the generated file is the same function: its form is the fetched one.
  root.Write("resources/ZEMDeployedCommands/Again/Again.json", introspection::kCalcPool);
  // The file is deployed under the name the generator chose, add_v1.json, so that name is checked
  // along with the content: the fetch below finds version 1 of add through it.
  root.Write("resources/ZEMDeployedCommands/Again/" + filename, content);
  names.WriteString("pool", "Again");
  const auto again = Call("zemGetFunction", 1, names);
  ASSERT_EQ(again.kind, "success") << again.text << "\n" << content;
  ZEM::Parameters reread = client.CreateParameters();
  ASSERT_EQ(again.set.ReadParameters("function", "ZEMDeclarativeFunctionDefinition", reread), S_OK);
  for (ZEM::Parameters* one : {&form, &reread}) {
    one->WriteString("pool", "P");  // where each was found
    one->WriteString("filename", "F");
  }
  VELUnicodeString before;
  VELUnicodeString after;
  form.Stringify(before);
  reread.Stringify(after);
  EXPECT_EQ(after.ToUTF8(), before.ToUTF8()) << content;
}

TEST_F(Introspection, TypesAreListedByNameWhateverThePoolsAsked) {
  // The files are created in an unsorted order, so a listing that follows the order of creation
  // would fail the check.
  for (const char* name : {"Zeta", "Alpha", "Mu", "Beta", "Omega", "Kappa", "Delta", "Gamma"}) {
    root.Write(std::string("resources/ZEMDeployedTypes/") + name + ".json", introspection::kPointType);
  }
  struct Case {
    int version;
    std::vector<std::string> pools;
  };
  // Version 2 is a command and is asked without pools. Version 3 is a function and is asked with
  // an empty list and with two unknown pools.
  for (const Case& c : {Case{2, {}}, Case{3, {}}, Case{3, {"Nowhere", "Neither"}}}) {
    ZEM::Parameters inputs = client.CreateParameters();
    if (c.version == 3) inputs.WriteStringArray("pools", c.pools);
    ZEM::Parameters answer = client.CreateParameters();
    if (c.version == 2) {
      const auto answers = RunCommand("zemGetTypes", 2, inputs);
      ASSERT_THAT(answers, SizeIs(1));
      answer = answers[0];
    } else {
      const auto outcome = Call("zemGetTypes", 3, inputs);
      ASSERT_EQ(outcome.kind, "success") << outcome.text;
      answer = outcome.set;
    }
    const std::vector<std::string> listed = introspection::NamesIn(answer, "types", "ZEMDeclarativeTypeDefinition");
    // The names are required only where no pool was named. For the unknown pools the test asks for
    // no particular type, just for several of them in order.
    if (c.pools.empty()) {
      EXPECT_THAT(listed, ::testing::IsSupersetOf({"Alpha", "Zeta", "Point"})) << c.version;
    }
    // A list of one name or none is sorted in any case, so the comparison below needs at least
    // two.
    EXPECT_THAT(listed, SizeIs(::testing::Gt(1u)));
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted) << "version " << c.version << " with " << c.pools.size() << " pools";
  }
}

}  // namespace

namespace {

// The example's definitions load as cleanly as the shipped ones.
TEST(IntrospectionOfTheExamples, CheckFindsNoFault) {
  HX::Context context;
  // The two roots are joined by a colon, with the example first and the shipped root after it.
  ZEM::Commands root(context,
                     VELUnicodeString(std::string(MORVANE_SOURCE_DIR) + "/examples/bakery:" + MORVANE_SHIPPED_ROOT));
  ZEM::Node* server = root.CreateNode("ZEMExecutionGraph");
  ZEM::Node* client = root.CreateNode("Checker");
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  HX::NodeId target;
  ASSERT_EQ(client->Select("ZEMExecutionGraph", target, HX::Criterion::Timeout(5)), S_OK);
  // This test has no fixture, so it calls the free function with its own client and target.
  const std::vector<ZEM::Parameters> answers =
      introspection::RunCommand(*client, target, "zemCheck", 1, client->CreateParameters());
  ASSERT_THAT(answers, SizeIs(1));
  bool ok = false;
  std::string errors;
  answers[0].ReadBool("ok", ok);
  answers[0].ReadString("errors", errors);
  EXPECT_TRUE(ok) << errors;
  // The nodes are told to stop and then awaited, so they have ended before the root and the
  // context go out of scope.
  client->Stop();
  server->Stop();
  root.WaitAll();
}

}  // namespace

namespace {

// A peer of another language sends the definition forms as JSON call arguments, which carry neither object types nor
// number types: the callables read them as the forms that the binary call arguments give.
struct JSONPeer : introspection::Fixture {
  /// The success payload of `name` called with the JSON text `args`, as a peer writes the call; empty otherwise.
  ZEM::Parameters CallWithJSON(const char* name, int32_t version, const std::string& args) {
    // The launcher takes ownership of the node, so a plain pointer is kept to go on using it. It
    // stays valid as long as the launcher keeps the node.
    auto owned = std::make_unique<test_support::RawNode>("JsonPeer");
    test_support::RawNode* peer = owned.get();
    EXPECT_EQ(launcher.Launch(std::move(owned)), S_OK);
    // The node has to be running before it can connect to the pool and send.
    EXPECT_TRUE(peer->started.TimedWait(5000));
    HX::NodePool pool;
    HX::NodeId calc;
    EXPECT_EQ(peer->Connect("Calc", pool), S_OK);
    EXPECT_EQ(pool.Select(calc, HX::Criterion::Timeout(5)), S_OK);
    test_support::Bytes call;
    call.Header().Key("msgType", 2).U8(9).Key("name", 11).Str(name).Key("protocol", 2).U8(2);
    call.Key("version", 5).I32(version).Key("guid", 8).U64(1);
    // The arguments travel inside the binary message as the raw JSON text. The reply is read with
    // the binary reader, and its payload lies under Params.
    call.Str("callArgs").Envelope(0x5A450002, test_support::Bytes().Raw(args.data(), args.size()));
    EXPECT_EQ(peer->SendBinary(calc, call.Binary()), S_OK);
    ZEM::Parameters message = client.CreateParameters();
    EXPECT_EQ(message.FromBinary(peer->WaitFor(name).binary), S_OK);
    ZEM::Parameters answer = client.CreateParameters();
    EXPECT_EQ(message.ReadParameters("Params", answer), S_OK) << message.ExportToString().ToUTF8();
    return answer;
  }
  // Wraps a definition as the callable expects it: a form {"name":"f"} becomes
  // {"definition":{"name":"f"}}. Writing the form as JSON drops its object types, which is the
  // loss these tests are about.
  static std::string Arguments(const ZEM::Parameters& definition) {
    VELUnicodeString json;
    EXPECT_EQ(definition.Stringify(json), S_OK);
    return "{\"definition\":" + json.ToUTF8() + "}";
  }
  // Being a member of the derived fixture, it is built after the context it uses and destroyed
  // before it.
  HX::NodesLauncher launcher{context};
};

TEST_F(JSONPeer, TheFetchedFunctionSentAsJSONGivesTheFileOfItsBinaryForm) {
  ZEM::Parameters names = client.CreateParameters();
  names.WriteString("pool", "Calc");
  names.WriteString("function", "add");
  names.WriteUint32("version", 1);
  const auto fetched = Call("zemGetFunction", 1, names);
  ZEM::Parameters form = client.CreateParameters();
  ASSERT_EQ(fetched.set.ReadParameters("function", "ZEMDeclarativeFunctionDefinition", form), S_OK);
  ZEM::Parameters binary = client.CreateParameters();
  binary.WriteParameters("definition", "ZEMDeclarativeFunctionDefinition", form);
  std::string expected;
  // The file made from the binary call is the yardstick. The JSON call below has to give the same
  // content to the last character, so a default or a number read differently would show.
  ASSERT_EQ(Call("zemGenerateFunctionFile", 1, binary).set.ReadString("content", expected), S_OK);

  const ZEM::Parameters generated = CallWithJSON("zemGenerateFunctionFile", 1, Arguments(form));
  std::string filename;
  std::string content;
  generated.ReadString("filename", filename);
  generated.ReadString("content", content);
  EXPECT_EQ(filename, "add_v1.json");
  EXPECT_EQ(content, expected);
}

TEST_F(JSONPeer, AFunctionUploadedAsJSONKeepsItsNameVersionAndSignature) {
  const ZEM::Parameters uploaded = CallWithJSON("zemUploadFunction", 3, Arguments(UploadForm()));
  std::string name;
  uint32_t version = 0;
  uploaded.ReadString("name", name);
  uploaded.ReadUint32("version", version);
  EXPECT_EQ(name, "f");
  EXPECT_EQ(version, 2u);
  // Its form on the node is that of the same definition uploaded in binary, as version 3.
  ZEM::Parameters binary = UploadForm();
  // The JSON upload holds f in version 2, and the same pair would be refused as already uploaded.
  // Version 3 lets both stand side by side.
  binary.WriteUint32("version", 3);
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteParameters("definition", "ZEMDeclarativeFunctionDefinitionV3", binary);
  ASSERT_EQ(Call("zemUploadFunction", 3, inputs).kind, "success");
  std::vector<ZEM::Parameters> active;
  Call("zemGetActiveFunctions", 1, client.CreateParameters())
      .set.ReadParametersArray("uploadedFunctions", "ZEMDeclarativeFunctionDefinition", active);
  ASSERT_THAT(active, SizeIs(2));
  std::vector<std::string> texts;
  for (ZEM::Parameters& one : active) {
    // The versions 2 and 3 are the one intended difference, so both are set to 0 before the texts
    // are compared.
    one.WriteUint32("version", 0);
    VELUnicodeString text;
    one.Stringify(text);
    texts.push_back(text.ToUTF8());
  }
  EXPECT_EQ(texts[0], texts[1]);
  // Two forms that had both lost their signature would be equal too. The word first is the
  // description of parameter a and shows that the parameters are still there.
  EXPECT_THAT(texts[0], HasSubstr("first"));
}

}  // namespace
