// Nodes of separate processes reach each other through the machine's sockets; what a killed process leaves behind
// is noticed and cleared.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/kernel/SocketTransport.h"
#include "tests/platform/kernel/KernelFixture.h"
#include "tests/platform/processes/PeerProcess.h"

namespace kernel_test {
namespace {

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
    std::string large(64 << 20, 'x');
    ASSERT_EQ(mux.SendBinary(target, Bytes(large)), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 60s));
  ASSERT_EQ(log->answers.size(), 2u);
  EXPECT_EQ(log->answers[0], "peer:ping");
  EXPECT_TRUE(log->answers[1] == "peer:" + std::string(64 << 20, 'x'));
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

TEST_P(Processes, AProcessThatEndsNormallyLeavesNothingInTheFolder) {
  std::string theirs = Pool("Leaving");
  auto* node = Start(Pool("Caller"));
  PeerProcess peer({theirs});
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  const std::string key = std::to_string(peer.Pid()) + "-";
  EXPECT_EQ(node->SendBinaryAndWait(Connected(*node, theirs), Bytes("hello")), S_OK);
  EXPECT_EQ(peer.Finish(), 0);
  std::vector<std::string> left;
  DIR* dir = ::opendir(std::getenv("HX_RUNTIME_DIR"));
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.find(key) != std::string::npos) left.push_back(name);
  }
  ::closedir(dir);
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_P(Processes, AKilledClientIsDisconnectedAtOnce) {
  std::string pool = Pool("Served");
  auto* server = Start(pool);
  PeerProcess peer({Pool("Client"), pool});
  ASSERT_TRUE(server->WaitFor("binary:from-peer"));
  EXPECT_EQ(server->Count("disconnect"), 0u);
  auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(peer.Kill(), -SIGKILL);
  ASSERT_TRUE(server->WaitFor("disconnect"));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 100ms);
}

/// The socket of a process (this one by default) in the runtime folder; empty while it has none.
std::string SocketOf(pid_t pid = ::getpid()) {
  std::string folder = std::getenv("HX_RUNTIME_DIR");
  std::string found;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name.rfind(std::to_string(pid) + "-", 0) == 0 && name.size() > 5 &&
        name.compare(name.size() - 5, 5, ".sock") == 0) {
      found = folder + "/" + name;
    }
  }
  if (dir) ::closedir(dir);
  return found;
}

TEST_P(Processes, APeerSendingGarbageLosesItsConnectionAndNothingElse) {
  std::string pool = Pool("Robust");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) { return channel.AnswerBinary(binary); };
  std::string path = SocketOf();
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(64, '\xff')},
      {"an oversized frame", std::string("\x01\x00\x00\x40", 4) + std::string(60, 'x')},
      {"a stream frame before the hello", std::string("\x1a\x00\x00\x00", 4) + std::string(26, '\0')},
  };
  for (auto& c : cases) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << c.name << ": the connection is closed";
    ::close(fd);
  }
  // The node still serves, in this process and from another one.
  auto* client = Start(Pool("After"));
  HX::NodeId target = Connected(*client, pool);
  EXPECT_EQ(client->SendBinaryAndWait(target, Bytes("still")), S_OK);
  EXPECT_EQ(client->Count("binary:still"), 1u);
  PeerProcess peer({Pool("Other"), pool});
  EXPECT_TRUE(server->WaitFor("binary:from-peer"));
  EXPECT_EQ(peer.Finish(), 0);
}

// Connections that come and go while a process exits keep its reading thread busy with ended reads: the process
// still ends cleanly (the reading thread has ended before the statics its handlers use are destroyed). The peer
// may hold few descriptors: a connection that its caller closed at once is let go before many more are taken, so
// that the process never runs out of descriptors, during its exit neither.
TEST_P(Processes, AProcessEndsCleanlyWhileConnectionsComeAndGo) {
  for (int round = 0; round < 3; ++round) {
    PeerProcess peer({Pool("Exiting")}, {}, 256);
    std::string path;
    ASSERT_TRUE(Eventually([&] { return !(path = SocketOf(peer.Pid())).empty(); }, 10s));
    std::atomic<bool> done{false};
    std::thread churn([&] {
      while (!done.load()) {
        int fd = ConnectTo(path);
        if (fd < 0) break;  // the peer has closed its socket
        ::close(fd);
      }
    });
    int code = peer.Finish();
    done.store(true);
    churn.join();
    EXPECT_EQ(code, 0) << "round " << round;
  }
}

// A node whose launcher was destroyed on its compute thread ends on its own once that callback returns. When it
// returns only as the process exits, the thread touches nothing more: the node's stopped callback, and the kernel
// work before it, would run while the statics go.
TEST_P(Processes, ANodeEndingOnItsOwnTouchesNothingOnceTheExitHasBegun) {
  PeerProcess peer({"--end-on-its-own", Pool("Ending")});
  EXPECT_EQ(peer.Finish(), 0);
}

