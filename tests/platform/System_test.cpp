/*
 * Covers the process-level helpers of HX: environment variables, the clock, identifiers, the
 * semaphore and queue used between threads, and the loading of shared libraries. The thread tests
 * run real threads and check totals or order after the hand-over; their waits of 10000 only bound
 * a hang and are not meant to run out. The library tests take their folders from macros, and where
 * they set HX_LIBRARY_PATH the fixture unsets it again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/Library.h"
#include "HX/Sync.h"
#include "HX/System.h"
#include "ZEM/Version.h"

namespace {

TEST(Environment, DistinguishesUnsetFromEmpty) {
  ::setenv("HX_TEST_EMPTY_VARIABLE", "", 1);
  ::setenv("HX_TEST_SET_VARIABLE", "value", 1);
  ::unsetenv("HX_TEST_UNSET_VARIABLE");
  EXPECT_TRUE(HX::isEnvSet("HX_TEST_EMPTY_VARIABLE"));
  // getEnv gives an empty string for both an empty and an unset variable, so only isEnvSet can
  // tell them apart.
  EXPECT_EQ(HX::getEnv("HX_TEST_EMPTY_VARIABLE"), "");
  EXPECT_FALSE(HX::isEnvSet("HX_TEST_UNSET_VARIABLE"));
  EXPECT_EQ(HX::getEnv("HX_TEST_UNSET_VARIABLE"), "");
  EXPECT_EQ(HX::getEnvAsString("HX_TEST_SET_VARIABLE"), "value");
}

TEST(Time, IsWallClockSecondsAndTheTwoFormsAgree) {
  const double now = HX::getCurrentTime();
  // time() drops the fraction and some time passes between the two calls, hence the tolerance.
  EXPECT_NEAR(now, static_cast<double>(::time(nullptr)), 2.0);
  uint32_t seconds = 0, milliseconds = 0;
  HX::getCurrentTime(seconds, milliseconds);
  EXPECT_LT(milliseconds, 1000u);
  EXPECT_NEAR(seconds + milliseconds / 1000.0, now, 1.0);
  const std::tm local = HX::localtime(static_cast<std::time_t>(seconds));
  // tm_year counts from 1900, so 120 stands for 2020.
  EXPECT_GE(local.tm_year, 120);
}

TEST(Identity, CuidsAreTwentySixCharactersAndUniqueAcrossThreads) {
  std::vector<std::vector<std::string>> batches(4);
  std::vector<std::thread> threads;
  for (auto& batch : batches) {
    // Each thread fills a vector of its own and the outer vector keeps its size, so no lock is
    // needed and generateCUID is the only thing the threads contend for.
    threads.emplace_back([&batch] {
      for (int i = 0; i < 5000; ++i) batch.push_back(HX::generateCUID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& batch : batches) {
    for (const std::string& id : batch) {
      ASSERT_EQ(id.size(), 26u);
      EXPECT_EQ(id[0], 'c');
      for (char c : id)
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c)));
      // The set drops repeats, so fewer than 4 * 5000 = 20000 entries would mean that an
      // identifier was handed out twice.
      all.insert(id);
    }
  }
  EXPECT_EQ(all.size(), 20000u);
  EXPECT_EQ(HX::getPid(), static_cast<int>(::getpid()));
  EXPECT_FALSE(HX::getPrivateIP().starts_with("127.") && HX::getPrivateIP() != "127.0.0.1");
}

TEST(Semaphore, CountsSignalsAndTimesOut) {
  HX::Semaphore semaphore;
  EXPECT_FALSE(semaphore.TimedWait(10));
  // Signals sent with nobody waiting are stored: two of them let exactly two waits through, and
  // the third finds the count at zero.
  semaphore.Signal();
  semaphore.Signal();
  EXPECT_TRUE(semaphore.TimedWait(0));
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());
  std::thread signaller([&] { semaphore.Signal(); });
  // The signal may come before or after this wait begins; both orders have to succeed.
  EXPECT_TRUE(semaphore.TimedWait(10000));
  signaller.join();
}

TEST(Semaphore, MayBeDestroyedAsSoonAsTheWaitReturns) {
  for (int i = 0; i < 200; ++i) {
    auto semaphore = std::make_unique<HX::Semaphore>();
    // The thread gets a bare pointer and may still be inside Signal when the waiter wakes up, so
    // Signal must not touch the semaphore once the wait can return. Two hundred rounds give that
    // overlap a chance to occur.
    std::thread signaller([s = semaphore.get()] { s->Signal(); });
    ASSERT_TRUE(semaphore->TimedWait(10000));
    // Destroying before the join is the point of the test; joining first would remove the overlap.
    semaphore.reset();
    signaller.join();
  }
}

TEST(ConcurrentQueue, DeliversEveryPushOnceInOrderPerProducer) {
  HX::details::ConcurrentQueue<int> queue;
  EXPECT_FALSE(queue.TryPop().has_value());
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&, p] {
      // The value encodes its producer and position: 4321 is producer 2, item 321, as 4321 / 2000
      // is 2.
      for (int i = 0; i < kPerProducer; ++i) queue.Push(p * kPerProducer + i);
    });
  }
  // Starting at -1 lets item 0 of the first producer pass the strict comparison below.
  std::vector<int> last(3, -1);
  int received = 0;
  while (received < 3 * kPerProducer) {
    const auto value = queue.Pop(10000);
    ASSERT_TRUE(value.has_value());
    const int producer = *value / kPerProducer;
    // Order is promised per producer only, as the three streams may interleave. Being strictly
    // greater also excludes repeats, so 6000 received values mean that each push arrived once.
    EXPECT_GT(*value, last[producer]);
    last[producer] = *value;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(queue.Empty());
}

// Leaves the library search path as it found it.
class LibraryTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("HX_LIBRARY_PATH"); }
};

TEST_F(LibraryTest, FindsABareNameThroughTheLibraryPath) {
  ::setenv("HX_LIBRARY_PATH", "/nonexistent:" MORVANE_TEST_PLUGIN_DIR, 1);
  std::string error, path;
  auto library = HX::Library::CreateLibrary("hxprobe", error, path);
  ASSERT_NE(library, nullptr) << error;
  // The missing first folder is passed over, and the bare name hxprobe gains the lib prefix and
  // the .so suffix.
  EXPECT_EQ(path, MORVANE_TEST_PLUGIN_DIR "/libhxprobe.so");
  auto answer = reinterpret_cast<int (*)()>(library->GetSymbolPtr("hxProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library->GetSymbolPtr("strlen"), nullptr);  // defined by a dependency, not by the module
  EXPECT_EQ(library->GetSymbolPtr("noSuchSymbol"), nullptr);

  library.reset();  // never unmapped: the function stays callable
  EXPECT_EQ(answer(), 42);
}

TEST_F(LibraryTest, LoadsAPathAndReportsFailures) {
  std::string error, path;
  EXPECT_NE(HX::Library::CreateLibrary(MORVANE_TEST_PLUGIN_DIR "/libhxprobe.so", error, path), nullptr);
  EXPECT_EQ(HX::Library::CreateLibrary("", error, path), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(HX::Library::CreateLibrary("hxNoSuchModule", error, path), nullptr);
  EXPECT_NE(error.find("hxNoSuchModule"), std::string::npos);
  EXPECT_EQ(HX::Library::CreateLibrary(MORVANE_TEST_PLUGIN_DIR "/missing.so", error, path), nullptr);
}

TEST_F(LibraryTest, MorvaneIsTheRunningModuleNeverASecondCopy) {
  ASSERT_NE(ZEM::Version(), nullptr);  // the test links the running module
  char pattern[] = "/tmp/hx-library-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::string bytes;
  // An exact copy of the library is put where the search path leads; loading it would map a second
  // module with its own globals.
  ASSERT_TRUE(HX::readFile(MORVANE_BINARY_DIR "/lib/libMorvane.so", bytes));
  ASSERT_TRUE(HX::writeFile(folder + "/libMorvane.so", bytes));
  ::setenv("HX_LIBRARY_PATH", folder.c_str(), 1);

  std::string error, path;
  auto library = HX::Library::CreateLibrary("Morvane", error, path);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_NE(path, folder + "/libMorvane.so");
  // This is the mangled name of ZEM::Version. A second copy would have its function at another
  // address, so equal pointers show that the handle refers to the module already running.
  EXPECT_EQ(library->GetSymbolPtr("_ZN3ZEM7VersionEv"), reinterpret_cast<void*>(&ZEM::Version));
  HX::removePath(folder);
}

}  // namespace
