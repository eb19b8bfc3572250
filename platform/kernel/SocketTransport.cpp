// The socket transport. Each process that announces a node listens on one Unix-domain socket of the announcement
// folder and holds a lock beside it; each announced node is a small file there, named after its escaped pool. A
// file whose process no longer holds its lock was left by a killed process: it is ignored and removed. Every
// stream is a connection of its own. Once it reaches a node's links it is read by that node's compute thread while
// the thread is idle, and by the process's one reading thread while it computes, so reading never waits for a
// compute thread; a sender writes at once on an idle connection, and what queues up behind a write goes out in one
// write.
#include "platform/kernel/SocketTransport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "HX/System.h"
#include "platform/kernel/Access.h"
#include "platform/kernel/ContextImpl.h"
#include "platform/kernel/ExitGate.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/NatsTransport.h"
#include "platform/kernel/NodeAddressText.h"
#include "platform/kernel/PoolWatches.h"
#include "platform/kernel/SocketConnection.h"
#include "platform/kernel/SocketIo.h"
#include "platform/kernel/SpinPolicy.h"
#include "platform/kernel/UniqueFd.h"
#include "platform/kernel/Wire.h"

namespace HX::kernel {

namespace {

using sockets::Io;
using sockets::PeerIsThisUser;

// An entry's file name holds the escaped pool, the process key and the node number, within the 255 bytes of a name.
constexpr size_t kMaxEscapedPool = 255 - 2 - 64 - 20;
// The longest name of a process's socket: "<pid>-<16 hex digits>.sock", a process number having at most 7 digits.
constexpr size_t kLongestSocketName = 7 + 1 + 16 + 5;
// The longest folder whose sockets a socket address can name, with the "/" between them and the closing NUL.
constexpr size_t kMaxFolder = sizeof(sockaddr_un::sun_path) - 1 - 1 - kLongestSocketName;

// "unix:<process>:<node>" -> process, node.
bool SplitAddress(const std::string& address, std::string& process, std::string& node) {
  if (address.rfind("unix:", 0) != 0) return false;
  auto colon = address.find(':', 5);
  if (colon == std::string::npos || colon == 5 || colon + 1 == address.size()) return false;
  process = address.substr(5, colon - 5);
  node = address.substr(colon + 1);
  auto safe = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
  };
  return safe(process) && safe(node);
}

std::string ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return {};
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd.Get(), chunk, sizeof(chunk))) > 0 && text.size() < (1u << 20)) text.append(chunk, n);
  return text;
}

std::string ThisProcessKey() {
  std::random_device random;
  char key[64];
  std::snprintf(key, sizeof(key), "%ld-%08x%08x", static_cast<long>(::getpid()), random(), random());
  return key;
}

bool MakePrivateFolder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "The runtime folder <" + folder + "> cannot be made: " + std::strerror(errno);
    return false;
  }
  return true;
}

class SocketTransportImpl;

// A process that ends normally takes its files out of the folder: what its transports still hold there is removed
// at exit (the default transport is never destroyed). A killed process leaves them, and the next process that looks
// clears them.
class ExitCleanup {
 public:
  static ExitCleanup& Get() {
    static ExitCleanup* cleanup = new ExitCleanup();  // never destroyed: used by the exit handler
    return *cleanup;
  }
  void Add(SocketTransportImpl* transport) {
    std::lock_guard lock(mutex_);
    if (!registered_) registered_ = std::atexit([] { Get().RunAll(); }) == 0;
    live_.push_back(transport);
  }
  void Remove(SocketTransportImpl* transport) {
    std::lock_guard lock(mutex_);
    std::erase(live_, transport);
  }

 private:
  void RunAll();
  std::mutex mutex_;
  bool registered_ = false;                 // guarded by mutex_
  std::vector<SocketTransportImpl*> live_;  // guarded by mutex_
};

class SocketTransportImpl final : public Transport, public std::enable_shared_from_this<SocketTransportImpl> {
 public:
  SocketTransportImpl(std::string folder, bool ownsFolder, const SocketLimits& limits)
      : folder_(std::move(folder)),
        ownsFolder_(ownsFolder),
        process_(ThisProcessKey()),
        limits_(limits),
        acceptBelow_(AcceptBelow(limits.spareDescriptors)) {}

