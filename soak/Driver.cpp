/*
 * Runs a timed stress test: it starts server and client processes from one program, kills random
 * servers with SIGKILL while clients call them, and turns the outcome into an exit code. One loop
 * on one thread reads the children's output, reaps, samples, kills and restarts, so nothing here
 * is locked. Children are told to end by closing their standard input, clients before servers,
 * because the clients' last calls still need servers. Client output feeds running call counts and
 * final totals, while /proc readings feed the growth checks. Problems gather in one list of
 * failures, and the run holds when that list is empty at the end.
 */
#include "Driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// A caller's memory or descriptors grow when, late in the run, they stand above what they were once warm by more
// than this; a leak of a few bytes per call passes the slack within the first few hundred thousand calls.
constexpr long kRssSlackKiB = 24 * 1024;
// The slack is the larger of the two values, so the share takes over above 96 MiB: a process warm
// at 40 MiB may grow by 24 MiB, one warm at 200 MiB by 50 MiB.
constexpr double kRssSlackShare = 0.25;
constexpr int kDescriptorSlack = 8;
// Under AddressSanitizer freed memory is kept aside for a while, so every process's readings grow: memory is then
// reported, not judged.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kJudgeMemory = false;
#else
constexpr bool kJudgeMemory = true;
#endif
constexpr auto kSampleEvery = std::chrono::milliseconds(250);
// A server younger than this is not picked as a victim, so each killed run has had some time to
// start up.
constexpr auto kMinimumServerAge = std::chrono::milliseconds(300);
constexpr int kMaxRestartDelayMs = 400;
// Servers live a few seconds each, so theirs are judged over all runs by age: what they hold once several seconds
// old against what they held at two to four seconds, once their callers have found them.
constexpr double kServerYoung[] = {2.0, 4.0};
constexpr double kServerOld = 8.0;
// Both age groups need at least this many readings; with fewer, the growth of servers is printed
// as undecided and is not a failure.
constexpr size_t kServerSamplesToJudge = 8;

enum class Role { Server, Client };

struct Sample {
  double at;  // seconds since the start
  long rssKiB;
  int descriptors;
};

// One child slot, kept across restarts. A pid of -1 means nothing is running in it, and a
// descriptor of -1 means that end is closed; most methods test these before acting, so they must
// be reset together with the kill, wait or close.
struct Process {
  Role role = Role::Server;
  int index = 0;
  pid_t pid = -1;
  int in = -1;          // its standard input: closing it asks the process to end
  int out = -1;         // its standard output: progress and final counts
  std::string pending;  // a partial line of `out`
  Clock::time_point started;
  // Set while a server waits to be started again, and cleared by a successful Spawn. It stays
  // empty for clients, so a client that dies is not replaced.
  std::optional<Clock::time_point> restartAt;
  bool ended = false;  // a client's "end" line was read
  // The client's own running total, overwritten by each progress line and at last by its final
  // count; it is not a sum of increments.
  int64_t calls = 0;
  std::vector<Sample> samples;  // clients: since the start; servers: since their last start
  long peakRssKiB = 0;
  int peakDescriptors = 0;
  int incarnations = 0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Finds a line such as "VmRSS:   12345 kB" and returns 12345. Requiring the colon right after the
// name keeps a field from matching a longer one with the same beginning. Returns -1 if the file
// cannot be read or lacks the field, as happens once the process has exited.
long StatusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  return -1;
}

int CountDescriptors(pid_t pid) {
  DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!folder) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(folder);
  return count - 1;  // the folder's own descriptor, open while it is read, belongs to this process
}

// Callback for nftw: a result other than zero would stop the walk, so the first entry that cannot
// be removed ends the clean-up.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

class Driver {
 public:
  explicit Driver(const DriverSettings& settings) : settings_(settings), random_(std::random_device{}()) {}

