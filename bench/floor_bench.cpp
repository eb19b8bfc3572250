// Floors: what the machine itself costs, measured in the same run as the figures that they bound.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "Bench.h"
#include "Processors.h"

namespace {

// Round trip between two threads through a mutex and a condition variable, in microseconds.
double ThreadsRoundTrip() {
  constexpr int kTrips = 20000;
  std::mutex mutex;
  std::condition_variable cv;
  int turn = 0;  // 0: ping's turn, 1: pong's turn. Guarded by mutex.
  std::thread pong([&] {
    for (int i = 0; i < kTrips; ++i) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return turn == 1; });
      turn = 0;
      cv.notify_all();
    }
  });
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTrips; ++i) {
    std::unique_lock lock(mutex);
    turn = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return turn == 0; });
  }
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  pong.join();
  return elapsed / kTrips;
}

MORVANE_BENCH("floor.threads.rtt", "us", ThreadsRoundTrip, 0);

bool ReadAll(int fd, char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The far end of a socket pair: writes back each message of `size` bytes that it reads, until the pair closes.
class SocketEcho {
 public:
  explicit SocketEcho(size_t size) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
    thread_ = std::thread([this, size] {
      std::vector<char> buffer(size);
      while (ReadAll(fds_[1], buffer.data(), size)) {
        if (::write(fds_[1], buffer.data(), size) != static_cast<ssize_t>(size)) break;
      }
    });
  }
  ~SocketEcho() {
    if (thread_.joinable()) {
      ::shutdown(fds_[0], SHUT_WR);
      thread_.join();
    }
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  /// The near end, or -1 when the pair could not be made.
  int Fd() const { return thread_.joinable() ? fds_[0] : -1; }

 private:
  int fds_[2] = {-1, -1};
  std::thread thread_;
};

// A bare blocking echo over a Unix-domain socket pair, one write per message: microseconds a round trip.
double SocketRoundTrip(size_t kSize, int kTrips) {
  SocketEcho echo(kSize);
  if (echo.Fd() < 0) return -1;
  std::vector<char> message(kSize, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTrips; ++i) {
    if (::write(echo.Fd(), message.data(), kSize) != static_cast<ssize_t>(kSize)) return -1;
    if (!ReadAll(echo.Fd(), message.data(), kSize)) return -1;
  }
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return elapsed / kTrips;
}

// The same echo with `kInFlight` messages under way: messages a second.
double SocketRate(size_t kSize, int kMessages, int kInFlight) {
  SocketEcho echo(kSize);
  if (echo.Fd() < 0) return -1;
  std::vector<char> message(kSize, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int sent = 0, answered = 0; answered < kMessages;) {
    if (sent < kMessages && sent - answered < kInFlight) {
      if (::write(echo.Fd(), message.data(), kSize) != static_cast<ssize_t>(kSize)) return -1;
      ++sent;
    } else {
      if (!ReadAll(echo.Fd(), message.data(), kSize)) return -1;
      ++answered;
    }
  }
  return kMessages / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

MORVANE_BENCH(
    "floor.socket.rtt", "us", [] { return SocketRoundTrip(160, 20000); }, 0);
// The same echo with both ends on two processors.
MORVANE_BENCH(
    "floor.socket.rtt.cpus2", "us",
    [] {
      bench::OnTwoProcessors confined;
      return confined ? SocketRoundTrip(160, 20000) : -1;
    },
    0);
MORVANE_BENCH(
    "floor.socket.rate", "msg/s", [] { return SocketRate(160, 200000, 64); }, 0);
// The same with 1 MiB echoed, in MB/s both ways.
MORVANE_BENCH(
    "floor.socket.bulk", "MB/s", [] { return 2.0 * (1 << 20) / SocketRoundTrip(1 << 20, 500); }, 0);

}  // namespace