  ~SocketTransportImpl() override {
    ExitCleanup::Get().Remove(this);
    std::lock_guard lock(mutex_);
    for (auto& [number, node] : nodes_) ::unlink(EntryPath(node.node).c_str());
    if (listener_) {
      Io::Get().Post([listener = listener_] {
        asio::error_code ignored;
        listener->close(ignored);
      });
    }
    if (inotify_) {
      Io::Get().Post([watcher = inotify_] {
        asio::error_code ignored;
        watcher->close(ignored);
      });
    }
    if (started_) {
      ::unlink(SocketPath(process_).c_str());
      ::unlink(LockPath(process_).c_str());
      lockFd_.Reset();
    }
    if (ownsFolder_) ::rmdir(folder_.c_str());
  }

  /// At the process's exit: the entries of its nodes, its socket and its lock leave the folder. Skipped when the
  /// transport is busy at that moment, as a killed process's files would be.
  void RemoveFiles() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (auto& [number, node] : nodes_) ::unlink(EntryPath(node.node).c_str());
    if (started_) {
      ::unlink(SocketPath(process_).c_str());
      ::unlink(LockPath(process_).c_str());
    }
  }

  std::string NewAddress() override { return "unix:" + process_ + ":" + std::to_string(++lastNode_); }

  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) override {
    std::unique_lock lock(mutex_);
    if (!StartLocked()) return;
    std::string process, number;
    if (!SplitAddress(node.address, process, number)) return;
    nodes_[number] = {node, std::move(acceptor)};
    auto json = NodeAddressJson(node);
    json["order"] = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::string text = json.dump();
    std::string path = EntryPath(node);
    std::string temporary = folder_ + "/.tmp-" + process_ + "-" + number;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return;
    bool written = ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.Reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
  }

  std::string AnnounceProblem(const NodeAddress& node) override {
    const std::string escaped = EscapePoolName(node.pool);
    if (escaped.size() <= kMaxEscapedPool) return {};
    return "Node of pool <" + node.pool + "> is not announced to other processes: its escaped name takes " +
           std::to_string(escaped.size()) + " bytes, over the limit of " + std::to_string(kMaxEscapedPool);
  }

  void Withdraw(const std::string& address) override {
    std::string process, number;
    if (!SplitAddress(address, process, number)) return;
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(number);
    if (it == nodes_.end()) return;
    ::unlink(EntryPath(it->second.node).c_str());
    nodes_.erase(it);
  }

  std::vector<NodeAddress> FindNodes(StringView pool) override {
    std::string prefix = EscapePoolName(pool.ToString()) + "~";
    std::vector<std::pair<uint64_t, NodeAddress>> found;
    std::map<std::string, bool> alive;
    for (auto& [name, inode] : Entries()) {
      if (name.rfind(prefix, 0) != 0) continue;
      NodeAddress node;
      uint64_t order = 0;
      if (ReadEntry(name, inode, alive, node, &order) && StringView(node.pool) == pool)
        found.emplace_back(order, std::move(node));
    }
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<NodeAddress> nodes;
    nodes.reserve(found.size());
    for (auto& [order, node] : found) nodes.push_back(std::move(node));
    return nodes;
  }

  bool FindNode(const std::string& address, NodeAddress& out) override {
    std::string process, number;
    if (!SplitAddress(address, process, number)) return false;
    std::string suffix = "~" + process + "~" + number;
    std::map<std::string, bool> alive;
    for (auto& [name, inode] : Entries()) {
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          ReadEntry(name, inode, alive, out) && out.address == address) {
        return true;
      }
    }
    return false;
  }

  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) override {
    std::lock_guard lock(mutex_);
    StartLocked();
    return watches_.Add(EscapePoolName(pool.ToString()) + "~", std::move(onAnnounced));
  }

  void Unwatch(uint64_t watch) override {
    std::function<void()> released;  // destroyed outside the lock: it may own what takes it again
    std::lock_guard lock(mutex_);
    released = watches_.Take(watch);
  }

  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                               std::shared_ptr<FrameSink> sink) override {
    std::string process, number;
    if (!SplitAddress(target, process, number)) return nullptr;
    // The address may come from an entry that another process of this user wrote: its node must be a number.
    uint64_t node = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), node);
    if (error != std::errc() || end != number.data() + number.size()) return nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!StartLocked()) return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(process);
    if (path.size() >= sizeof(address.sun_path)) return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Nothing here waits for the server: the connection is made without blocking, and the server's answer is
    // read by the reading thread.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return nullptr;
    bool later = false;
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      later = errno == EAGAIN;  // the server's queue is full: tried again from the reading thread
      if (!later) {
        fd.Reset();
        if (!Alive(process)) ClearProcess(process);
        return nullptr;
      }
    }
    wire::Coded hello;
    Frame frame(FrameKind::Open);
    frame.selection = node;
    frame.text = NodeAddressText(caller);
    if ((!later && !PeerIsThisUser(fd.Get())) || !wire::Code(wire::kHello, frame, hello)) return nullptr;
    return sockets::Call(std::move(fd), limits_, std::move(sink), std::move(hello),
                         later ? std::optional(address) : std::nullopt);
  }

 private:
  struct Announced {
    NodeAddress node;
    std::weak_ptr<Acceptor> acceptor;
  };

  std::string SocketPath(const std::string& process) const { return folder_ + "/" + process + ".sock"; }
  std::string LockPath(const std::string& process) const { return folder_ + "/" + process + ".lock"; }
  std::string EntryPath(const NodeAddress& node) const {
    std::string process, number;
    SplitAddress(node.address, process, number);
    return folder_ + "/" + EscapePoolName(node.pool) + "~" + process + "~" + number;
  }

  // Listens, takes this process's lock and watches the folder; once. Called with the lock held.
  bool StartLocked() {
    if (started_) return listener_ != nullptr;
    started_ = true;
    ExitCleanup::Get().Add(this);
    // The lock is taken under a passing name and then put in place, so that nobody sees it free meanwhile.
    std::string passing = folder_ + "/.tmp-" + process_ + ".lock";
    lockFd_.Reset(::open(passing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFd_ || ::flock(lockFd_.Get(), LOCK_EX) != 0 || ::rename(passing.c_str(), LockPath(process_).c_str()) != 0)
      return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(process_);
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    ::unlink(path.c_str());
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd.Get(), 128) != 0)
      return false;
    listener_ = std::make_shared<asio::posix::stream_descriptor>(Io::Get().Context(), fd.Get());
    fd.Release();  // the loop's descriptor owns it now
    UniqueFd watcher(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watcher && ::inotify_add_watch(watcher.Get(), folder_.c_str(), IN_MOVED_TO | IN_CREATE) >= 0) {
      inotify_ = std::make_shared<asio::posix::stream_descriptor>(Io::Get().Context(), watcher.Get());
      watcher.Release();
    }
    std::weak_ptr<SocketTransportImpl> weak = weak_from_this();
    Io::Get().Post([weak, listener = listener_, watcher = inotify_] {
      AcceptNext(weak, listener);
      if (watcher) WatchNext(weak, watcher, std::make_shared<std::vector<char>>(64 * 1024));
    });
    return true;
  }

  static void AcceptNext(const std::weak_ptr<SocketTransportImpl>& weak,
                         const std::shared_ptr<asio::posix::stream_descriptor>& listener) {
    listener->async_wait(asio::posix::descriptor_base::wait_read, [weak, listener](const asio::error_code& error) {
      if (!error) AcceptSome(weak, listener);
    });
  }

  // Takes a few of the waiting connections, then lets the loop read those (and let go of the ones their caller
  // already closed) before it takes more: accepting until none is left would let a caller that connects and closes
  // in a loop fill the process's descriptors, and the process would go on, and exit, without any to spare.
  static void AcceptSome(const std::weak_ptr<SocketTransportImpl>& weak,
                         const std::shared_ptr<asio::posix::stream_descriptor>& listener) {
    auto self = weak.lock();
    if (!self) return;
    for (int taken = 0;; ++taken) {
      if (taken >= self->limits_.acceptsPerWake) {
        Io::Get().Post([weak, listener] { AcceptSome(weak, listener); });
        return;
      }
      // Descriptors are handed out lowest first, so the lowest free one tells whether the table is nearly full: if
      // it is, the caller is not even taken from the queue.
      if (!self->LeavesSpare(LowestFreeDescriptor(listener->native_handle()))) return Rest(weak, listener);
      UniqueFd fd(::accept4(listener->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (!fd && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
        return Rest(weak, listener);
      if (!fd) break;
      if (!self->LeavesSpare(fd.Get())) return Rest(weak, listener);  // another thread took descriptors meanwhile
      if (!PeerIsThisUser(fd.Get())) continue;                        // only this user's processes may reach our nodes
      sockets::Serve(
          std::move(fd), self->limits_,
          [weak](const NodeAddress& caller, uint64_t node, std::shared_ptr<Stream> back) -> std::shared_ptr<FrameSink> {
            auto self = weak.lock();
            if (!self) return nullptr;
            std::shared_ptr<Acceptor> acceptor;
            {
              std::lock_guard lock(self->mutex_);
              auto it = self->nodes_.find(std::to_string(node));
              if (it != self->nodes_.end()) acceptor = it->second.acceptor.lock();
            }
            return acceptor ? acceptor->Accept(caller, std::move(back)) : nullptr;
          });
    }
    AcceptNext(weak, listener);
  }

  // The listener stays readable while nothing can be taken: waiting on it again would spin. It rests instead, until
  // connections that end give their descriptors back; the callers wait in its queue meanwhile.
  static void Rest(const std::weak_ptr<SocketTransportImpl>& weak,
                   const std::shared_ptr<asio::posix::stream_descriptor>& listener) {
    auto self = weak.lock();
    if (!self) return;
    auto rest = std::make_shared<asio::steady_timer>(Io::Get().Context(), self->limits_.acceptPause);
    rest->async_wait([weak, listener, rest](const asio::error_code& error) {
      if (!error) AcceptNext(weak, listener);
    });
  }

  // The descriptor that the next one opened would get (-1 when none is free), found by taking and giving back a
  // copy of `open`.
  static int LowestFreeDescriptor(int open) { return UniqueFd(::fcntl(open, F_DUPFD_CLOEXEC, 0)).Get(); }

  // The first descriptor that accepted connections leave to the process: the soft limit, read once, less the spare
  // ones.
  static int AcceptBelow(int spare) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
      return INT_MAX;
    const int most = static_cast<int>(limit.rlim_cur);
    return most - std::clamp(spare, 0, most / 2);
  }

  // Whether a connection may hold descriptor `fd`, the lowest free one, and leave the spare ones to the process.
  bool LeavesSpare(int fd) const { return fd >= 0 && fd < acceptBelow_; }

  static void WatchNext(const std::weak_ptr<SocketTransportImpl>& weak,
                        const std::shared_ptr<asio::posix::stream_descriptor>& watcher,
                        const std::shared_ptr<std::vector<char>>& buffer) {
    watcher->async_read_some(
        asio::buffer(*buffer), [weak, watcher, buffer](const asio::error_code& error, size_t count) {
          if (error) return;
          auto self = weak.lock();
          if (!self) return;
          std::vector<std::function<void()>> toCall;
          for (size_t at = 0; at + sizeof(inotify_event) <= count;) {
            auto* event = reinterpret_cast<const inotify_event*>(buffer->data() + at);
            std::string name = event->len ? std::string(event->name) : std::string();
            std::lock_guard lock(self->mutex_);
            self->watches_.Matching([&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; }, toCall);
            at += sizeof(inotify_event) + event->len;
          }
          for (auto& call : toCall) call();
          WatchNext(weak, watcher, buffer);
        });
  }

  // The entries of the folder (name, inode). What was read of entries no longer there is forgotten.
  std::vector<std::pair<std::string, uint64_t>> Entries() {
    std::vector<std::pair<std::string, uint64_t>> names;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.empty() || name[0] == '.' || name.find('~') == std::string::npos) continue;
      names.emplace_back(std::move(name), entry->d_ino);
    }
    ::closedir(dir);
    std::lock_guard lock(readMutex_);
    if (read_.size() > names.size()) {
      std::map<std::string, Read> kept;
      for (auto& [name, inode] : names) {
        auto it = read_.find(name);
        if (it != read_.end()) kept.insert(read_.extract(it));
      }
      read_.swap(kept);
    }
    return names;
  }

  // Reads an entry, once for each file put under that name; one of a process that is gone is removed, with what
  // that process left. `alive` keeps what was learnt of each process during one look at the folder.
  bool ReadEntry(const std::string& name, uint64_t inode, std::map<std::string, bool>& alive, NodeAddress& out,
                 uint64_t* order = nullptr) {
    auto last = name.rfind('~');
    auto before = name.rfind('~', last - 1);
    if (before == std::string::npos) return false;
    std::string process = name.substr(before + 1, last - before - 1);
    auto known = alive.find(process);
    if (known == alive.end()) known = alive.emplace(process, Alive(process)).first;
    if (!known->second) {
      ClearProcess(process);
      ::unlink((folder_ + "/" + name).c_str());
      std::lock_guard lock(readMutex_);
      read_.erase(name);
      return false;
    }
    {
      std::lock_guard lock(readMutex_);
      auto it = read_.find(name);
      if (it != read_.end() && it->second.inode == inode) {
        out = it->second.node;
        if (order) *order = it->second.order;
        return true;
      }
    }
    Read entry{inode, {}, 0};
    if (!ParseNodeAddressText(ReadFile(folder_ + "/" + name), entry.node, &entry.order)) return false;
    out = entry.node;
    if (order) *order = entry.order;
    std::lock_guard lock(readMutex_);
    read_[name] = std::move(entry);
    return true;
  }

  // A process is alive while it holds its lock.
  bool Alive(const std::string& process) {
    if (process == process_) return true;
    UniqueFd fd(::open(LockPath(process).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  void ClearProcess(const std::string& process) {
    ::unlink(SocketPath(process).c_str());
    ::unlink(LockPath(process).c_str());
  }

  const std::string folder_;
  const bool ownsFolder_;
  const std::string process_;
  const SocketLimits limits_;
  const int acceptBelow_;  // accepted connections take only descriptors below it
  std::atomic<uint64_t> lastNode_{0};
  std::mutex mutex_;
  bool started_ = false;                                      // guarded by mutex_
  UniqueFd lockFd_;                                           // guarded by mutex_
  std::shared_ptr<asio::posix::stream_descriptor> listener_;  // guarded by mutex_
  std::shared_ptr<asio::posix::stream_descriptor> inotify_;   // guarded by mutex_
  std::map<std::string, Announced> nodes_;                    // guarded by mutex_, by node number
  PoolWatches watches_;  // guarded by mutex_, by the start of the entries of a pool's nodes
  // What was read of the folder's entries: an entry's file is written whole under a passing name and then renamed,
  // so a name with the same inode holds the same text.
  struct Read {
    uint64_t inode;
    NodeAddress node;
    uint64_t order;
  };
  std::mutex readMutex_;
  std::map<std::string, Read> read_;  // guarded by readMutex_, by entry name
};

void ExitCleanup::RunAll() {
  ExitGate::Close();
  std::lock_guard lock(mutex_);
  for (auto* transport : live_) transport->RemoveFiles();
  live_.clear();
}

// Nodes of this process through the in-process transport, the others through the sockets. Every node is announced
// on both, under the socket transport's address, which means the same in every process. The same joins the
// machine's sockets to the network, whose addresses are the sockets' too.
class NearestTransport final : public Transport {
 public:
  NearestTransport(std::shared_ptr<Transport> near, std::shared_ptr<Transport> far, bool nearNames = false)
      : near_(std::move(near)), far_(std::move(far)), nearNames_(nearNames) {}

  std::string NewAddress() override { return nearNames_ ? near_->NewAddress() : far_->NewAddress(); }
  uint64_t ListenErrors(std::function<void(const std::string&)> onError) override {
    return far_->ListenErrors(std::move(onError));
  }
  void StopListening(uint64_t listener) override { far_->StopListening(listener); }
  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) override {
    // The process is announced on the machine first, so that once found in it a node is on the machine too; but
    // the machine on the network only after, so that a neighbour that finds it there also finds its socket.
    if (nearNames_) near_->Announce(node, acceptor);
    far_->Announce(node, acceptor);
    if (!nearNames_) near_->Announce(node, std::move(acceptor));
  }
  std::string AnnounceProblem(const NodeAddress& node) override {
    std::string problem = near_->AnnounceProblem(node);
    return problem.empty() ? far_->AnnounceProblem(node) : problem;
  }
  void Withdraw(const std::string& address) override {
    near_->Withdraw(address);
    far_->Withdraw(address);
  }
  std::vector<NodeAddress> FindNodes(StringView pool) override {
    auto nodes = near_->FindNodes(pool);
    for (auto& node : far_->FindNodes(pool)) {
      bool known =
          std::any_of(nodes.begin(), nodes.end(), [&](const NodeAddress& n) { return n.address == node.address; });
      if (!known) nodes.push_back(std::move(node));
    }
    return nodes;
  }
  bool FindNode(const std::string& address, NodeAddress& out) override {
    return near_->FindNode(address, out) || far_->FindNode(address, out);
  }
  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) override {
    uint64_t nearWatch = near_->WatchPool(pool, onAnnounced);
    uint64_t farWatch = far_->WatchPool(pool, std::move(onAnnounced));
    std::lock_guard lock(mutex_);
    watches_[++lastWatch_] = {nearWatch, farWatch};
    return lastWatch_;
  }
  void Unwatch(uint64_t watch) override {
    std::pair<uint64_t, uint64_t> inner;
    {
      std::lock_guard lock(mutex_);
      auto it = watches_.find(watch);
      if (it == watches_.end()) return;
      inner = it->second;
      watches_.erase(it);
    }
    near_->Unwatch(inner.first);
    far_->Unwatch(inner.second);
  }
  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                               std::shared_ptr<FrameSink> sink) override {
    NodeAddress ignored;
    if (near_->FindNode(target, ignored)) return near_->Open(target, caller, std::move(sink));
    return far_->Open(target, caller, std::move(sink));
  }

 private:
  std::shared_ptr<Transport> near_;
  std::shared_ptr<Transport> far_;
  const bool nearNames_;
  std::mutex mutex_;
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> watches_;  // guarded by mutex_
  uint64_t lastWatch_ = 0;                                     // guarded by mutex_
};

}  // namespace

