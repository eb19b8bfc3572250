// The bakery demo: a server process with two nodes of pool Bakery and a graph runner, and this client process with a
// node of pool Customer. The client starts the server (this same program, with --serve), bakes a batch with
// progress, has a call refused for bad input, places an order in three steps, and hears the oven's event, all across
// the two processes. It prints what happens and exits with 1 when anything differs from what it expects.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Commands.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "ZEM/Request.h"

namespace {

// Counts the failed checks and decides the exit code. It needs no lock, because Expect is called
// from the main thread and not from inside a callback.
int failures = 0;

// A failed check is counted and the demo goes on, so one run shows all the differences.
void Expect(bool ok, const std::string& what) {
  std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// The result of the read is ignored. A value that the read leaves alone comes back as -1, which is
// no count the demo expects, so the check that follows fails.
int32_t ReadInt(const ZEM::Parameters& set, const char* key) {
  int32_t value = -1;
  set.ReadInt32(key, value);
  return value;
}

std::string ReadText(const ZEM::Parameters& set, const char* key) {
  std::string value;
  set.ReadString(key, value);
  return value;
}

// Something that happens on the client's compute thread and that the main thread waits for, with a deadline.
class Awaited {
 public:
  // Notifies while it still holds the mutex. The waiter cannot leave Wait before the lock is
  // released, so it cannot destroy the condition variable while notify_all is still running.
  void Signal() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // Returns true at once when Signal came first, and false when ten seconds pass without it. The
  // predicate also covers spurious wake-ups. As done_ is never reset, an object serves for one
  // event.
  bool Wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

// The plug-in lies next to this program; the kernel looks for bare library names in HX_LIBRARY_PATH.
void FindPluginsBesideProgram() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return;
  // The link's text comes without a terminating NUL, so its length bounds the string. Of
  // /opt/demo/bakery the part before the last slash, /opt/demo, is used. The last argument of
  // setenv, 0, leaves a value that is already in the environment as it is.
  std::string folder(path, static_cast<size_t>(length));
  ::setenv("HX_LIBRARY_PATH", folder.substr(0, folder.rfind('/')).c_str(), 0);
}

void BakeWithProgress(ZEM::Node& client, const HX::NodeId& bakery) {
  std::printf("bake 3 loaves\n");
  // The callbacks write to these locals by reference and the checks read them right after the
  // call, so this relies on CallAndWait returning only once the last answer has been handled.
  std::vector<int32_t> progress;
  int32_t loaves = -1;
  int32_t minutes = -1;
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteInt32("loaves", 3);
  const long rc = client.CallAndWait(bakery, "bake", 1, inputs,
                                     ZEM::Callbacks(ZEM::OnSuccess([&](const ZEM::Parameters& answer) {
                                                      loaves = ReadInt(answer, "loaves");
                                                      minutes = ReadInt(answer, "minutes");
                                                      std::printf("  baked %d loaves in %d minutes\n", loaves, minutes);
                                                      return S_OK;
                                                    }),
                                                    ZEM::OnError([&](const ZEM::Parameters& error) {
                                                      std::printf("  error: %s\n", ReadText(error, "error").c_str());
                                                      return S_OK;
                                                    }),
                                                    ZEM::OnProgress([&](const ZEM::Parameters& answer) {
                                                      progress.push_back(ReadInt(answer, "baked"));
                                                      std::printf("  progress: %d baked\n", progress.back());
                                                      return S_OK;
                                                    })));
  Expect(rc == S_OK, "the call was sent");
  // Comparing whole vectors also catches a missing, repeated or swapped answer. Baker sends one
  // progress answer per loaf, so 3 loaves give 1, 2, 3.
  Expect(progress == std::vector<int32_t>{1, 2, 3}, "three progress answers, in order");
  // Baker counts 20 minutes a loaf: 20 * 3 = 60.
  Expect(loaves == 3 && minutes == 60, "the answer holds 3 loaves and 60 minutes");
}

void BakeRefused(ZEM::Node& client, const HX::NodeId& bakery) {
  std::printf("bake \"three\" loaves\n");
  std::string text;
  bool succeeded = false;
  ZEM::Parameters inputs = client.CreateParameters();
  // The key is the one bake reads as an int32, but the value is written as a string, which is what
  // gets the call refused.
  inputs.WriteString("loaves", "three");
  client.CallAndWait(bakery, "bake", 1, inputs,
                     ZEM::Callbacks(ZEM::OnSuccess([&](const ZEM::Parameters&) {
                                      succeeded = true;
                                      return S_OK;
                                    }),
                                    ZEM::OnError([&](const ZEM::Parameters& error) {
                                      text = ReadText(error, "error");
                                      std::printf("  refused:\n%s\n", text.c_str());
                                      return S_OK;
                                    })));
  // This check alone would also pass if no callback ran at all. The two checks on the text close
  // that gap, since text is still empty in that case.
  Expect(!succeeded, "the call does not succeed");
  Expect(text.find("Function bake_v1 has received an erroneous parameters:") != std::string::npos,
         "the error names the function and its erroneous inputs");
  Expect(text.find("loaves") != std::string::npos, "the error names the property");
}

void OrderInThreeSteps(ZEM::Node& client, const HX::NodeId& bakery) {
  std::printf("order: begin, add, end\n");
  std::vector<std::string> answers;
  // The callbacks below hold references to answers and finished. Both are declared before order,
  // so order is destroyed first.
  Awaited finished;
  ZEM::IterativeRequest order = client.CreateIterativeRequest(bakery, "order", 1, [&](const ZEM::Parameters& answer) {
    // The key tells which step is answering: OnBegin writes customer, OnCommand writes items and
    // OnEnd writes total. Each answer therefore adds one line, and back() has an element to return
    // from the first answer on.
    if (answer.Exists("customer")) answers.push_back("open for " + ReadText(answer, "customer"));
    if (answer.Exists("items")) answers.push_back(std::to_string(ReadInt(answer, "items")) + " items");
    if (answer.Exists("total")) answers.push_back("closed with " + std::to_string(ReadInt(answer, "total")));
    std::printf("  %s\n", answers.back().c_str());
    return S_OK;
  });
  // Set before the first step is sent, so the end of the command cannot come before there is a
  // callback for it.
  order.OnTerminateCallback([&] {
    std::printf("  the bakery says the order is finished\n");
    finished.Signal();
    return S_OK;
  });
  ZEM::Parameters begin = client.CreateParameters();
  begin.WriteString("customer", "Ada");
  ZEM::Parameters add = client.CreateParameters();
  add.WriteString("item", "rye loaf");
  // The Order command adds this count to its running sum and does not read item. The sum goes from
  // 0 to 2, so the add step answers 2 items and the end step a total of 2.
  add.WriteInt32("count", 2);
  Expect(order.BeginAndWait(begin) == S_OK, "begin sent");
  Expect(order.SendAndWait(add) == S_OK, "add sent");
  Expect(order.EndAndWait(client.CreateParameters()) == S_OK, "end sent");
  // Waits for the end of the command before answers is compared. The mutex in Awaited also makes
  // what the callbacks wrote before Signal visible to this thread.
  Expect(finished.Wait(), "the command finished");
  Expect(answers == std::vector<std::string>{"open for Ada", "2 items", "closed with 2"}, "one answer per step");
}

// An execution graph that maps an array over two bakeries: one ArrayMap element per batch, each baked by whichever
// of the two Bakery nodes is free (the selector holds at most two at once). The graph runs on a node of the built-in
// pool ZEMExecutionGraph.
void MapOverTwoBakeries(ZEM::Node& client, const HX::NodeId& runner) {
  std::printf("map batches of 2, 3, 4 and 5 loaves over two bakeries\n");
  ZEM::Parameters definition = client.CreateParameters();
  // Control flows say which block runs after which, data flows what it is given. The array goes
  // from batches.call.sizes to map.call.input; inside the map that same name stands for one
  // element, which becomes the loaves of a bake call. The loaves of each answer go to
  // map.success.success, and the collected array leaves as batches.success.baked.
  const char* graph = R"({"version": 3, "type": "ZEMExecGraphBlock", "content": {
      "id": {"type": "string", "value": "batches"},
      "type": {"type": "string", "value": "ExecutionGraph"},
      "implementation": {"type": "Parameters", "value": {
        "blocks": {"type": "Parameters[]", "value": [{"type": "Parameters", "value": {
          "id": {"type": "string", "value": "map"}, "type": {"type": "string", "value": "ArrayMap"},
          "implementation": {"type": "Parameters", "value": {
            "nodeIdSelector": {"type": "string", "value": "_"},
            "blocks": {"type": "Parameters[]", "value": [{"type": "Parameters", "value": {
              "id": {"type": "string", "value": "bake"}, "type": {"type": "string", "value": "Function"},
              "implementation": {"type": "Parameters", "value": {
                "pool": {"type": "string", "value": "Bakery"}, "function": {"type": "string", "value": "bake"},
                "version": {"type": "uint32", "value": 1}, "nodeIdSelector": {"type": "string", "value": "bakeries"}}}}}]},
            "controlFlows": {"type": "Parameters[]", "value": [
              {"type": "Parameters", "value": {"from": {"type": "string", "value": "map.call.in"}, "to": {"type": "string", "value": "bake.call"}}},
              {"type": "Parameters", "value": {"from": {"type": "string", "value": "bake.success"}, "to": {"type": "string", "value": "map.success"}}}]},
            "dataFlows": {"type": "Parameters[]", "value": [
              {"type": "Parameters", "value": {"from": {"type": "string", "value": "map.call.input"}, "to": {"type": "string", "value": "bake.call.loaves"}}},
              {"type": "Parameters", "value": {"from": {"type": "string", "value": "bake.success.loaves"}, "to": {"type": "string", "value": "map.success.success"}}}]},
            "nodeIdSelectors": {"type": "Parameters[]", "value": [{"type": "Parameters", "value": {
              "id": {"type": "string", "value": "bakeries"}, "pool": {"type": "string", "value": "Bakery"},
              "timeout": {"type": "uint32", "value": 5}, "maxInstanceCount": {"type": "uint32", "value": 2}}}]}}}}}]},
        "controlFlows": {"type": "Parameters[]", "value": [
          {"type": "Parameters", "value": {"from": {"type": "string", "value": "batches.call"}, "to": {"type": "string", "value": "map.call"}}},
          {"type": "Parameters", "value": {"from": {"type": "string", "value": "map.success"}, "to": {"type": "string", "value": "batches.success"}}}]},
        "dataFlows": {"type": "Parameters[]", "value": [
          {"type": "Parameters", "value": {"from": {"type": "string", "value": "batches.call.sizes"}, "to": {"type": "string", "value": "map.call.input"}}},
          {"type": "Parameters", "value": {"from": {"type": "string", "value": "map.success.success"}, "to": {"type": "string", "value": "batches.success.baked"}}}]}}}}})";
  // Checked on its own, so that a mistake in the text above shows up here and not only as a failed
  // call.
  Expect(definition.ImportFromString(VELUnicodeString(graph)), "the graph reads");
  ZEM::Parameters inputs = client.CreateParameters();
  // The key must match the name after batches.call in the graph's data flow, just as baked below
  // must match the one after batches.success.
  inputs.WriteInt32Array("sizes", std::vector<int32_t>{2, 3, 4, 5});
  ZEM::Parameters arguments = client.CreateParameters();
  // The type name given here is the same as the one at the head of the graph's text.
  arguments.WriteParameters("definition", VELUnicodeString("ZEMExecGraphBlock"), definition);
  arguments.WriteParameters("inputs", inputs);
  std::vector<int32_t> baked;
  std::string failure;
  client.CallAndWait(runner, "zemExecutionGraphFunction", 1, arguments,
                     ZEM::Callbacks(ZEM::OnSuccess([&](const ZEM::Parameters& answer) {
                                      answer.ReadInt32Array("baked", baked);
                                      for (int32_t loaves : baked) std::printf("  a batch of %d loaves\n", loaves);
                                      return S_OK;
                                    }),
                                    ZEM::OnError([&](const ZEM::Parameters& error) {
                                      failure = ReadText(error, "description");
                                      std::printf("  error: %s\n", failure.c_str());
                                      return S_OK;
                                    })));
  // The batches may finish in any order on the two bakeries, yet the result must follow the order
  // of the inputs. An error without a description leaves failure empty, but then baked is empty
  // too and the check still fails.
  Expect(failure.empty() && baked == std::vector<int32_t>{2, 3, 4, 5}, "every batch was baked, in order");
}

