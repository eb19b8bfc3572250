// A node's idle wait over its links, and the reading thread's looks at the links of busy nodes.
#include "platform/kernel/LinkPoller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace HX::kernel {

namespace {

// The pollers of the process, and whether the reading thread looks at the busy ones. Never destroyed: the reading
// thread may use it during the exit.
class Pollers {
 public:
  static Pollers& Get() {
    static Pollers* pollers = new Pollers();
    return *pollers;
  }

  void SetStart(std::function<void()> start, std::function<void()> betweenReads) {
    std::lock_guard lock(mutex_);
    start_ = std::move(start);
    betweenReads_ = std::move(betweenReads);
  }
  std::function<void()> BetweenReads() {
    std::lock_guard lock(mutex_);
    return betweenReads_;
  }
  void Register(uint64_t id, std::weak_ptr<LinkPoller> poller) {
    std::lock_guard lock(mutex_);
    pollers_[id] = std::move(poller);
  }
  void Unregister(uint64_t id) {
    std::lock_guard lock(mutex_);
    pollers_.erase(id);
  }
  std::vector<std::shared_ptr<LinkPoller>> All() {
    std::vector<std::shared_ptr<LinkPoller>> all;
    std::lock_guard lock(mutex_);
    all.reserve(pollers_.size());
    for (auto& [id, weak] : pollers_) {
      if (auto poller = weak.lock()) all.push_back(std::move(poller));
    }
    return all;
  }

  /// A node went busy: the looks go on, and start again when they had stopped.
  void WentBusy() {
    wentBusy_.store(true);
    if (looking_.exchange(true)) return;
    std::function<void()> start;
    {
      std::lock_guard lock(mutex_);
      start = start_;
    }
    if (start) {
      start();
    } else {
      looking_.store(false);  // nothing looks yet: the first node to go busy once something does starts the looks
    }
  }
  /// True when a node went busy since the last call.
  bool TakeWentBusy() { return wentBusy_.exchange(false); }
  /// The looks stop; false when they must go on after all, a node having gone busy meanwhile.
  bool StopLooking(const std::function<bool()>& anyBusy) {
    looking_.store(false);
    // A node that went busy after the last look and before the store found the looks still on and started none.
    return !(anyBusy() && !looking_.exchange(true));
  }

 private:
  std::mutex mutex_;
  std::function<void()> start_;                                      // guarded by mutex_
  std::function<void()> betweenReads_;                               // guarded by mutex_
  std::unordered_map<uint64_t, std::weak_ptr<LinkPoller>> pollers_;  // guarded by mutex_
  std::atomic<bool> looking_{false};
  std::atomic<bool> wentBusy_{false};
};

constexpr uint64_t kWakeKey = ~uint64_t{0};  // the event key of a poller's own wake-up counter

}  // namespace

std::shared_ptr<LinkPoller> LinkPoller::Make() {
  static std::atomic<uint64_t> lastId{0};
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll || !wake) return nullptr;
  // Edge-triggered: each `Wake` is one event, seen once, whoever looks; the compute thread drains the counter.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = kWakeKey;
  if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, wake.Get(), &event) != 0) return nullptr;
  std::shared_ptr<LinkPoller> poller(new LinkPoller(std::move(epoll), std::move(wake), ++lastId));
  Pollers::Get().Register(poller->id_, poller);
  // Busy until its compute thread first waits: until then the reading thread reads its links.
  Pollers::Get().WentBusy();
  return poller;
}

LinkPoller::LinkPoller(UniqueFd epoll, UniqueFd wake, uint64_t id)
    : epoll_(std::move(epoll)), wake_(std::move(wake)), id_(id) {}

LinkPoller::~LinkPoller() { Pollers::Get().Unregister(id_); }

bool LinkPoller::Add(int fd, std::weak_ptr<PolledStream> stream) {
  std::lock_guard lock(mutex_);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = static_cast<uint64_t>(fd);
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  streams_[fd] = std::move(stream);
  if (!idle_.load()) Pollers::Get().WentBusy();  // the looks may have stopped while this node had no link
  return true;
}

void LinkPoller::Remove(int fd) {
  std::weak_ptr<PolledStream> released;  // let go outside the lock
  std::lock_guard lock(mutex_);
  auto it = streams_.find(fd);
  if (it == streams_.end()) return;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  released = std::move(it->second);
  streams_.erase(it);
}

