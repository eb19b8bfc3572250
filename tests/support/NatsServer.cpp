/*
 * Runs a nats-server child on loopback and accepts it as started only when the greeting on its
 * port carries the name this object chose. The constructor makes up to three attempts, each of
 * which forks, polls the port and kills the child if it does not answer in time. The methods share
 * pid_, which is positive while a child is held and -1 otherwise; a child must be reaped before
 * pid_ is reset or replaced.
 */
#include "support/NatsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace test_support {
namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket is closed before returning, so the port is not reserved; 0 means failure, and Start
// refuses it.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The name of the server that answers on `port`, from the first line it sends; empty while none answers.
std::string AnsweringServer(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Limits each read to one second, so that a listener that accepts but stays silent cannot block
  // the polling in Start.
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    char buffer[512];
    ssize_t got;
    // The greeting may come in pieces, so reading goes on to the newline, the size cap, or a read
    // that ends or times out.
    while (line.find('\n') == std::string::npos && line.size() < 8192 &&
           (got = ::read(fd, buffer, sizeof(buffer))) > 0) {
      line.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  const std::string key = "\"server_name\":\"";
  const size_t begin = line.find(key);
  // Empty tells Start to keep polling; "?" means something answered without a readable name, which
  // can never match name_.
  if (begin == std::string::npos) return line.empty() ? "" : "?";
  const size_t end = line.find('"', begin + key.size());
  return end == std::string::npos ? "?" : line.substr(begin + key.size(), end - begin - key.size());
}

}  // namespace

std::string NatsServer::Program() {
  for (const char* candidate : {"/usr/sbin/nats-server", "/usr/bin/nats-server", "/usr/local/bin/nats-server"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

NatsServer::NatsServer(std::vector<std::string> extraArguments, int port)
    : arguments_(std::move(extraArguments)), port_(port) {
  // The process id separates test processes and the counter separates servers within one: the
  // second server of process 41 is "tests-41-2".
  static std::atomic<int> last{0};
  name_ = "tests-" + std::to_string(::getpid()) + "-" + std::to_string(++last);
  for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
    if (port == 0) port_ = FreePort();
    Start();
  }
}

bool NatsServer::Start() {
  std::string program = Program();
  if (program.empty() || port_ == 0) return false;
  std::vector<std::string> argv{program, "-a", "127.0.0.1", "-p", std::to_string(port_), "--server_name", name_};
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test process
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (::getppid() != parent) ::_exit(1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  if (pid < 0) return false;
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // This waitpid has already reaped the child, so pid_ is cleared here to keep Kill from
    // signalling a process that later gets the same id.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it could not start (the port was taken, say)
      pid_ = -1;
      return false;
    }
    // The port is free when it is chosen, but another process may take it before this server does: only this
    // server's own name tells that what answers there is this server.
    const std::string answering = AnsweringServer(port_);
    if (answering == name_) return true;
    if (!answering.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a port: no event tells of it
  }
  Kill();
  return false;
}

void NatsServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// SIGSTOP halts the server without closing its sockets, so clients see silence rather than a
// disconnect. Running stays true.
void NatsServer::Freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void NatsServer::Thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool NatsServer::Restart() {
  // Kill waits for the old process to end, so it no longer holds the port when Start launches the
  // next one with the same name and arguments.
  Kill();
  return Start();
}

NatsServer* NatsServer::Shared() {
  // The initializer runs once, even with several threads calling, so a failed start is remembered
  // as null and not tried again.
  static std::unique_ptr<NatsServer> server = [] {
    auto started = std::make_unique<NatsServer>();
    return started->Running() ? std::move(started) : nullptr;
  }();
  return server.get();
}

}  // namespace test_support
