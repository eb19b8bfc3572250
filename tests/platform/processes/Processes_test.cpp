// Nodes of separate processes reach each other through the machine's sockets; what a killed process leaves behind
// is noticed and cleared.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/kernel/SocketTransport.h"
#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

/// A peer process with a pipe on its standard input: closing the pipe lets it stop.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{MORVANE_TEST_PLUGIN_DIR "/hx_test_peer"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (input_ >= 0) ::close(input_);
  }
  /// Lets the peer stop and returns its exit code.
  int Finish() {
    ::close(input_);
    input_ = -1;
    return Wait();
  }
  int Kill() {
    ::kill(pid_, SIGKILL);
    return Wait();
  }

 private:
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  pid_t pid_ = -1;
  int input_ = -1;
};

class Processes : public KernelTest {};

// The nodes of this process use the same transport as a host that changes nothing: a context made with no argument.
std::vector<TransportCase> DefaultOnly() {
  return {{"Default", [] { return HX::Context(); }}};
}

TEST_P(Processes, TwoProcessesCallEachOther) {
  std::string mine = Pool("Parent"), theirs = Pool("Peer");
  auto* node = Start(mine);
  PeerProcess peer({theirs, mine});
  EXPECT_TRUE(node->WaitFor("binary:from-peer"));  // the peer selected us and sent
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  HX::NodeId target = Connected(*node, theirs);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*node, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("ping")), S_OK);
    std::string large(8 << 20, 'x');
    ASSERT_EQ(mux.SendBinary(target, Bytes(large)), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  ASSERT_EQ(log->answers.size(), 2u);
  EXPECT_EQ(log->answers[0], "peer:ping");
  EXPECT_EQ(log->answers[1].size(), (8u << 20) + 5);
  EXPECT_EQ(peer.Finish(), 0);
}

TEST_P(Processes, AKilledServerEndsThePendingCallAndWhatItLeftIsCleared) {
  std::string theirs = Pool("Killed");
  auto* node = Start(Pool("Caller"));
  PeerProcess peer({theirs});
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  HX::NodeId target = Connected(*node, theirs);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*node, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("hang")), S_OK);
  }
  EXPECT_FALSE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 50ms));
  auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(peer.Kill(), -SIGKILL);
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 100ms);
  EXPECT_TRUE(Eventually([&] { return target.GetStatus() != HX::connected; }));

  // Its announcement is ignored and removed: only this process's files stay.
  EXPECT_FALSE(node->IsPoolSelectable(theirs));
  std::string escaped = HX::kernel::EscapePoolName(theirs) + "~";
  DIR* dir = ::opendir(std::getenv("HX_RUNTIME_DIR"));
  ASSERT_NE(dir, nullptr);
  int left = 0;
  while (dirent* entry = ::readdir(dir)) left += std::string(entry->d_name).rfind(escaped, 0) == 0;
  ::closedir(dir);
  EXPECT_EQ(left, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, Processes, ::testing::ValuesIn(DefaultOnly()),
                         [](const auto& info) { return info.param.name; });

TEST(RuntimeFolder, IsPrivateAndRefusedWhenOthersMayWriteIt) {
  std::string base = std::string(std::getenv("HX_RUNTIME_DIR")) + "/folders";
  std::string error;
  ASSERT_TRUE(HX::kernel::CheckRuntimeFolder(base, error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(base.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // made private

  std::string open = base + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_FALSE(HX::kernel::CheckRuntimeFolder(open, error));
  EXPECT_NE(error.find("may be written by other users"), std::string::npos) << error;
  EXPECT_EQ(HX::kernel::SocketTransport(open, error), nullptr);
  EXPECT_FALSE(HX::kernel::CheckRuntimeFolder("relative/folder", error));

  std::string root = "/";  // owned by another user, unless the tests run as that user
  if (::getuid() != 0) {
    EXPECT_FALSE(HX::kernel::CheckRuntimeFolder(root, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
  }
}

TEST(RuntimeFolder, ComesFromTheEnvironmentInOrder) {
  std::string base = std::string(std::getenv("HX_RUNTIME_DIR")) + "/order";
  std::string error;
  ASSERT_TRUE(HX::kernel::CheckRuntimeFolder(base, error));
  ::setenv("HX_RUNTIME_DIR", (base + "/mine/").c_str(), 1);
  EXPECT_EQ(HX::kernel::RuntimeFolder(error), base + "/mine");
  ::unsetenv("HX_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  EXPECT_EQ(HX::kernel::RuntimeFolder(error), base + "/halvex");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", base.c_str(), 1);
  EXPECT_EQ(HX::kernel::RuntimeFolder(error), base + "/halvex-" + std::to_string(::getuid()));
  ::setenv("HX_RUNTIME_DIR", base.c_str(), 1);
}

TEST(PoolNames, AreEscapedBeforeTheyNameAFile) {
  struct Case {
    std::string pool, escaped;
  } cases[] = {{"Plain_Pool-1", "Plain_Pool-1"}, {"../up", "%2E%2E%2Fup"}, {"a~b c", "a%7Eb%20c"}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(HX::kernel::EscapePoolName(c.pool), c.escaped) << c.pool;
}

}  // namespace
}  // namespace kernel_test