  int Run() {
    if (!MakeFolder()) return 1;
    // The vectors get their full size before the first Spawn and are not resized later, so the
    // Process pointers handed out by All and KillOne stay valid.
    servers_.resize(settings_.servers);
    clients_.resize(settings_.clients);
    for (int i = 0; i < settings_.servers; ++i) servers_[i].index = i;
    for (int i = 0; i < settings_.clients; ++i) {
      clients_[i].role = Role::Client;
      clients_[i].index = i;
    }
    start_ = Clock::now();
    for (Process& server : servers_) Spawn(server);
    for (Process& client : clients_) Spawn(client);
    std::printf("soak: %d servers, %d clients, until %lld calls and %d kills are passed (at most %d s); logs in %s\n",
                settings_.servers, settings_.clients, static_cast<long long>(settings_.calls), settings_.kills,
                settings_.seconds, folder_.c_str());
    std::fflush(stdout);
    Soak();
    // Taken before the shutdown, so the rates and the growth windows are measured over the soak
    // itself and not over the time spent waiting for processes to end.
    stopped_ = Clock::now();
    StopClients();
    StopServers();
    return Report();
  }

 private:
  bool MakeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-soak-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so afterwards the pattern holds the real
    // folder name. The environment is changed below before any fork, which is how the children
    // inherit it.
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "soak: cannot make a folder from %s: %s\n", pattern.c_str(), std::strerror(errno));
      return false;
    }
    folder_ = pattern;
    // Its own platform: the soak's nodes see no other process's, and nobody else's see them.
    ::setenv("HX_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
    // This machine only: no process of the soak reaches out to a network server.
    ::unsetenv("HX_NATS_URL");
    return true;
  }

  // Starts one child with its standard input and output on pipes and its standard error in a log
  // of its own. The slot is updated only after the fork succeeds; on failure it keeps its old
  // state, so a server with a due restart is tried again on the next pass.
  void Spawn(Process& process) {
    int in[2], out[2];
    // Close-on-exec matters here: without it, a child started later would inherit the write end of
    // another child's input, and closing that end in the driver would no longer give the other
    // child an end of file. The copies made by dup2 do not carry the flag, so 0, 1 and 2 survive
    // the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      Fail("cannot make pipes: " + std::string(std::strerror(errno)));
      return;
    }
    // The count of earlier starts is part of the name, so a restart does not truncate the previous
    // log: server 0 writes server0.0.log, then server0.1.log.
    const std::string name = std::string(process.role == Role::Server ? "server" : "client") +
                             std::to_string(process.index) + "." + std::to_string(process.incarnations);
    const std::string log = folder_ + "/" + name + ".log";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (err >= 0) ::dup2(err, 2);
      std::vector<std::string> args = {settings_.program};
      if (process.role == Role::Server) {
        args.push_back("server");
      } else {
        args.insert(args.end(), {"client", std::to_string(process.index), std::to_string(settings_.lanes),
                                 std::to_string(settings_.batch), std::to_string(settings_.hangSeconds)});
      }
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(settings_.program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
      ::close(in[1]);
      ::close(out[0]);
      Fail("cannot start " + name + ": " + std::strerror(errno));
      return;
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    process.pid = pid;
    process.in = in[1];
    process.out = out[0];
    process.pending.clear();
    process.started = Clock::now();
    process.restartAt.reset();
    ++process.incarnations;
  }

  void CloseOf(Process& process) {
    if (process.in >= 0) ::close(process.in);
    if (process.out >= 0) ::close(process.out);
    process.in = process.out = -1;
  }

  void Fail(const std::string& why) {
    failures_.push_back(why);
    std::fprintf(stderr, "soak: %s\n", why.c_str());
  }

  int64_t TotalCalls() const {
    int64_t total = 0;
    for (const Process& client : clients_) total += client.calls;
    return total;
  }

  // Runs until both budgets are met or the time is up, whichever comes first. The wait of up to 20
  // ms in ReadOutputs paces the loop. Reap comes before RestartDue, so a server that crashed can
  // be started again in the same pass.
  void Soak() {
    Clock::time_point nextSample = start_, nextKill = start_ + NextKillDelay(), nextLine = start_;
    const auto end = start_ + std::chrono::seconds(settings_.seconds);
    while (true) {
      const auto now = Clock::now();
      if ((TotalCalls() >= settings_.calls && kills_ >= settings_.kills) || now >= end) break;
      ReadOutputs(std::chrono::milliseconds(20));
      Reap();
      if (now >= nextSample) {
        SampleAll();
        nextSample = now + kSampleEvery;
      }
      if (now >= nextKill) {
        KillOne();
        nextKill = now + NextKillDelay();
      }
      RestartDue();
      if (now >= nextLine) {
        std::printf("soak: %5.0f s  %9lld calls  %4d kills\n", Seconds(now - start_),
                    static_cast<long long>(TotalCalls()), kills_);
        std::fflush(stdout);
        nextLine = now + std::chrono::seconds(10);
      }
    }
  }

  Clock::duration NextKillDelay() {
    // Spreads the kills around the configured interval: with 1000 ms, each delay falls between 500
    // and 1500 ms.
    const double ms = std::uniform_real_distribution<double>(0.5, 1.5)(random_) * settings_.killMilliseconds;
    return std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
  }

  void KillOne() {
    std::vector<Process*> candidates;
    const auto now = Clock::now();
    for (Process& server : servers_)
      if (server.pid > 0 && now - server.started >= kMinimumServerAge) candidates.push_back(&server);
    if (candidates.empty()) return;
    Process& victim = *candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random_)];
    // The last reading has to be taken before the kill, since the process's memory figures are
    // gone afterwards. It records the greatest age this run reached.
    TakeSample(victim);
    ::kill(victim.pid, SIGKILL);
    int status = 0;
    ::waitpid(victim.pid, &status, 0);
    // The victim has been waited for here, and its pid is cleared, so Reap does not meet it later
    // and report an intended kill as a crash.
    victim.pid = -1;
    CloseOf(victim);
    ++kills_;
    victim.restartAt =
        now + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kMaxRestartDelayMs)(random_));
  }

  void RestartDue() {
    const auto now = Clock::now();
    for (Process& server : servers_)
      if (server.pid < 0 && server.restartAt && *server.restartAt <= now) {
        Spawn(server);
        ++restarts_;
      }
  }

  // A process that ends without being asked to has crashed.
  void Reap() {
    int status = 0;
    pid_t pid;
    // Waits for any child, so it must run only while no child has been asked to end; during
    // shutdown WaitOrKill collects each one by pid and accepts a clean exit.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      for (Process* process : All()) {
        if (process->pid != pid) continue;
        std::ostringstream why;
        why << (process->role == Role::Server ? "server " : "client ") << process->index << " ended by itself ("
            << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit " + std::to_string(WEXITSTATUS(status)))
            << ")";
        Fail(why.str());
        process->pid = -1;
        CloseOf(*process);
        // Due at once, unlike after a planned kill, which adds a random delay of up to 400 ms.
        if (process->role == Role::Server) process->restartAt = Clock::now();
      }
    }
  }

  std::vector<Process*> All() {
    std::vector<Process*> all;
    for (Process& p : servers_) all.push_back(&p);
    for (Process& p : clients_) all.push_back(&p);
    return all;
  }

  void TakeSample(Process& process) {
    if (process.pid < 0) return;
    const long rss = StatusField(process.pid, "VmRSS");
    const long peak = StatusField(process.pid, "VmHWM");
    const int descriptors = CountDescriptors(process.pid);
    // A process may vanish between the reads; an incomplete reading is dropped whole so that -1
    // does not enter the samples.
    if (rss < 0 || descriptors < 0) return;
    process.peakRssKiB = std::max(process.peakRssKiB, peak);
    process.peakDescriptors = std::max(process.peakDescriptors, descriptors);
    // Clients are placed on the run's clock and servers on their own age. A server started 100 s
    // into the run and read at 103 s gives a sample at 3 s, which counts as young whichever server
    // it came from.
    const auto since = process.role == Role::Client ? start_ : process.started;
    const Sample sample{Seconds(Clock::now() - since), rss, descriptors};
    (process.role == Role::Client ? process.samples : serverSamples_).push_back(sample);
  }

  void SampleAll() {
    for (Process* process : All()) TakeSample(*process);
  }

  void ReadOutputs(std::chrono::milliseconds wait) {
    std::vector<pollfd> fds;
    std::vector<Process*> owners;
    for (Process* process : All())
      if (process->out >= 0) {
        fds.push_back({process->out, POLLIN, 0});
        owners.push_back(process);
      }
    // A timeout or an interrupted poll just returns; whatever is waiting is picked up by the next
    // call.
    if (fds.empty() || ::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      Process& process = *owners[i];
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(process.out, buffer, sizeof(buffer))) > 0) process.pending.append(buffer, n);
      size_t newline;
      // Only whole lines are handled. If "progress 12" arrives first and "0 118" with a newline
      // after it, the rest waits in pending and is then read as one line with 120 calls.
      while ((newline = process.pending.find('\n')) != std::string::npos) {
        OnLine(process, process.pending.substr(0, newline));
        process.pending.erase(0, newline + 1);
      }
      // Zero means the client closed its output; -1 usually means the non-blocking pipe is empty
      // for now. Closing here takes the finished client out of later polls, which would otherwise
      // return at once for it.
      if (n == 0 && process.role == Role::Client) {
        ::close(process.out);
        process.out = -1;
      }
    }
  }

  void OnLine(Process& process, const std::string& line) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind;
    if (kind == "progress") {
      words >> process.calls;
    } else if (kind == "count") {
      int64_t value = 0;
      words >> name >> value;
      // Final counts are summed over the clients: two clients that each send "count wrong 1" give
      // a total of 2. A client that dies before sending them adds nothing, although its progress
      // was counted during the soak.
      totals_[name] += value;
      if (name == "calls") process.calls = value;
    } else if (kind == "error") {
      int code = 0;
      int64_t value = 0;
      words >> code >> value;
      errors_[code] += value;
    } else if (kind == "end") {
      process.ended = true;
    }
  }

  // Asks every client to end, and waits for its final counts; every call must have ended by then.
  void StopClients() {
    SampleAll();
    for (Process& client : clients_) {
      if (client.in >= 0) ::close(client.in);
      // Cleared so that CloseOf does not close the same number again, which by then may belong to
      // a newly started server's pipe.
      client.in = -1;
    }
    // Leaves a client time to declare its last open calls hung before the driver gives up on it:
    // with a limit of 30 s it has 60 s in all.
    const auto deadline = Clock::now() + std::chrono::seconds(settings_.hangSeconds + 30);
    auto allEnded = [this] {
      // A client that already died cannot send its end line, so it counts as ended here; Reap has
      // recorded its failure.
      return std::all_of(clients_.begin(), clients_.end(), [](const Process& c) { return c.pid < 0 || c.ended; });
    };
    while (!allEnded() && Clock::now() < deadline) {
      ReadOutputs(std::chrono::milliseconds(50));
      RestartDue();  // the clients' last calls still need servers
    }
    for (Process& client : clients_) {
      if (client.pid < 0) continue;
      if (!client.ended) Fail("client " + std::to_string(client.index) + " did not give its counts in time");
      WaitOrKill(client, std::chrono::seconds(20));
    }
  }

  void StopServers() {
    // Every input is closed before the first wait, so the servers shut down side by side instead
    // of one after another.
    for (Process& server : servers_) {
      if (server.in >= 0) ::close(server.in);
      server.in = -1;
    }
    for (Process& server : servers_) WaitOrKill(server, std::chrono::seconds(20));
  }

  void WaitOrKill(Process& process, Clock::duration patience) {
    if (process.pid < 0) return;
    const auto deadline = Clock::now() + patience;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(process.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      // Output is still drained while waiting, because a child blocked on writing to a full pipe
      // could not exit.
      ReadOutputs(std::chrono::milliseconds(20));
    }
    const std::string name = (process.role == Role::Server ? "server " : "client ") + std::to_string(process.index);
    if (done == 0) {
      Fail(name + " did not stop in time");
      ::kill(process.pid, SIGKILL);
      ::waitpid(process.pid, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Fail(name + " ended badly when asked to stop (status " + std::to_string(status) + ")");
    }
    process.pid = -1;
    CloseOf(process);
  }

  // The highest reading in a window of the run, as a share of its length.
  static Sample Highest(const std::vector<Sample>& samples, double from, double to) {
    // A window without readings keeps -1, which JudgeGrowth takes as not sampled. The two maxima
    // may come from different samples.
    Sample high{0, -1, -1};
    for (const Sample& s : samples)
      if (s.at >= from && s.at <= to) {
        high.rssKiB = std::max(high.rssKiB, s.rssKiB);
        high.descriptors = std::max(high.descriptors, s.descriptors);
      }
    return high;
  }

  void JudgeGrowth() {
    const double length = Seconds(stopped_ - start_);
    std::printf("soak: per process (peak RSS MiB / peak descriptors; clients: warm -> late RSS MiB, descriptors)\n");
    for (Process& client : clients_) {
      // The bounds are in seconds: in a run of 600 s, warm covers 120 to 270 s and late starts at
      // 480 s. The extra second on the late window lets in the sample that StopClients takes just
      // after the clock was stopped.
      const Sample warm = Highest(client.samples, 0.2 * length, 0.45 * length);
      const Sample late = Highest(client.samples, 0.8 * length, length + 1);
      std::printf("  client %d: %6.1f / %3d   %6.1f -> %6.1f, %3d -> %3d\n", client.index, client.peakRssKiB / 1024.0,
                  client.peakDescriptors, warm.rssKiB / 1024.0, late.rssKiB / 1024.0, warm.descriptors,
                  late.descriptors);
      if (warm.rssKiB < 0 || late.rssKiB < 0) {
        Fail("client " + std::to_string(client.index) + " was not sampled through the run");
        continue;
      }
      const long slack = std::max(kRssSlackKiB, static_cast<long>(warm.rssKiB * kRssSlackShare));
      if (kJudgeMemory && late.rssKiB > warm.rssKiB + slack)
        Fail("client " + std::to_string(client.index) + "'s memory grew from " + std::to_string(warm.rssKiB) +
             " KiB to " + std::to_string(late.rssKiB) + " KiB");
      // Growth equal to the slack still passes: from 20 descriptors, 28 is accepted and 29 fails.
      if (late.descriptors > warm.descriptors + kDescriptorSlack)
        Fail("client " + std::to_string(client.index) + "'s descriptors grew from " + std::to_string(warm.descriptors) +
             " to " + std::to_string(late.descriptors));
    }
    for (const Process& server : servers_)
      std::printf("  server %d: %6.1f / %3d   (%d runs)\n", server.index, server.peakRssKiB / 1024.0,
                  server.peakDescriptors, server.incarnations);
    JudgeServers();
  }

  // Works on its own copy, as nth_element reorders it. With an even number it takes the upper
  // middle, so 8 readings give the fifth smallest.
  static Sample Median(std::vector<Sample> samples) {
    if (samples.empty()) return {0, -1, -1};
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end(),
                     [](const Sample& a, const Sample& b) { return a.rssKiB < b.rssKiB; });
    // Must be saved before the second nth_element, which moves other samples to this position. The
    // result can therefore join the memory of one reading with the descriptors of another.
    const long rss = middle->rssKiB;
    std::nth_element(samples.begin(), middle, samples.end(),
                     [](const Sample& a, const Sample& b) { return a.descriptors < b.descriptors; });
    return {0, rss, middle->descriptors};
  }

  void JudgeServers() {
    std::vector<Sample> young, old;
    for (const Sample& s : serverSamples_) {
      // Readings between 4 and 8 s of age fall in neither group, which keeps the two apart.
      if (s.at >= kServerYoung[0] && s.at <= kServerYoung[1]) young.push_back(s);
      if (s.at >= kServerOld) old.push_back(s);
    }
    if (young.size() < kServerSamplesToJudge || old.size() < kServerSamplesToJudge) {
      std::printf("  servers: too few long runs to judge their growth (%zu readings past %.0f s)\n", old.size(),
                  kServerOld);
      return;
    }
    const Sample early = Median(young), late = Median(old);
    std::printf("  servers, median at 2-4 s -> past %.0f s: %6.1f -> %6.1f MiB, %3d -> %3d descriptors\n", kServerOld,
                early.rssKiB / 1024.0, late.rssKiB / 1024.0, early.descriptors, late.descriptors);
    const long slack = std::max(kRssSlackKiB, static_cast<long>(early.rssKiB * kRssSlackShare));
    if (kJudgeMemory && late.rssKiB > early.rssKiB + slack)
      Fail("the servers' memory grows with their age: " + std::to_string(early.rssKiB) + " KiB at 2-4 s, " +
           std::to_string(late.rssKiB) + " KiB later");
    if (late.descriptors > early.descriptors + kDescriptorSlack)
      Fail("the servers' descriptors grow with their age: " + std::to_string(early.descriptors) + " at 2-4 s, " +
           std::to_string(late.descriptors) + " later");
  }

  // Looks the name up without inserting it, so a count that no client sent reads as 0 and does not
  // appear in the map.
  int64_t Total(const char* name) const {
    auto it = totals_.find(name);
    return it == totals_.end() ? 0 : it->second;
  }

  // Prints the totals, then runs the checks, each of which adds to the failures found during the
  // run; the verdict must come after all of them. Returns 0 if the list is empty and 1 otherwise.
  int Report() {
    const double length = Seconds(stopped_ - start_);
    std::printf("soak: %.0f s, %lld calls (%.0f a second), %lld answers, %lld successes, %lld refused sends\n", length,
                static_cast<long long>(Total("calls")), Total("calls") / std::max(length, 1.0),
                static_cast<long long>(Total("answers")), static_cast<long long>(Total("successes")),
                static_cast<long long>(Total("refused")));
    std::printf("  by kind:");
    // The map holds a count per kind under names starting with "calls."; skipping those 6
    // characters prints just the kind.
    for (const auto& [name, value] : totals_)
      if (name.rfind("calls.", 0) == 0) std::printf(" %s %lld", name.c_str() + 6, static_cast<long long>(value));
    std::printf("\n  errors by code:");
    for (const auto& [code, count] : errors_) std::printf(" %d: %lld", code, static_cast<long long>(count));
    std::printf("\n  events %lld, selections %lld, command steps refused %lld, kills %d, restarts %d\n",
                static_cast<long long>(Total("events")), static_cast<long long>(Total("selections")),
                static_cast<long long>(Total("stepsRefused")), kills_, restarts_);
    std::printf("  wrong answers %lld, second final answers %lld, hung calls %lld (of which ended late %lld)\n",
                static_cast<long long>(Total("wrong")), static_cast<long long>(Total("doubles")),
                static_cast<long long>(Total("hangs")), static_cast<long long>(Total("late")));
    JudgeGrowth();
    if (Total("wrong") > 0) Fail(std::to_string(Total("wrong")) + " wrong answer(s)");
    if (Total("doubles") > 0) Fail(std::to_string(Total("doubles")) + " call(s) with two final answers");
    if (Total("hangs") > 0) Fail(std::to_string(Total("hangs")) + " call(s) without an end in time");
    if (Total("answers") != Total("calls"))
      Fail(std::to_string(Total("calls") - Total("answers")) + " call(s) never ended");
    // Uses the clients' final counts, not their progress lines. A run stopped by its time limit
    // before both budgets were met therefore fails even if every answer was right.
    if (Total("calls") < settings_.calls || kills_ < settings_.kills)
      Fail("the budget of " + std::to_string(settings_.calls) + " calls and " + std::to_string(settings_.kills) +
           " kills was not passed in " + std::to_string(settings_.seconds) + " s");
    if (failures_.empty()) {
      std::printf("soak: held\n");
      ::nftw(folder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
      return 0;
    }
    std::printf("soak: FAILED (%zu)\n", failures_.size());
    // Fail already wrote these to standard error as they happened; they are repeated here
    // together. The folder is kept in this case so that the logs can be read.
    for (const std::string& failure : failures_) std::printf("  %s\n", failure.c_str());
    std::printf("  the processes' logs are in %s\n", folder_.c_str());
    return 1;
  }

  // Held by reference, so the settings must outlive the Driver; RunDriver ensures this by using it
  // within a single call.
  const DriverSettings& settings_;
  std::mt19937 random_;
  std::string folder_;
  std::vector<Process> servers_;
  std::vector<Process> clients_;
  std::vector<Sample> serverSamples_;  // every server run's readings, by age
  Clock::time_point start_, stopped_;
  int kills_ = 0;
  int restarts_ = 0;
  std::map<std::string, int64_t> totals_;
  std::map<int, int64_t> errors_;
  std::vector<std::string> failures_;
};

}  // namespace

int RunDriver(const DriverSettings& settings) { return Driver(settings).Run(); }

}  // namespace soak
