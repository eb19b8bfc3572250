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
#include "tests/support/RawNode.h"

namespace {

using ::testing::HasSubstr;

using test_support::Bytes;

// A call message as a caller writes it: kind 9, then the fixed order of a call.
Bytes Call(const std::string& name, uint64_t guid, uint8_t protocol = 2, uint8_t kind = 9) {
  Bytes b;
  b.Header().Key("msgType", 2).U8(kind).Key("name", 11).Str(name).Key("protocol", 2).U8(protocol);
  b.Key("version", 5).I32(1).Key("guid", 8).U64(guid);
  return b;
}

struct Serving : ::testing::Test {
  fixture::Runtime runtime;
  ZEM::Node& server = runtime.Node("RtServe");
  HX::NodesLauncher launcher{runtime.context};
  test_support::RawNode* client = nullptr;
  HX::NodeId target;
  void SetUp() override {
    auto owned = std::make_unique<test_support::RawNode>("RawClient");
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
  ASSERT_TRUE(client->Saw("has been called but no answer"));
  EXPECT_EQ(client->Count(), 1u);  // ...and the first got no answer.
}

TEST_F(Serving, BrokenMessagesHarmNoOtherCall) {
  Send(Call("silent", 1).Binary(3));        // cut inside the guid
  Send(Call("silent", 2, 2, 6).Binary());   // an unused kind
  Send(Call("silent", 3, 2, 11).Binary());  // an unknown kind
  Bytes unreadable = Call("echo", 4);
  unreadable.Key("callArgs", 24).U64(8).U32(0x5A450001).U32(7);  // a nested set cut inside its type name
  Send(unreadable.Binary());
  ASSERT_TRUE(client->Saw("echo_v1 has received an erroneous parameters"));
  Send(Call("silent", 5).Binary());
  ASSERT_TRUE(client->Saw("(guid: 5) has been called but no answer"));
  EXPECT_EQ(client->Count(), 2u);
}

// A call is read as its set reads it, however many entries it holds: a name given twice counts with its last value.
TEST_F(Serving, ACallReadsItsLastValueOfANameGivenTwiceWithAnyNumberOfEntries) {
  const struct Case {
    const char* name;
    int extra;  // entries of other names, between the two values
  } cases[] = {{"a call's own entries", 0}, {"many more entries than a call has", 24}};
  uint64_t guid = 100;
  for (const Case& c : cases) {
    Bytes call = Call("silent", 1);
    for (int i = 0; i < c.extra; ++i) call.Key("x" + std::to_string(i), 2).U8(0);
    call.Key("guid", 8).U64(++guid);
    ASSERT_EQ(Send(call.Binary()), S_OK) << c.name;
    EXPECT_TRUE(client->Saw("silent_v1 (guid: " + std::to_string(guid) + ") has been called but no answer")) << c.name;
  }
  EXPECT_EQ(client->Count(), 2u);
}

// The arguments too: a call given two sets of them runs on its last one, wherever the entries lie.
TEST_F(Serving, ACallRunsOnItsLastArgumentsGivenTwiceWithAnyNumberOfEntries) {
  auto arguments = [](const std::string& text) {
    Bytes set;
    set.Header().Key("d", 10).Raw("\0\0\0\0\0\0\xf0\x3f", 8).Key("i", 5).I32(3).Key("s", 11).Str(text);
    return set;
  };
  uint64_t guid = 200;
  for (int extra : {0, 24}) {
    const std::string first = "first " + std::to_string(extra), last = "last " + std::to_string(extra);
    Bytes call = Call("echo", ++guid);
    call.Nested("callArgs", arguments(first));
    for (int i = 0; i < extra; ++i) call.Key("x" + std::to_string(i), 2).U8(0);
    call.Nested("callArgs", arguments(last));
    ASSERT_EQ(Send(call.Binary()), S_OK) << extra;
    const HX::Binary answer = client->WaitFor(last).binary;
    ASSERT_FALSE(answer.IsEmpty()) << extra;
    EXPECT_EQ(answer.ToString().find(first), std::string::npos) << extra;
  }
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
  ASSERT_TRUE(client->Saw("Unable to instantiate function <hold_v1 (guid: 7)> from pool RtServe"));
  EXPECT_EQ(answerHeld(server.CreateParameters(), 1), S_OK);  // The first call still has its channel.
  ASSERT_TRUE(client->Saw("Params"));
  reinterpret_cast<void (*)()>(plugin->GetSymbolPtr("rtReleaseHeld"))();
}

}  // namespace
