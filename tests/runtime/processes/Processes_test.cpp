// Calls and commands between Morvane hosts of separate processes, and what each side sees when the other dies.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HX/Context.h"
#include "HX/Criterion.h"
#include "HX/Library.h"
#include "HX/NodeId.h"
#include "ZEM/Morvane.h"
#include "ZEM/Parameters.h"

namespace {

using namespace std::chrono_literals;

/// The test host as a child process: its standard input is a pipe that lets it stop, its standard output another
/// that the test reads lines from.
class Host {
 public:
  explicit Host(std::vector<std::string> args) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    args.insert(args.begin(), MORVANE_TEST_PLUGIN_DIR "/zem_test_host");
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() {
    if (pid_ > 0) Kill();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  /// The next line that the host prints, or "" when it ends first.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  int Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

/// A root object of this process on the same roots as the host's.
struct Runtime {
  Runtime() {
    ::setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    root = std::make_unique<ZEM::Commands>(
        context, VELUnicodeString(MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR "/tests/runtime/processes/root"));
  }
  HX::Context context;
  std::unique_ptr<ZEM::Commands> root;
};

/// Counts callbacks by kind and remembers when the last one came.
class Outcomes {
 public:
  ZEM::Callbacks Callbacks() {
    return ZEM::Callbacks(ZEM::OnSuccess([this](const ZEM::Parameters&) { return Add("success"); }),
                          ZEM::OnError([this](const ZEM::Parameters& error) {
                            int32_t code = 0;
                            error.ReadInt32("errorCode", code);
                            return Add("error " + std::to_string(code));
                          }),
                          ZEM::OnProgress([this](const ZEM::Parameters&) { return Add("progress"); }));
  }
  bool WaitFor(const std::string& kind, int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return Count(kind) >= count; });
  }
  int CountOf(const std::string& kind) {
    std::lock_guard lock(mutex_);
    return Count(kind);
  }
  std::chrono::steady_clock::time_point Last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  long Add(const std::string& kind) {
    std::lock_guard lock(mutex_);
    kinds_.push_back(kind);
    last_ = std::chrono::steady_clock::now();
    changed_.notify_all();
    return S_OK;
  }
  int Count(const std::string& kind) const { return static_cast<int>(std::count(kinds_.begin(), kinds_.end(), kind)); }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> kinds_;  // guarded by mutex_
  std::chrono::steady_clock::time_point last_;
};

TEST(Processes, AServerKilledInMidCallGivesEachPendingCallerOneError) {
  Host server({"serve", "PxServe"});
  Runtime runtime;
  ZEM::Node* first = runtime.root->CreateNode("PxCallerA");
  ZEM::Node* second = runtime.root->CreateNode("PxCallerB");
  ASSERT_TRUE(first && second);
  HX::NodeId fromFirst, fromSecond;
  ASSERT_EQ(first->Select("PxServe", fromFirst, HX::Criterion::Timeout(10)), S_OK);
  ASSERT_EQ(second->Select("PxServe", fromSecond, HX::Criterion::Timeout(10)), S_OK);
  Outcomes outcomes;
  ZEM::Parameters none = first->CreateParameters();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(first->Call(fromFirst, "keep", 1, none, outcomes.Callbacks()), S_OK);
  ASSERT_EQ(second->Call(fromSecond, "keep", 1, none, outcomes.Callbacks()), S_OK);
  ASSERT_TRUE(outcomes.WaitFor("progress", 3));  // every call is running on the server

  EXPECT_EQ(server.Kill(), SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(outcomes.WaitFor("error 500", 3));
  EXPECT_LT(outcomes.Last() - killed, 100ms);
  EXPECT_EQ(outcomes.CountOf("success"), 0);
  // Exactly one error each: nothing more arrives once the callers are done with their nodes.
  first->Stop();
  second->Stop();
  runtime.root->WaitAll();
  EXPECT_EQ(outcomes.CountOf("error 500"), 3);
}

// Large values travel in pieces of their own, shared and not copied, both ways: whatever their number and place
// among small values, the echo holds the very inputs.
TEST(Processes, LargeValuesComeBackByteForByteWhereverTheyStandAmongSmallOnes) {
  Host server({"serve", "PxServe"});
  Runtime runtime;
  ZEM::Node* client = runtime.root->CreateNode("PxCallerA");
  ASSERT_TRUE(client);
  HX::NodeId target;
  ASSERT_EQ(client->Select("PxServe", target, HX::Criterion::Timeout(10)), S_OK);
  auto bytes = [](size_t size, char seed) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 31);
    return HX::Binary(text);
  };
  const struct Case {
    const char* name;
    std::vector<size_t> buffers;  // written under the keys b0, b1, ... between small values
  } cases[] = {
      {"one just under the shared size", {(16 << 10) - 64}},
      {"one of 1 MiB", {1 << 20}},
      {"large ones side by side and a small one", {1 << 20, 16 << 10, 5, 3 << 20}},
      {"more pieces than one write takes", std::vector<size_t>(1100, 16 << 10)},
  };
  for (const Case& c : cases) {
    ZEM::Parameters inputs = client->CreateParameters();
    inputs.WriteString("a", "before");
    for (size_t i = 0; i < c.buffers.size(); ++i) {
      inputs.WriteBuffer(("b" + std::to_string(i)).c_str(), bytes(c.buffers[i], static_cast<char>(i)));
      inputs.WriteInt32(("n" + std::to_string(i)).c_str(), static_cast<int32_t>(i));
    }
    inputs.WriteString("z", "after");
    bool same = false;
    long failures = 0;
    ZEM::Callbacks callbacks(ZEM::OnSuccess([&](const ZEM::Parameters& answer) {
                               same = answer == inputs;
                               return S_OK;
                             }),
                             ZEM::OnError([&](const ZEM::Parameters&) {
                               ++failures;
                               return S_OK;
                             }));
    ASSERT_EQ(client->CallAndWait(target, "mirror", 1, inputs, callbacks), S_OK) << c.name;
    EXPECT_EQ(failures, 0) << c.name;
    EXPECT_TRUE(same) << c.name;
  }
}

TEST(Processes, AKilledClientsRunningCommandGetsItsDisconnectionStep) {
  Runtime runtime;
  ASSERT_NE(runtime.root->CreateNode("PxServe"), nullptr);
  auto plugin = HX::Library::CreateLibrary("PxPlugin");
  ASSERT_TRUE(plugin);
  auto begun = reinterpret_cast<int (*)()>(plugin->GetSymbolPtr("pxSessionsBegun"));
  auto disconnected = reinterpret_cast<int (*)()>(plugin->GetSymbolPtr("pxSessionsDisconnected"));
  auto reset = reinterpret_cast<void (*)()>(plugin->GetSymbolPtr("pxSessionsReset"));
  ASSERT_TRUE(begun && disconnected && reset);
  reset();  // counts of an earlier run of this test in the same process
  Host client({"begin", "PxServe", "session"});
  ASSERT_EQ(client.ReadLine(), "begun");
  EXPECT_EQ(begun(), 1);
  EXPECT_EQ(disconnected(), 0);
  EXPECT_EQ(client.Kill(), SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (disconnected() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(disconnected(), 1);
}

}  // namespace