bool LinkPoller::Watch(int fd, bool reading) {
  std::lock_guard lock(mutex_);
  if (streams_.count(fd) == 0) return false;
  epoll_event event{};
  event.events = reading ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP;
  event.data.u64 = static_cast<uint64_t>(fd);
  return ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

bool LinkPoller::HasStreams() {
  std::lock_guard lock(mutex_);
  return !streams_.empty();
}

void LinkPoller::Wake() {
  uint64_t one = 1;
  while (::write(wake_.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void LinkPoller::Idle() {
  std::lock_guard lock(turn_);  // waits for the reading thread's look under way
  idle_.store(true);
}

void LinkPoller::Busy() {
  {
    std::lock_guard lock(turn_);
    if (!idle_.load()) return;
    idle_.store(false);
  }
  Pollers::Get().WentBusy();
}

void LinkPoller::WaitIdle(int timeoutMs) { ReadReadyLinks(timeoutMs); }

void LinkPoller::Look() {
  std::shared_ptr<PolledStream> only;
  {
    std::lock_guard lock(mutex_);
    if (streams_.size() == 1) only = streams_.begin()->second.lock();
  }
  if (only) {
    only->ReadReady(false);
  } else {
    ReadReadyLinks(0);
  }
}

bool LinkPoller::ReadReadyLinks(int timeoutMs, const std::chrono::steady_clock::time_point* until) {
  epoll_event events[16];
  int count = ::epoll_wait(epoll_.Get(), events, 16, timeoutMs);
  bool read = false;
  // A look at a busy node begins one link further each time: the system gives the ready links in the same order
  // again, and the first could otherwise take every look's time.
  const int first = until && count > 0 ? static_cast<int>(firstRead_++ % static_cast<size_t>(count)) : 0;
  for (int n = 0; n < count; ++n) {
    const int i = (first + n) % count;
    const uint64_t key = events[i].data.u64;
    if (key == kWakeKey) {
      uint64_t drained;
      while (::read(wake_.Get(), &drained, sizeof(drained)) < 0 && errno == EINTR) {
      }
      continue;
    }
    // A link left out is still ready, and read at a later look.
    if (until && read && std::chrono::steady_clock::now() >= *until) continue;
    std::shared_ptr<PolledStream> stream;
    {
      std::lock_guard lock(mutex_);
      auto it = streams_.find(static_cast<int>(key));
      if (it != streams_.end()) stream = it->second.lock();
    }
    if (stream) {
      stream->ReadReady(until != nullptr);
      read = true;
    }
  }
  return read;
}

void LinkPoller::ReadForBusy(const std::function<void()>& betweenReads) {
  std::lock_guard lock(turn_);
  if (idle_.load()) return;
  // A wake-up counted here was meant for a compute thread that has woken since: it looks at its mailbox before it
  // waits again, so draining the counter loses nothing. Each look reads what came since the last, a short read per
  // stream at a time, for a while at most: a flood of small frames, which costs more to hand on than to read, is read
  // over several looks.
  const auto until = std::chrono::steady_clock::now() + kBusyLookTime;
  for (int round = 0; round < 64 && ReadReadyLinks(0, &until); ++round) {
    if (betweenReads) betweenReads();
    if (std::chrono::steady_clock::now() >= until) break;
  }
}

void LinkPoller::SetBusyWatch(std::function<void()> start, std::function<void()> betweenReads) {
  Pollers::Get().SetStart(std::move(start), std::move(betweenReads));
}

bool LinkPoller::LookAtBusy() {
  Pollers& pollers = Pollers::Get();
  const auto betweenReads = pollers.BetweenReads();
  bool busy = false;
  for (auto& poller : pollers.All()) {
    // A node with no link left (one whose compute thread has ended among them) keeps no looks going.
    if (poller->idle_.load() || !poller->HasStreams()) continue;
    busy = true;
    poller->ReadForBusy(betweenReads);
  }
  if (pollers.TakeWentBusy() || busy) return true;
  return !pollers.StopLooking([&] {
    for (auto& poller : pollers.All()) {
      if (!poller->idle_.load() && poller->HasStreams()) return true;
    }
    return false;
  });
}

}  // namespace HX::kernel