// A node that ends on its own and whose stopped callback is slow (10 s) does not hold up the process's exit: the
// transports' exit handlers bound their waits so that the exit always ends.
TEST_P(Processes, TheExitDoesNotWaitForASlowStoppedCallbackOfANodeEndingOnItsOwn) {
  const auto start = std::chrono::steady_clock::now();
  PeerProcess peer({"--end-on-its-own-slowly", Pool("Slow")});
  EXPECT_EQ(peer.Finish(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_P(Processes, NoDescriptorOfTheTransportIsInherited) {
  std::string pool = Pool("Inherit");
  auto* server = Start(pool);
  PeerProcess peer({Pool("Other"), pool});  // a connection in each direction, and a folder watch
  ASSERT_TRUE(server->WaitFor("binary:from-peer"));
  int checked = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    char target[256] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof(target) - 1) <= 0) continue;
    std::string what = target;
    if (what.rfind("socket:", 0) == 0 || what.find("inotify") != std::string::npos ||
        what.find(std::getenv("HX_RUNTIME_DIR")) == 0) {
      ++checked;
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << what;
    }
  }
  ::closedir(dir);
  EXPECT_GE(checked, 2);
  EXPECT_EQ(peer.Finish(), 0);
}

TEST_P(Processes, APoolTooLongToAnnounceIsReportedAndStillServesThisProcess) {
  std::string pool = Pool(std::string(100, '.'));  // each '.' takes three bytes once escaped
  auto* server = Start(pool);
  auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("is not announced to other processes"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("<" + pool + ">"), std::string::npos) << errors[0];
  auto* client = Start(Pool("Near"));
  EXPECT_EQ(client->SendBinaryAndWait(Connected(*client, pool), Bytes("near")), S_OK);
  EXPECT_EQ(server->Count("binary:near"), 1u);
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

  std::string open = base + "/openXXXXXX";  // a fresh one for each run of the test
  ASSERT_NE(::mkdtemp(open.data()), nullptr);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_FALSE(HX::kernel::CheckRuntimeFolder(open, error));
  EXPECT_NE(error.find("may be written by other users"), std::string::npos) << error;
  EXPECT_EQ(HX::kernel::SocketTransport(open, error), nullptr);
  EXPECT_EQ(::rmdir(open.c_str()), 0);
  EXPECT_FALSE(HX::kernel::CheckRuntimeFolder("relative/folder", error));
  // Its sockets could be neither bound nor reached.
  std::string deep = base + "/" + std::string(80, 'd');
  EXPECT_FALSE(HX::kernel::CheckRuntimeFolder(deep, error));
  EXPECT_NE(error.find("is too long for the sockets in it"), std::string::npos) << error;
  EXPECT_EQ(HX::kernel::SocketTransport(deep, error), nullptr);

  std::string root = "/";  // owned by another user, unless the tests run as that user
  if (::getuid() != 0) {
    EXPECT_FALSE(HX::kernel::CheckRuntimeFolder(root, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
  }
}

TEST(RuntimeFolder, ComesFromTheEnvironmentInOrder) {
  const std::string original = std::getenv("HX_RUNTIME_DIR");
  const bool hadTemporary = std::getenv("TMPDIR") != nullptr;
  const std::string originalTemporary = hadTemporary ? std::getenv("TMPDIR") : "";
  std::string base = original + "/order";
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
  ::setenv("HX_RUNTIME_DIR", original.c_str(), 1);  // the peers of later tests announce in the first folder
  if (hadTemporary) {
    ::setenv("TMPDIR", originalTemporary.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// An address whose node is no number, as an entry that another process of this user wrote may hold, is refused
// rather than read, even where its process is reachable.
TEST(SocketAddresses, WhoseNodeIsNoNumberAreRefused) {
  std::string error;
  auto transport = HX::kernel::SocketTransport(std::string(std::getenv("HX_RUNTIME_DIR")) + "/addresses", error);
  ASSERT_TRUE(transport) << error;
  const std::string own = transport->NewAddress();  // of this process, whose listener each opening reaches
  const std::string process = own.substr(0, own.rfind(':') + 1);
  for (const char* node : {"abc", "12a", "-1", "184467440737095516160"}) {
    std::shared_ptr<HX::kernel::Stream> stream;
    EXPECT_NO_THROW(stream = transport->Open(process + node, HX::kernel::NodeAddress(), nullptr)) << node;
    EXPECT_EQ(stream, nullptr) << node;
  }
}

TEST(PoolNames, AreEscapedBeforeTheyNameAFile) {
  struct Case {
    std::string pool, escaped;
  } cases[] = {{"Plain_Pool-1", "Plain_Pool-1"}, {"../up", "%2E%2E%2Fup"}, {"a~b c", "a%7Eb%20c"}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(HX::kernel::EscapePoolName(c.pool), c.escaped) << c.pool;
}

}  // namespace
}  // namespace kernel_test
