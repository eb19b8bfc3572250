// An info target and the answers that it gives its requester.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "HX/Halvex.h"
#include "HX/JSON.h"
#include "record/RecordHooks.h"
#include "record/RecordSession.h"
#include "tests/record/RecordFixture.h"

using record_test::Recording;

namespace {

using ::testing::ElementsAre;

/// What a requester node received: the "key" of every answer, in order.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> keys;
  std::optional<HX::Channel> channel;  // the channel on which the peer keeps answering

  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return keys.size() >= count; });
  }
};

class Peer : public HX::CallbackNode {
 public:
  Peer(const std::string& pool, std::shared_ptr<Received> received)
      : HX::CallbackNode(pool), received_(std::move(received)) {}
  long OnBinary(const HX::Binary&, HX::Channel& channel) override {
    std::lock_guard lock(received_->mutex);
    received_->channel = channel;
    received_->changed.notify_all();
    return S_OK;
  }

 private:
  std::shared_ptr<Received> received_;
};

class Keys : public HX::Results {
 public:
  Keys(HX::Node& node, ZEM::Node& decoder, std::shared_ptr<Received> received)
      : HX::Results(node), decoder_(decoder), received_(std::move(received)) {}
  long OnBinary(const HX::Binary& binary, HX::Channel&) override {
    ZEM::Parameters answer = decoder_.CreateParameters();
    answer.FromBinary(binary);
    std::string key;
    answer.ReadString("key", key);
    std::lock_guard lock(received_->mutex);
    received_->keys.push_back(key);
    received_->changed.notify_all();
    return S_OK;
  }

 private:
  ZEM::Node& decoder_;
  std::shared_ptr<Received> received_;
};

// A node's own pairs are always answered, a repeated one too; a pair relayed from farther nodes only when it was
// new to the info file, so that nodes that reach each other again do not pass one notice round for ever.
TEST_F(Recording, AnInfoTargetRelaysAForwardedPairOnlyWhenItIsNew) {
  const std::string pool = "RcPeer" + std::to_string(::getpid());
  auto received = std::make_shared<Received>();
  HX::NodesLauncher launcher(runtime->context);
  auto peer = std::make_unique<Peer>(pool, received);
  auto asker = std::make_unique<HX::CallbackNode>(pool + "Asker");
  HX::Node& requester = *asker;
  ASSERT_EQ(launcher.Launch(std::move(peer)), S_OK);
  ASSERT_EQ(launcher.Launch(std::move(asker)), S_OK);
  HX::NodePool nodes;
  ASSERT_EQ(requester.Connect(pool, nodes), S_OK);
  HX::NodeId id;
  ASSERT_EQ(nodes.Select(id, HX::Criterion::Timeout(5)), S_OK);
  {
    HX::Multiplexer multiplexer(std::make_unique<Keys>(requester, *client, received));
    ASSERT_EQ(multiplexer.SendBinary(id, HX::Binary(std::string_view("recordStart"))), S_OK);
  }
  {
    std::unique_lock lock(received->mutex);
    ASSERT_TRUE(
        received->changed.wait_for(lock, std::chrono::seconds(5), [&] { return received->channel.has_value(); }));
  }
  const std::string info = base + "/Rc.zemrecord.info.json";
  ASSERT_TRUE(HX::writeFile(info, "{}"));
  std::optional<ZEM::RecordInfoTarget> target;
  {
    std::lock_guard lock(received->mutex);
    target.emplace(info, &ZEM::RecordStateOf(*client), *received->channel);
    received->channel.reset();
  }
  {
    std::lock_guard process(ZEM::ProcessRecordMutex());
    target->AddAnswer("warning", "own", false);
    target->AddAnswer("warning", "own", false);
    target->AddAnswer("infoPath", "farther", true);
    target->AddAnswer("infoPath", "farther", true);
    target->AddAnswer("recordPath", "last", false);  // answered after any other, on the same channel
  }
  ASSERT_TRUE(received->WaitFor(4));
  {
    std::lock_guard lock(received->mutex);
    EXPECT_THAT(received->keys, ElementsAre("warning", "warning", "infoPath", "recordPath"));
  }
  JSON::JIStream file;
  ASSERT_TRUE(file.ParseFile(info));
  EXPECT_THAT(file.ReadStrings("warnings"), ElementsAre("own"));
  EXPECT_THAT(file.ReadStrings("infoPaths"), ElementsAre("farther"));
  target.reset();
}

}  // namespace
