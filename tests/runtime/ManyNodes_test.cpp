#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/NodeSettings.h"
#include "HX/Result.h"
#include "tests/runtime/RuntimeFixture.h"
#include "tests/support/Descriptors.h"

namespace {

using test_support::OpenDescriptors;

// Counts the calls that ended, and whether each ended in a success that holds its own number.
class Tally {
 public:
  void Success(int32_t expected, int32_t got) {
    std::lock_guard lock(mutex_);
    ++ended_;
    if (got == expected) ++right_;
    changed_.notify_all();
  }
  void Error() {
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }
  bool WaitFor(int count, std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return ended_ >= count; });
  }
  int Right() {
    std::lock_guard lock(mutex_);
    return right_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;  // guarded by mutex_
  int right_ = 0;  // guarded by mutex_
};

TEST(ManyNodes, FiveHundredNodesInOneProcessEachAnswerAndStopWithinBoundedDescriptors) {
  constexpr int kNodes = 500;
  {
    // The process's link to the machine's other processes is made once, by the first node, and stays.
    fixture::Runtime warm;
    warm.Node("RtClient").Stop();
    warm.root->WaitAll();
  }
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  {
    fixture::Runtime runtime;
    ZEM::Pool& pool = runtime.root->GetPool("RtServe");
    std::vector<ZEM::Node*> servers;
    for (int i = 0; i < kNodes; ++i) {
      servers.push_back(pool.CreateNode(HX::NodeSettings(HX::StringView("n" + std::to_string(i)))));
      ASSERT_NE(servers.back(), nullptr) << i;
    }
    ZEM::Node& client = runtime.Node("RtClient");
    // Every node is a thread and a mailbox, not a descriptor: a process may hold many more nodes than files.
    const int held = OpenDescriptors();
    EXPECT_LT(held - before, 64) << "descriptors held by " << kNodes << " nodes";

    Tally tally;
    std::vector<HX::NodeId> targets(kNodes);
    for (int i = 0; i < kNodes; ++i) {
      client.Select("RtServe", targets[i], HX::Criterion::Identifier(HX::StringView("n" + std::to_string(i))));
      ZEM::Parameters inputs = client.CreateParameters();
      inputs.WriteInt32("i", i);
      inputs.WriteDouble("d", 0.5);
      inputs.WriteString("s", "hold");
      ZEM::OnSuccess success = [&tally, i](const ZEM::Parameters& answer) {
        int32_t got = -1;
        answer.ReadInt32("i", got);
        tally.Success(i, got);
        return S_OK;
      };
      ZEM::OnError error = [&tally](const ZEM::Parameters&) {
        tally.Error();
        return S_OK;
      };
      ASSERT_EQ(client.Call(targets[i], "echo", 1, inputs, ZEM::Callbacks(success, error)), S_OK) << i;
    }
    ASSERT_TRUE(tally.WaitFor(kNodes, std::chrono::seconds(90)));
    EXPECT_EQ(tally.Right(), kNodes);
    targets.clear();
    for (ZEM::Node* server : servers) EXPECT_EQ(server->Stop(), S_OK);
    client.Stop();
    EXPECT_EQ(runtime.root->WaitAll(), S_OK);
  }
  // Stopped and gone: what the nodes held is given back.
  EXPECT_LE(OpenDescriptors(), before);
}

}  // namespace
