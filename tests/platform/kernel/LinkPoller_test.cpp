// The reading thread's look at the links of a busy node: under a flood it reads a little of each link in turn and
// stays short, so that the links of the other nodes are looked at in time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/LinkPoller.h"

namespace {

using HX::kernel::LinkPoller;
using Clock = std::chrono::steady_clock;

// A link that always has bytes, each read of which takes a while to hand its frames on: a flood of small frames.
class Flood final : public HX::kernel::PolledStream {
 public:
  static constexpr auto kReadCost = std::chrono::microseconds(100);

  Flood() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0) {
      const char byte = 0;
      ready_ = ::write(fds_[1], &byte, 1) == 1;  // never read: the link stays ready
    }
  }
  ~Flood() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  bool Ready() const { return ready_; }
  int Fd() const { return fds_[0]; }

  void ReadReady(bool brief) override {
    // Only the looks of the test count: the process's reading thread may look at the busy nodes too.
    if (std::this_thread::get_id() != looker_) return;
    ++reads;
    if (brief) ++briefReads;
    for (const auto end = Clock::now() + kReadCost; Clock::now() < end;) {
    }
  }

  int reads = 0;       // the test's thread only
  int briefReads = 0;  // the test's thread only

 private:
  int fds_[2] = {-1, -1};
  bool ready_ = false;
  const std::thread::id looker_ = std::this_thread::get_id();
};

TEST(LinkPoller, ALookAtABusyNodeReadsEachFloodingLinkBrieflyInTurnAndStaysShort) {
  auto poller = LinkPoller::Make();  // busy until a compute thread first waits on it
  ASSERT_TRUE(poller);
  std::vector<std::shared_ptr<Flood>> floods;
  for (int i = 0; i < 3; ++i) {
    floods.push_back(std::make_shared<Flood>());
    ASSERT_TRUE(floods.back()->Ready());
    ASSERT_TRUE(poller->Add(floods.back()->Fd(), floods.back()));
  }
  constexpr int kLooks = 6;
  for (int look = 0; look < kLooks; ++look) poller->ReadForBusy({});
  // A look reads until its time is spent, and one read may begin just before: the slower the machine, the fewer.
  constexpr int kMost = kLooks * static_cast<int>(LinkPoller::kBusyLookTime / Flood::kReadCost + 1);
  int reads = 0;
  for (auto& flood : floods) {
    EXPECT_GT(flood->reads, 0) << "every link is read in its turn";
    EXPECT_EQ(flood->briefReads, flood->reads) << "a look reads briefly";
    reads += flood->reads;
  }
  EXPECT_LE(reads, kMost) << "reads in " << kLooks << " looks";
  for (auto& flood : floods) poller->Remove(flood->Fd());
}

// A link that counts the reads of the test's thread, which may find bytes or none.
class Counted final : public HX::kernel::PolledStream {
 public:
  Counted() { made_ = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0; }
  ~Counted() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  bool Made() const { return made_; }
  int Fd() const { return fds_[0]; }
  bool Send() {
    const char byte = 0;
    return ::write(fds_[1], &byte, 1) == 1;
  }

  void ReadReady(bool) override {
    if (std::this_thread::get_id() != looker_) return;
    ++reads;
    char byte;
    if (::recv(fds_[0], &byte, 1, MSG_DONTWAIT) == 1) ++found;
  }

  int reads = 0;  // the test's thread only
  int found = 0;  // the test's thread only

 private:
  int fds_[2] = {-1, -1};
  bool made_ = false;
  const std::thread::id looker_ = std::this_thread::get_id();
};

// A spinning thread's look reads the links that have bytes; a lone link it reads at once, bytes or none.
TEST(LinkPoller, ALookReadsTheLinksWithBytesAndALoneLinkAtOnce) {
  struct Case {
    const char* name;
    int links;
    bool sent;       // the first link has a byte
    int firstReads;  // expected of the first link; the others are never read
  };
  const Case cases[] = {
      {"a lone link with a byte", 1, true, 1},
      {"a lone link with none", 1, false, 1},
      {"one of two links with a byte", 2, true, 1},
      {"two links with none", 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto poller = LinkPoller::Make();
    ASSERT_TRUE(poller);
    poller->Idle();  // the test's thread reads the links, not the reading thread's looks
    std::vector<std::shared_ptr<Counted>> links;
    for (int i = 0; i < c.links; ++i) {
      links.push_back(std::make_shared<Counted>());
      ASSERT_TRUE(links.back()->Made());
      ASSERT_TRUE(poller->Add(links.back()->Fd(), links.back()));
    }
    if (c.sent) {
      ASSERT_TRUE(links[0]->Send());
    }
    poller->Look();
    EXPECT_EQ(links[0]->reads, c.firstReads);
    EXPECT_EQ(links[0]->found, c.sent ? 1 : 0);
    for (size_t i = 1; i < links.size(); ++i) EXPECT_EQ(links[i]->reads, 0);
    for (auto& link : links) poller->Remove(link->Fd());
  }
}

}  // namespace
