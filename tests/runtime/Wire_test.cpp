// A bare kernel node plays the server: it sees the exact bytes that a call sends, and answers what a test scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "HX/Node.h"
#include "HX/NodeId.h"
#include "HX/NodesLauncher.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "tests/runtime/RuntimeFixture.h"
#include "tests/support/RawNode.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using test_support::Bytes;
using Received = test_support::RawNode::Received;

// The answer message of a call: the fixed order of an answer, then the answer key and its set.
Bytes AnswerMessage(uint64_t guid, const std::string& key, const Bytes& set) {
  Bytes b;
  b.Header().Key("command", 11).Str("echo").Key("guid", 8).U64(guid).Key("msgType", 2).U8(1);
  b.Key("protocol", 2).U8(2).Key("version", 5).I32(1).Nested(key, set);
  return b;
}

Bytes ErrorSet(const std::string& text) {
  Bytes set;
  set.Header().Key("error", 11).Str(text);
  return set;
}

struct Wire : ::testing::Test {
  // Declared first, so they outlive the nodes: calls still open when a test ends are ended at tear-down.
  fixture::Answers answers;
  fixture::Answers next;
  fixture::Runtime runtime;
  ZEM::Node& client = runtime.Node("RtClient");
  HX::NodesLauncher launcher{runtime.context};
  test_support::RawNode* peer = nullptr;
  HX::NodeId target;
  void SetUp() override {
    auto owned = std::make_unique<test_support::RawNode>("RawPeer");
    peer = owned.get();
    ASSERT_EQ(launcher.Launch(std::move(owned)), S_OK);
    ASSERT_TRUE(peer->started.TimedWait(5000));
    ASSERT_EQ(client.Select("RawPeer", target, HX::Criterion::Timeout(5)), S_OK);
  }
};

TEST_F(Wire, ACallCarriesItsPropertiesInTheFixedOrder) {
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteInt32("a", 5);
  ASSERT_EQ(client.Call(target, "echo", 3, inputs, answers.Callbacks(/*withProgress=*/false), true), S_OK);
  Received call = peer->WaitFor("echo");
  ASSERT_FALSE(call.binary.IsEmpty());
  Bytes nested;
  nested.Header().Key("a", 5).I32(5);
  Bytes expected;
  expected.Header().Key("msgType", 2).U8(9).Key("name", 11).Str("echo").Key("protocol", 2).U8(2);
  expected.Key("version", 5).I32(3).Key("guid", 8).U64(1).Key("flag", 2).U8(1).Key("dbgMode", 0).U8(1);
  expected.Nested("callArgs", nested);
  EXPECT_EQ(Bytes::HexOf(call.binary), expected.Hex());
}

TEST_F(Wire, EmptyInputsCarryNoArgumentsAndJSONInputsCarryTheJSONKind) {
  ASSERT_EQ(client.Call(target, "plain", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  Received plain = peer->WaitFor("plain");
  Bytes expected;
  expected.Header().Key("msgType", 2).U8(9).Key("name", 11).Str("plain").Key("protocol", 2).U8(2);
  expected.Key("version", 5).I32(1).Key("guid", 8).U64(1);
  EXPECT_EQ(Bytes::HexOf(plain.binary), expected.Hex());

  JSON::JOStream json;
  json.Add("x", 1);
  ASSERT_EQ(client.Call(target, "jsonish", 1, json, answers.Callbacks()), S_OK);
  const std::string bytes = peer->WaitFor("jsonish").binary.ToString();
  const size_t at = bytes.find("callArgs");
  ASSERT_NE(at, std::string::npos);
  uint32_t kind = 0;
  std::memcpy(&kind, bytes.data() + at + 8 + 1 + 8, 4);
  EXPECT_EQ(kind, 0x5A450002u);
  EXPECT_EQ(bytes.substr(at + 8 + 1 + 8 + 4), json.ToString());
}

TEST_F(Wire, NothingReachesTheCallerAfterItsFinalAnswer) {
  ASSERT_EQ(client.Call(target, "echo", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  Received call = peer->WaitFor("echo");
  Bytes empty;
  empty.Header();
  call.channel.AnswerBinary(AnswerMessage(1, "Params", empty).Binary());
  call.channel.AnswerBinary(AnswerMessage(1, "Params", empty).Binary());
  call.channel.AnswerBinary(AnswerMessage(1, "error", ErrorSet("late")).Binary());
  call.channel = HX::Channel();  // Ends the exchange.
  peer->Forget();
  ASSERT_TRUE(answers.WaitFor(1));
  // A later call's answer proves that the earlier ones were all handled.
  ASSERT_EQ(client.Call(target, "echo", 1, client.CreateParameters(), next.Callbacks()), S_OK);
  peer->WaitFor("echo").channel.AnswerBinary(AnswerMessage(2, "Params", empty).Binary());
  peer->Forget();
  ASSERT_TRUE(next.WaitFor(1));
  EXPECT_THAT(answers.Events(), ElementsAre(StartsWith("success|")));
}

TEST_F(Wire, AMalformedAnswerReachesNoCallbackAndTheLostLinkGivesTheError500) {
  ASSERT_EQ(client.Call(target, "echo", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  Received call = peer->WaitFor("echo");
  Bytes broken;
  broken.Header().Key("n", 5);  // cut inside its value
  Bytes progress;
  progress.Header();
  call.channel.AnswerBinary(AnswerMessage(1, "Params", broken).Binary());
  call.channel.AnswerBinary(AnswerMessage(1, "progress", progress).Binary());
  call.channel = HX::Channel();
  peer->Forget();
  ASSERT_TRUE(answers.WaitFor(2));
  EXPECT_THAT(answers.Events(),
              ElementsAre(StartsWith("progress|"),
                          AllOf(StartsWith("error|ZEMSystemError|"), HasSubstr("500"),
                                HasSubstr("The connection with the server node has been closed before any success "
                                          "or error answer"))));
}

TEST_F(Wire, AnErrorWithoutErrorHandlerIsLoggedAndCallAndWaitStillReturns) {
  std::thread answerer([&] {
    Received call = peer->WaitFor("echo");
    call.channel.AnswerBinary(AnswerMessage(1, "error", ErrorSet("bad size")).Binary());
    peer->Forget();
  });
  EXPECT_EQ(client.CallAndWait(target, "echo", 1, client.CreateParameters(), answers.Callbacks(true, false)), S_OK);
  answerer.join();
  EXPECT_THAT(answers.Events(), IsEmpty());
  EXPECT_TRUE(runtime.published.WaitFor("echo version 1 returned an error: bad size"));
}

}  // namespace