std::string EscapePoolName(const std::string& pool) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : pool) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool CheckRuntimeFolder(const std::string& folder, std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "The runtime folder <" + folder + "> is not an absolute path";
    return false;
  }
  if (folder.size() > kMaxFolder) {
    // A socket in it could not be bound nor reached: the process would announce its nodes to nobody.
    error = "The runtime folder <" + folder + "> is too long for the sockets in it: it takes " +
            std::to_string(folder.size()) + " bytes, over the limit of " + std::to_string(kMaxFolder);
    return false;
  }
  if (!MakePrivateFolder(folder, error)) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "The runtime folder <" + folder + "> is not a folder";
    return false;
  }
  if (info.st_uid != ::getuid()) {
    error = "The runtime folder <" + folder + "> belongs to another user: it is refused";
    return false;
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    error = "The runtime folder <" + folder + "> may be written by other users: it is refused";
    return false;
  }
  return true;
}

std::string RuntimeFolder(std::string& error) {
  std::string folder;
  if (isEnvSet("HX_RUNTIME_DIR") && !getEnv("HX_RUNTIME_DIR").empty()) {
    folder = getEnv("HX_RUNTIME_DIR");
  } else if (isEnvSet("XDG_RUNTIME_DIR") && !getEnv("XDG_RUNTIME_DIR").empty()) {
    folder = getEnv("XDG_RUNTIME_DIR") + "/halvex";
  } else {
    std::string temporary = isEnvSet("TMPDIR") && !getEnv("TMPDIR").empty() ? getEnv("TMPDIR") : "/tmp";
    folder = temporary + "/halvex-" + std::to_string(::getuid());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!CheckRuntimeFolder(folder, error)) return {};
  return folder;
}