// Any node whose pool takes the default imports answers the introspection pool's callables; the graph runner's does.
void DescribeTheBakery(ZEM::Node& client, const HX::NodeId& describer) {
  std::printf("the functions of pool Bakery, and the OpenAPI document of one\n");
  std::vector<std::string> names;
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteStringArray("pools", {"Bakery"});
  // There is no error callback: a refused call leaves names empty, and the comparison below
  // reports it.
  client.CallAndWait(describer, "zemGetFunctions", 3, inputs,
                     ZEM::Callbacks(ZEM::OnSuccess([&](const ZEM::Parameters& answer) {
                       std::vector<ZEM::Parameters> functions;
                       answer.ReadParametersArray("functions", "ZEMDeclarativeFunctionDefinitionV3", functions);
                       for (const ZEM::Parameters& function : functions) {
                         uint32_t version = 0;
                         function.ReadUint32("version", version);
                         names.push_back(ReadText(function, "name") + " v" + std::to_string(version));
                         std::printf("  %s\n", names.back().c_str());
                       }
                       return S_OK;
                     })));
  // The pool's order and breakfast are commands, so they are not expected in this list of
  // functions.
  Expect(names == std::vector<std::string>{"bake v1"}, "the bakery declares one function");
  std::string document;
  ZEM::Parameters request = client.CreateParameters();
  request.WriteString("pool", "Bakery");
  request.WriteString("function", "bake");
  request.WriteInt32("version", 1);
  client.CallAndWait(describer, "zemGetOpenAPIJSON", 1, request,
                     ZEM::Callbacks(ZEM::OnSuccess([&](const ZEM::Parameters& answer) {
                       document = ReadText(answer, "function");
                       return S_OK;
                     })));
  // Printed through %s, so that a percent sign in the document is not taken for a conversion.
  std::printf("%s", document.c_str());
  Expect(document.find("\"/bakery/bake\"") != std::string::npos, "the document describes POST /bakery/bake");
}

