// Channels and calls that outlive what they belong to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "HX/Library.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The plug-in's held channel, reached the way the host reaches any plug-in symbol.
struct Held {
  Held() : plugin((setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1), HX::Library::CreateLibrary("RtPlugin"))) {}
  long Answer(const ZEM::Parameters& like, int32_t n) {
    auto answer = reinterpret_cast<long (*)(const ZEM::Parameters&, int32_t)>(plugin->GetSymbolPtr("rtAnswerHeld"));
    return answer(like, n);
  }
  void Release() { reinterpret_cast<void (*)()>(plugin->GetSymbolPtr("rtReleaseHeld"))(); }
  bool IsHeld() { return reinterpret_cast<bool (*)()>(plugin->GetSymbolPtr("rtIsHeld"))(); }
  int LiveFunctions() { return reinterpret_cast<int (*)()>(plugin->GetSymbolPtr("rtLiveFunctions"))(); }
  std::unique_ptr<HX::Library> plugin;
};

// Answered from another thread or from a later task on the serving node's compute thread, a kept channel takes one
// success and refuses the next.
TEST(Lifetimes, AKeptChannelAnswersOnceAndTheInstanceGoesWithItsLastHandle) {
  for (const bool onCompute : {false, true}) {
    SCOPED_TRACE(onCompute ? "on the compute thread" : "on another thread");
    fixture::Runtime runtime;
    ZEM::Node& server = runtime.Node("RtServe");
    ZEM::Node& client = runtime.Node("RtClient");
    HX::NodeId target;
    ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
    Held held;
    fixture::Answers answers;
    ASSERT_EQ(client.Call(target, "hold", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
    ZEM::Parameters like = client.CreateParameters();
    while (!held.IsHeld()) std::this_thread::yield();
    auto answer = [&](int32_t n) {
      if (!onCompute) return held.Answer(like, n);
      auto rc = std::make_shared<std::atomic<long>>(E_UNEXPECTED);
      auto done = std::make_shared<HX::Semaphore>();  // shared: Signal may still run when the wait returns
      const long posted = server.GetHXNode()->Post([&held, &like, n, rc, done] {
        *rc = held.Answer(like, n);
        done->Signal();
      });
      EXPECT_EQ(posted, S_OK);
      EXPECT_TRUE(done->TimedWait(5000));
      return rc->load();
    };
    EXPECT_EQ(answer(5), S_OK);
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answer(6), E_FAIL);  // a second success is refused
    held.Release();
    EXPECT_THAT(answers.Events(), ElementsAre(StartsWith("success|")));
  }
}

// However its channel ends (answered within the execution, never answered, thrown out of, answered twice, answered
// from another thread once the execution returned), a call's instance goes back once, after its answer left.
TEST(Lifetimes, EveryCallGivesItsInstanceBackOnceItEnds) {
  fixture::Runtime runtime;
  runtime.Node("RtServe");
  ZEM::Node& client = runtime.Node("RtClient");
  HX::NodeId target;
  ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
  Held held;
  for (const char* name : {"echo", "silent", "throws", "twice", "later"}) {
    fixture::Answers answers;
    ASSERT_EQ(client.Call(target, name, 1, client.CreateParameters(), answers.Callbacks()), S_OK) << name;
    ASSERT_TRUE(answers.WaitFor(1)) << name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (held.LiveFunctions() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(held.LiveFunctions(), 0) << name;
  }
}

TEST(Lifetimes, ACallWhoseServerStopsEndsWithTheError500AndItsChannelGoesQuietly) {
  Held held;
  fixture::Answers answers;
  {
    fixture::Runtime runtime;
    ZEM::Node& server = runtime.Node("RtServe");
    ZEM::Node& client = runtime.Node("RtClient");
    HX::NodeId target;
    ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
    ZEM::Parameters like = client.CreateParameters();
    std::thread caller([&] { client.CallAndWait(target, "hold", 1, like, answers.Callbacks()); });
    while (!held.IsHeld()) std::this_thread::yield();
    EXPECT_EQ(server.Stop(), S_OK);
    caller.join();  // The link closed before any answer: the call has ended all the same.
    EXPECT_THAT(answers.Events(), ElementsAre(AllOf(StartsWith("error|ZEMSystemError|"), HasSubstr("500"))));
    EXPECT_EQ(held.Answer(like, 1), E_FAIL);  // The node has stopped: answers fail and send nothing.
  }
  held.Release();  // After the root object went: releasing does nothing.
}

// A step's exchange that the lost link ends is the request's end: its error handler hears the 500 once, whether the
// step was sent with or without waiting, and no terminate follows (the server never said the command finished).
TEST(Lifetimes, ARequestWhoseServerStopsDuringAStepEndsWithOneError500) {
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "BeginAndWait" : "Begin");
    Held held;
    fixture::Runtime runtime;
    ZEM::Node& server = runtime.Node("RtServe");
    ZEM::Node& client = runtime.Node("RtClient");
    HX::NodeId target;
    ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
    fixture::Answers answers;
    const ZEM::Callbacks callbacks = answers.Callbacks();
    ZEM::IterativeRequest request = client.CreateIterativeRequest(target, "keep", 1, callbacks.GetOnSuccess());
    ASSERT_EQ(request.OnErrorCallback(callbacks.GetOnError()), S_OK);
    std::atomic<int> terminated{0};
    ASSERT_EQ(request.OnTerminateCallback([&terminated] { return ++terminated, S_OK; }), S_OK);
    const ZEM::Parameters begin = client.CreateParameters();
    std::thread sender([&] { wait ? request.BeginAndWait(begin) : request.Begin(begin); });
    while (!held.IsHeld()) std::this_thread::yield();
    EXPECT_EQ(server.Stop(), S_OK);
    sender.join();
    ASSERT_TRUE(answers.WaitFor(1));
    client.Stop();
    runtime.root->WaitAll();  // Whatever else the client would be told has been told now.
    EXPECT_THAT(answers.Events(), ElementsAre(AllOf(StartsWith("error|ZEMSystemError|"), HasSubstr("500"))));
    EXPECT_EQ(terminated.load(), 0);
    held.Release();
  }
}

// A call either is sent and ends in one callback, or is refused and runs none; a server that stops while calls are
// being made must not give a refused call a callback as well.
TEST(Lifetimes, CallsMadeWhileTheirServerStopsAreEitherAnsweredOrRefusedNeverBoth) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ended{0};  // outlives the nodes, whose callbacks count into it
    fixture::Runtime runtime;
    ZEM::Node& server = runtime.Node("RtServe");
    ZEM::Node& client = runtime.Node("RtClient");
    HX::NodeId target;
    ASSERT_EQ(client.Select("RtServe", target, HX::Criterion::Timeout(5)), S_OK);
    const ZEM::Callbacks callbacks(ZEM::OnSuccess([&ended](const ZEM::Parameters&) { return ++ended, S_OK; }),
                                   ZEM::OnError([&ended](const ZEM::Parameters&) { return ++ended, S_OK; }));
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteInt32("i", round);
    inputs.WriteDouble("d", 0.5);
    inputs.WriteString("s", "stop");
    std::atomic<int> accepted{0};
    std::thread stopper([&] {
      while (accepted.load() < 50) std::this_thread::yield();
      server.Stop();
    });
    while (client.Call(target, "echo", 1, inputs, callbacks) == S_OK) ++accepted;
    stopper.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended.load() < accepted.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    client.Stop();
    runtime.root->WaitAll();  // Every callback that will ever run has run.
    ASSERT_EQ(ended.load(), accepted.load()) << "round " << round;
  }
}

}  // namespace
