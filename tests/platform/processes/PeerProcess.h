// The test peer (hx_test_peer) as a child process of the test.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/Environment.h"

namespace kernel_test {

/// Bytes that the process's allocator hands out now, the large blocks it maps apart included.
inline size_t AllocatedBytes() {
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

/// Connects to the socket at `path`, blocking or not; -1 when it refuses.
inline int ConnectTo(const std::string& path, bool blocking = true) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// A peer process with a pipe on its standard input: closing the pipe lets it stop. `environment` adds variables
/// to the child's environment; `maxDescriptors`, when not 0, is the most descriptors the child may hold.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& environment = {},
                       rlim_t maxDescriptors = 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{MORVANE_TEST_PLUGIN_DIR "/hx_test_peer"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // The child's variables are made here: between the fork and the exec the child may only make system calls.
    // Another thread of the test may hold a lock of the allocator or of the environment as it forks, and the
    // child, which has no such thread, would wait for it for ever (setenv allocates).
    std::vector<std::string> variables = test_support::VariablesWith(environment);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    rlimit limit{maxDescriptors, maxDescriptors};
    pid_ = ::fork();
    if (pid_ == 0) {
      if (maxDescriptors != 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      ::dup2(fds[0], 0);
      ::execve(raw[0], raw.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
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
  void Signal(int signal) { ::kill(pid_, signal); }
  /// Stops the peer and returns once it is stopped: a stop signal alone may land after the next step of a test.
  bool Freeze() {
    int status = 0;
    return ::kill(pid_, SIGSTOP) == 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  pid_t Pid() const { return pid_; }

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

}  // namespace kernel_test