// A command implemented by a workflow script (Bakery/breakfast_v1.json): two bake calls in parallel, and a join that
// places the order as soon as the loaves are out, while the rolls may still be baking.
void BreakfastWorkflow(ZEM::Node& client, const HX::NodeId& bakery) {
  std::printf("breakfast: a workflow bakes loaves and rolls at once, then orders the loaves\n");
  Awaited finished;
  // All three start at -1, so an answer that never comes cannot pass for a result.
  int32_t loaves = -1, rolls = -1, ordered = -1;
  std::string error;
  ZEM::Request breakfast = client.CreateRequest(bakery, "breakfast", 1, [&](const ZEM::Parameters& answer) {
    loaves = ReadInt(answer, "loaves");
    rolls = ReadInt(answer, "rolls");
    ordered = ReadInt(answer, "ordered");
    std::printf("  %d loaves and %d rolls baked, %d items ordered\n", loaves, rolls, ordered);
    return S_OK;
  });
  // Keeps the whole answer as text instead of picking one key, so error is filled whatever keys
  // the answer holds.
  breakfast.OnErrorCallback([&](const ZEM::Parameters& answer) {
    VELUnicodeString text;
    answer.Stringify(text);
    error = text.ToUTF8();
    std::printf("  error: %s\n", error.c_str());
    return S_OK;
  });
  breakfast.OnTerminateCallback([&] {
    finished.Signal();
    return S_OK;
  });
  ZEM::Parameters command = client.CreateParameters();
  command.WriteString("customer", "Ada");
  command.WriteInt32("loaves", 2);
  command.WriteInt32("rolls", 6);
  // Of the three sets only the middle one carries inputs; the first and the last are empty.
  Expect(breakfast.Send(client.CreateParameters(), command, client.CreateParameters()) == S_OK,
         "the workflow command was sent");
  // The values above are written on another thread, so they may be read only after this wait.
  Expect(finished.Wait(), "the workflow finished");
  // The order is placed for the loaves alone, hence 2 items ordered and not 2 + 6 = 8.
  Expect(error.empty() && loaves == 2 && rolls == 6 && ordered == 2, "both batches baked and the loaves ordered");
}

