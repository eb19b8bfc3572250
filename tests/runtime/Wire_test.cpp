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

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The binary form, written independently of the library: little-endian numbers, strings with a u32 length.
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
  Bytes& Header(const std::string& type = "Parameters") { return U32(0x5A450001).Str(type).U32(82516); }
  Bytes& Key(const std::string& key, uint8_t tag) { return Str(key).U8(tag); }
  Bytes& Nested(const std::string& key, const Bytes& set) {
    Key(key, 24).U64(set.bytes_.size());
    return Raw(set.bytes_.data(), set.bytes_.size());
  }
  HX::Binary Binary() const { return HX::Binary(bytes_.data(), bytes_.size()); }
  std::string Hex() const { return HexOf(bytes_.data(), bytes_.size()); }
  static std::string HexOf(const uint8_t* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) (hex += digits[data[i] >> 4]) += digits[data[i] & 15];
    return hex;
  }

 private:
  Bytes& Raw(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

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

// Receives every binary with its channel; the test answers through the channel.
class Peer : public HX::CallbackNode {
 public:
  Peer() : HX::CallbackNode("RawPeer") {}
  long OnStarted() override {
    started.Signal();
    return S_OK;
  }
  HX::Semaphore started;
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override {
    std::lock_guard lock(mutex_);
    received_.push_back({binary, channel});
    changed_.notify_all();
    return S_OK;
  }
  struct Received {
    HX::Binary binary;
    HX::Channel channel;
  };
  // The first binary that holds `part` (bytes), within the deadline; none gives an empty binary.
  Received WaitFor(const std::string& part) {
    std::unique_lock lock(mutex_);
    Received found;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (auto& r : received_) {
        if (r.binary.ToString().find(part) != std::string::npos) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

struct Wire : ::testing::Test {
  // Declared first, so they outlive the nodes: calls still open when a test ends are ended at tear-down.
  fixture::Answers answers;
  fixture::Answers next;
  fixture::Runtime runtime;
  ZEM::Node& client = runtime.Node("RtClient");
  HX::NodesLauncher launcher{runtime.context};
  Peer* peer = nullptr;
  HX::NodeId target;
  void SetUp() override {
    auto owned = std::make_unique<Peer>();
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
  Peer::Received call = peer->WaitFor("echo");
  ASSERT_FALSE(call.binary.IsEmpty());
  Bytes nested;
  nested.Header().Key("a", 5).I32(5);
  Bytes expected;
  expected.Header().Key("msgType", 2).U8(9).Key("name", 11).Str("echo").Key("protocol", 2).U8(2);
  expected.Key("version", 5).I32(3).Key("guid", 8).U64(1).Key("flag", 2).U8(1).Key("dbgMode", 0).U8(1);
  expected.Nested("callArgs", nested);
  EXPECT_EQ(Bytes::HexOf(call.binary.GetData(), call.binary.GetSize()), expected.Hex());
}

TEST_F(Wire, EmptyInputsCarryNoArgumentsAndJSONInputsCarryTheJSONKind) {
  ASSERT_EQ(client.Call(target, "plain", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  Peer::Received plain = peer->WaitFor("plain");
  Bytes expected;
  expected.Header().Key("msgType", 2).U8(9).Key("name", 11).Str("plain").Key("protocol", 2).U8(2);
  expected.Key("version", 5).I32(1).Key("guid", 8).U64(1);
  EXPECT_EQ(Bytes::HexOf(plain.binary.GetData(), plain.binary.GetSize()), expected.Hex());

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
  Peer::Received call = peer->WaitFor("echo");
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
  Peer::Received call = peer->WaitFor("echo");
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
    Peer::Received call = peer->WaitFor("echo");
    call.channel.AnswerBinary(AnswerMessage(1, "error", ErrorSet("bad size")).Binary());
    peer->Forget();
  });
  EXPECT_EQ(client.CallAndWait(target, "echo", 1, client.CreateParameters(), answers.Callbacks(true, false)), S_OK);
  answerer.join();
  EXPECT_THAT(answers.Events(), IsEmpty());
  EXPECT_TRUE(runtime.published.WaitFor("echo version 1 returned an error: bad size"));
}

}  // namespace
