// Floors: what the machine itself costs, measured in the same run as the figures that they bound.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "Bench.h"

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

// A bare blocking echo over a Unix-domain socket pair, one write per message: microseconds a round trip.
double SocketRoundTrip(size_t kSize, int kTrips) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  auto readAll = [](int fd, char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      ssize_t n = ::read(fd, data + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  std::thread echo([&] {
    std::vector<char> buffer(kSize);
    while (readAll(fds[1], buffer.data(), kSize)) {
      if (::write(fds[1], buffer.data(), kSize) != static_cast<ssize_t>(kSize)) break;
    }
  });
  std::vector<char> message(kSize, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTrips; ++i) {
    if (::write(fds[0], message.data(), kSize) != static_cast<ssize_t>(kSize)) break;
    if (!readAll(fds[0], message.data(), kSize)) break;
  }
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  ::shutdown(fds[0], SHUT_WR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return elapsed / kTrips;
}

MORVANE_BENCH(
    "floor.socket.rtt", "us", [] { return SocketRoundTrip(160, 20000); }, 0);
// The same with 1 MiB echoed, in MB/s both ways.
MORVANE_BENCH(
    "floor.socket.bulk", "MB/s", [] { return 2.0 * (1 << 20) / SocketRoundTrip(1 << 20, 500); }, 0);

}  // namespace