// The server process: its nodes serve until its standard input closes.
int Serve() {
  ZEM::Commands root(VELUnicodeString(BAKERY_ROOTS));
  ZEM::Node* server = root.CreateNode("Bakery");
  // The second node of the pool lets the graph's map bake two batches at the same time.
  ZEM::Node* secondServer = root.CreateNode("Bakery");
  ZEM::Node* graphs = root.CreateNode("ZEMExecutionGraph");
  if (!server || !secondServer || !graphs) return 1;
  char byte;
  // The bytes themselves do not matter. The read blocks until the client closes its end of the
  // pipe, then returns 0 and ends the loop; an error ends it too.
  while (::read(0, &byte, 1) > 0) {
  }
  // Stops the nodes in the reverse order of their creation, the graph runner first, because its
  // graphs call the bakeries.
  graphs->Stop();
  secondServer->Stop();
  server->Stop();
  root.WaitAll();
  return 0;
}

// Starts this program again as the server; closing the returned descriptor lets it stop.
int StartServer(pid_t& pid) {
  int input[2];
  // With O_CLOEXEC both pipe descriptors vanish from the child at exec, while the copy that dup2
  // puts on descriptor 0 stays open. If the child kept the write end, its read would never see the
  // end of input and the server would not stop.
  if (::pipe2(input, O_CLOEXEC) != 0) return -1;
  pid = ::fork();
  // The child goes straight to exec. If that fails it leaves through _exit, which does not flush
  // the output buffers copied from the parent, so nothing is printed twice.
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::execl("/proc/self/exe", "morvane-demo", "--serve", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  if (pid < 0) {
    ::close(input[1]);
    return -1;
  }
  // The one write end left. It also closes when the client process dies, so the server does not
  // outlive it for long.
  return input[1];
}

int RunClient() {
  pid_t serverPid = -1;
  const int serverInput = StartServer(serverPid);
  if (serverInput < 0) {
    std::printf("FAIL could not start the server process\n");
    return 1;
  }
  {
    // The inner block destroys root, and the client's node with it, before the pipe is closed, so
    // the client is done while the server still runs.
    ZEM::Commands root(VELUnicodeString(BAKERY_ROOTS));
    ZEM::Node* client = root.CreateNode("Customer");
    if (!client) {
      std::printf("FAIL could not create the client node\n");
      return 1;
    }
    // The server process may still be starting: both selections wait for its nodes.
    HX::NodeId bakery;
    client->Select("Bakery", bakery, HX::Criterion::Timeout(10));

    Awaited ovenReady;
    int32_t readyLoaves = -1;
    // Subscribes before the first bake, because Baker emits the event during the call and a later
    // subscription could miss it. The callback refers to ovenReady and readyLoaves, which outlive
    // the Stop and WaitAll at the end of the block.
    client->Subscribe(bakery, "OvenReady", [&](const ZEM::Parameters& event) {
      readyLoaves = ReadInt(event, "loaves");
      std::printf("  event OvenReady: %d loaves\n", readyLoaves);
      ovenReady.Signal();
      return S_OK;
    });

    BakeWithProgress(*client, bakery);
    // Has to come before the later steps: they bake other batches, and an event from one of those
    // may overwrite readyLoaves.
    Expect(ovenReady.Wait() && readyLoaves == 3, "the oven told its subscriber");
    BakeRefused(*client, bakery);
    OrderInThreeSteps(*client, bakery);
    HX::NodeId runner;
    client->Select("ZEMExecutionGraph", runner, HX::Criterion::Timeout(10));
    MapOverTwoBakeries(*client, runner);
    DescribeTheBakery(*client, runner);
    BreakfastWorkflow(*client, bakery);

    client->Stop();
    root.WaitAll();
  }
  ::close(serverInput);
  // Waiting works only after the pipe is closed, since the server runs until its input ends; the
  // other way round both processes would wait for each other.
  int status = 0;
  ::waitpid(serverPid, &status, 0);
  // The server returns 1 when a node cannot be created, and the child exits with 127 when exec
  // fails. Death by a signal fails the first half of the test.
  Expect(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the server process stopped cleanly");
  std::printf(failures == 0 ? "demo: everything as expected\n" : "demo: %d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the branch because both processes look for plug-ins. The server inherits the
  // variable from the client, so there the call changes nothing.
  FindPluginsBesideProgram();
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  // A folder of this run's own for the two processes to meet in, so that other runs on the machine stay apart.
  std::string folder = (std::filesystem::temp_directory_path() / "morvane-demo-XXXXXX").string();
  // Replaces the six X characters in place, so folder holds the real name afterwards. The name
  // goes into the environment before RunClient starts the server, which inherits it and so meets
  // the client in the same folder.
  if (!::mkdtemp(folder.data())) {
    std::printf("FAIL could not make a runtime folder\n");
    return 1;
  }
  ::setenv("HX_RUNTIME_DIR", folder.c_str(), 1);
  const int rc = RunClient();
  std::error_code ignored;
  // Runs after RunClient has waited for the server. The error_code overload does not throw on a
  // file system error, so a folder that cannot be removed does not change the demo's result.
  std::filesystem::remove_all(folder, ignored);
  return rc;
}
