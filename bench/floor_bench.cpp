// Floors: what the machine itself costs, measured in the same run as the figures that they bound.
#include <condition_variable>
#include <mutex>
#include <thread>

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

}  // namespace
