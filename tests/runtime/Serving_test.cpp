// A bare kernel node plays the client and sends what no well-behaved caller would: the serving node answers what
// it must, refuses the rest, and goes on serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/Criterion.h"
#include "HX/Library.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "HX/NodePool.h"
#include "HX/NodesLauncher.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

using ::testing::HasSubstr;

class Bytes {
 public:
  Bytes& U8(uint8_t v) { return Raw(&v, 1); }
  Bytes& U32(uint32_t v) { return Raw(&v, 4); }
  Bytes& I32(int32_t v) { return Raw(&v, 4); }
  Bytes& U64(uint64_t v) { return Raw(&v, 8); }
  Bytes& Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    return Raw(s.data(), s.size());
  }
  Bytes& Header() { return U32(0x5A450001).Str("Parameters").U32(82516); }
  Bytes& Key(const std::string& key, uint8_t tag) { return Str(key).U8(tag); }
  Bytes& Raw(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  HX::Binary Binary(size_t cut = 0) const { return HX::Binary(bytes_.data(), bytes_.size() - cut); }

 private:
  std::vector<uint8_t> bytes_;
};

// A call message as a caller writes it: kind 9, then the fixed order of a call.
Bytes Call(const std::string& name, uint64_t guid, uint8_t protocol = 2, uint8_t kind = 9) {
  Bytes b;
  b.Header().Key("msgType", 2).U8(kind).Key("name", 11).Str(name).Key("protocol", 2).U8(protocol);
  b.Key("version", 5).I32(1).Key("guid", 8).U64(guid);
  return b;
}

// Sends raw binaries to pool RtServe and keeps every answer that comes back.
class RawClient : public HX::CallbackNode {
 public:
  RawClient() : HX::CallbackNode("RawClient") {}
  long OnStarted() override {
    started.Signal();
    return S_OK;
  }
  long OnBinary(const HX::Binary& binary, HX::Channel&) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(binary.ToString());
    changed_.notify_all();
    return S_OK;
  }
  /// True once an answer holding `part` arrived.
  bool WaitFor(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      return std::any_of(answers_.begin(), answers_.end(),
                         [&](const auto& a) { return a.find(part) != std::string::npos; });
    });
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  HX::Semaphore started;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

struct Serving : ::testing::Test {
  fixture::Runtime runtime;
  ZEM::Node& server = runtime.Node("RtServe");
  HX::NodesLauncher launcher{runtime.context};
  RawClient* client = nullptr;
  HX::NodeId target;
  void SetUp() override {
    auto owned = std::make_unique<RawClient>();
    client = owned.get();
    ASSERT_EQ(launcher.Launch(std::move(owned)), S_OK);
    ASSERT_TRUE(client->started.TimedWait(5000));
    HX::NodePool pool;
    ASSERT_EQ(client->Connect("RtServe", pool), S_OK);
    ASSERT_EQ(pool.Select(target, HX::Criterion::Timeout(5)), S_OK);
  }
  long Send(const HX::Binary& binary) { return client->SendBinary(target, binary); }
};

TEST_F(Serving, AnotherProtocolIsLoggedAndNotAnswered) {
  EXPECT_EQ(Send(Call("silent", 1, 3).Binary()), S_OK);
  EXPECT_TRUE(
      runtime.published.WaitFor("Unsupported version of received message.\nSupported version 2\nReceived version 3"));
  ASSERT_EQ(Send(Call("silent", 2).Binary()), S_OK);  // A later call is still served...
  ASSERT_TRUE(client->WaitFor("has been called but no answer"));
  EXPECT_EQ(client->Count(), 1u);  // ...and the first got no answer.
}

TEST_F(Serving, BrokenMessagesHarmNoOtherCall) {
  Send(Call("silent", 1).Binary(3));        // cut inside the guid
  Send(Call("silent", 2, 2, 6).Binary());   // an unused kind
  Send(Call("silent", 3, 2, 11).Binary());  // an unknown kind
  Bytes unreadable = Call("echo", 4);
  unreadable.Key("callArgs", 24).U64(8).U32(0x5A450001).U32(7);  // a nested set cut inside its type name
  Send(unreadable.Binary());
  ASSERT_TRUE(client->WaitFor("echo_v1 has received an erroneous parameters"));
  Send(Call("silent", 5).Binary());
  ASSERT_TRUE(client->WaitFor("(guid: 5) has been called but no answer"));
  EXPECT_EQ(client->Count(), 2u);
}

TEST_F(Serving, ASecondCallUnderARunningCallsKeyIsRefusedAndTheFirstGoesOn) {
  setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
  auto plugin = HX::Library::CreateLibrary("RtPlugin");
  auto isHeld = reinterpret_cast<bool (*)()>(plugin->GetSymbolPtr("rtIsHeld"));
  auto answerHeld = reinterpret_cast<long (*)(const ZEM::Parameters&, int32_t)>(plugin->GetSymbolPtr("rtAnswerHeld"));
  ASSERT_EQ(Send(Call("hold", 7).Binary()), S_OK);
  while (!isHeld()) std::this_thread::yield();
  ASSERT_EQ(Send(Call("hold", 7).Binary()), S_OK);
  ASSERT_TRUE(client->WaitFor("Unable to instantiate function <hold_v1 (guid: 7)> from pool RtServe"));
  EXPECT_EQ(answerHeld(server.CreateParameters(), 1), S_OK);  // The first call still has its channel.
  ASSERT_TRUE(client->WaitFor("Params"));
  reinterpret_cast<void (*)()>(plugin->GetSymbolPtr("rtReleaseHeld"))();
}

}  // namespace