std::shared_ptr<Transport> SocketTransport(const std::string& folder, std::string& error, const SocketLimits& limits) {
  struct stat info {};
  bool existed = ::lstat(folder.c_str(), &info) == 0;
  if (!CheckRuntimeFolder(folder, error)) return nullptr;
  return std::make_shared<SocketTransportImpl>(folder, !existed, limits);
}

std::shared_ptr<Transport> DefaultTransport(std::string& error) {
  static std::once_flag once;
  static std::shared_ptr<Transport>* transport = nullptr;  // never destroyed: nodes may outlive static destructors
  static std::string* failure = new std::string();  // never destroyed: read by every context made, in the exit too
  std::call_once(once, [] {
    std::string folder = RuntimeFolder(*failure);
    std::shared_ptr<Transport> sockets;
    if (!folder.empty()) sockets = std::make_shared<SocketTransportImpl>(folder, false, SocketLimits());
    // With a server named, other machines are reached through it, and this one still through its sockets.
    NatsSettings network = NatsSettingsFromEnvironment();
    if (!network.url.empty()) {
      auto nats = NatsTransport(network);
      sockets = sockets ? std::make_shared<NearestTransport>(sockets, nats, true) : nats;
    }
    transport = new std::shared_ptr<Transport>(
        sockets ? std::make_shared<NearestTransport>(InProcessTransport(), sockets) : InProcessTransport());
  });
  static std::atomic<bool> told{false};
  if (!failure->empty() && !told.exchange(true)) error = *failure + "; only nodes of this process can be reached";
  return *transport;
}

Context ContextOver(std::shared_ptr<Transport> transport, const LinkLimits& links) {
  return Access::MakeContext(std::make_shared<ContextImpl>(std::move(transport), links));
}

}  // namespace HX::kernel
