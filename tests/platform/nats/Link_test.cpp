// One end of a network link against a carrier that keeps what the link publishes, the peer played by the test: the
// window that end gives and the credit it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/NatsLink.h"

namespace {

using namespace HX::kernel;
using namespace HX::kernel::nats;

constexpr uint64_t kWindow = 4096;
constexpr size_t kChunk = 512;  // the most data of one message
const std::string kPeer = "nats:b2:1";

struct Published {
  Header header;
  std::vector<uint8_t> body;
};

class KeepingCarrier : public Carrier {
 public:
  bool Publish(const std::string&, const uint8_t* data, size_t size) override {
    Published message;
    const size_t used = ReadHeader(data, size, message.header);
    EXPECT_NE(used, 0u);
    message.body.assign(data + used, data + size);
    published.push_back(std::move(message));
    return true;
  }
  bool Loses(uint64_t, size_t) const override { return false; }
  size_t MaxChunk() const override { return kChunk; }
  void Report(const std::string& text) override { reports.push_back(text); }

  /// The data bytes published so far.
  uint64_t DataSent() const {
    uint64_t bytes = 0;
    for (auto& message : published) bytes += message.header.kind == Kind::Data ? message.body.size() : 0;
    return bytes;
  }
  /// The credits published, in order.
  std::vector<uint64_t> Credits() const {
    std::vector<uint64_t> credits;
    for (auto& message : published) {
      if (message.header.kind != Kind::Credit) continue;
      uint64_t credit = 0;
      for (int i = 0; i < 8; ++i) credit |= uint64_t{message.body[i]} << (8 * i);
      credits.push_back(credit);
    }
    return credits;
  }
  bool SaidBye() const {
    return std::any_of(published.begin(), published.end(), [](auto& m) { return m.header.kind == Kind::Bye; });
  }

  std::vector<Published> published;
  std::vector<std::string> reports;
};

class CountingSink : public FrameSink {
 public:
  void OnFrame(Frame&&) override { ++frames; }
  void OnClosed(const std::string&) override { closed = true; }
  uint64_t Unhandled() override { return unhandled; }

  size_t frames = 0;
  bool closed = false;
  uint64_t unhandled = 0;  // past the link's bound, its credit is held back
};

// The opener's end of a link whose peer accepted it; the test sends what the peer would.
class OpenLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer's part of the link: whole frames of many sizes, coded as one stream.
    for (size_t frame = 0; stream.size() < 64 * kWindow; ++frame) {
      Frame send(FrameKind::Send);
      send.exchange = frame + 1;
      send.payload = HX::Binary(std::string(frame % 97, 'p'));
      ASSERT_TRUE(wire::Append(stream, static_cast<uint8_t>(FrameKind::Send), send));
      frameEnds.push_back(stream.size());
    }
    Open();
  }

  /// A new link, open, with a new carrier and sink; the peer starts its stream again.
  void Open() {
    carrier = std::make_shared<KeepingCarrier>();
    sink = std::make_shared<CountingSink>();
    NatsSettings settings;
    settings.window = kWindow;
    settings.maxUnhandled = 1 << 20;
    link = std::make_shared<Link>(carrier, settings, true, "a1", 1, "halvex.in.b2", kPeer);
    link->SetSink(sink);
    link->SetHello({0, 0, 0, 0});
    link->SendHello();
    peerSeq = 0;
    streamSent = 0;
    FromPeer(Kind::Ack, {1});
  }

  void FromPeer(Kind kind, const std::vector<uint8_t>& body) {
    link->Receive({kind, kByServer, "a1", 1, ++peerSeq}, body.data(), body.size());
  }
  /// The peer's next `n` bytes of its stream, in one message.
  void DataFromPeer(size_t n) {
    ASSERT_LE(streamSent + n, stream.size());
    FromPeer(Kind::Data, std::vector<uint8_t>(stream.begin() + streamSent, stream.begin() + streamSent + n));
    streamSent += n;
  }
  void CreditFromPeer(uint64_t bytes) {
    std::vector<uint8_t> body;
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<uint8_t>(bytes >> (8 * i)));
    FromPeer(Kind::Credit, body);
  }
  /// The frames whole in the first `bytes` of the peer's stream.
  size_t FramesIn(size_t bytes) const {
    return static_cast<size_t>(std::upper_bound(frameEnds.begin(), frameEnds.end(), bytes) - frameEnds.begin());
  }
  bool SendFrame() {
    Frame send(FrameKind::Send);
    send.payload = HX::Binary(std::string(300, 's'));
    return link->Send(std::move(send));
  }

  std::shared_ptr<KeepingCarrier> carrier;
  std::shared_ptr<CountingSink> sink;
  std::shared_ptr<Link> link;
  uint64_t peerSeq = 0;
  std::vector<uint8_t> stream;
  std::vector<size_t> frameEnds;
  size_t streamSent = 0;
};

// A peer that keeps to the credit it was given is never stopped, whatever it has on its way across a credit: it
// sends what its window allows at once, in messages of many sizes, and hears of each credit only later, while the
// node falls behind now and then and its credit is held back, then given all at once.
TEST_F(OpenLink, APeerWithinItsCreditIsReadWhateverItHasOnItsWay) {
  uint64_t heard = 0;  // the credit the peer heard of
  size_t size = 1;
  for (size_t step = 0; streamSent + kChunk < 32 * kWindow; ++step) {
    const bool behind = step / 24 % 2 == 1;
    sink->unhandled = behind ? 2 << 20 : 0;
    if (!behind) link->ReadAgain();
    // The peer hears of each credit one credit late; with its window shut, it waits for the last one.
    const auto credits = carrier->Credits();
    if (credits.size() >= 2) heard = std::max(heard, credits[credits.size() - 2]);
    if (heard + kWindow == streamSent && !credits.empty()) heard = credits.back();
    const uint64_t room = heard + kWindow - streamSent;
    if (room == 0) {
      link->Tick(Clock::now(), std::chrono::hours(1), std::chrono::hours(1));  // what is left read is credited too
      continue;
    }
    DataFromPeer(std::min<uint64_t>(size, room));
    size = size % kChunk + 37;
    ASSERT_FALSE(sink->closed) << "after " << streamSent << " bytes";
  }
  EXPECT_TRUE(carrier->reports.empty());
  EXPECT_EQ(sink->frames, FramesIn(streamSent));
}

// With its credit held back (the sink has too much to handle), the link gives the peer no more than its window, and
// a message's worth beyond it: a peer that sends more breaks the rules, and its link closes with one error, nothing
// of what went past being read.
TEST_F(OpenLink, DataPastTheWindowGivenClosesTheLinkWithOneError) {
  struct Case {
    const char* name;
    std::vector<size_t> messages;  // the sizes of the peer's data messages
    bool closes;
  };
  const Case cases[] = {
      {"the window in quarters", {kWindow / 4, kWindow / 4, kWindow / 4, kWindow / 4}, false},
      {"the window and a message", {kWindow, kChunk}, false},
      {"a byte past the message", {kWindow, kChunk + 1}, true},
      {"all past in one message", {kWindow + kChunk + 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    sink->unhandled = 2 << 20;
    size_t readable = 0;
    for (size_t size : c.messages) {
      if (streamSent + size <= kWindow + kChunk) readable = streamSent + size;
      DataFromPeer(size);
    }
    EXPECT_TRUE(carrier->Credits().empty());
    EXPECT_EQ(sink->closed, c.closes);
    EXPECT_EQ(sink->frames, FramesIn(readable));
    EXPECT_EQ(carrier->SaidBye(), c.closes);
    ASSERT_EQ(carrier->reports.size(), c.closes ? 1u : 0u);
    if (c.closes) {
      EXPECT_EQ(carrier->reports[0],
                "The link to <" + kPeer + "> through the NATS server got more data than its window: it is closed");
      DataFromPeer(kChunk);  // the peer goes on: nothing more is told, or read
      EXPECT_EQ(carrier->reports.size(), 1u);
      EXPECT_EQ(sink->frames, FramesIn(readable));
    }
  }
}

// Credit for what was sent opens the window again; credit for more than was sent breaks the rules, and the link
// closes with one error instead of counting the peer's reading past what it could have read.
TEST_F(OpenLink, CreditForMoreThanWasSentClosesTheLinkWithOneError) {
  struct Case {
    const char* name;
    uint64_t beyond;  // the credit's excess over what was sent
    bool closes;
  };
  const Case cases[] = {
      {"all that was sent", 0, false},
      {"a byte more", 1, true},
      {"so much more that the count wraps", ~uint64_t{0} - kWindow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    while (carrier->DataSent() < kWindow) ASSERT_TRUE(SendFrame());
    ASSERT_TRUE(SendFrame());  // queued: the window is full
    const uint64_t sent = carrier->DataSent();
    ASSERT_EQ(sent, kWindow);
    CreditFromPeer(sent + c.beyond);
    EXPECT_EQ(sink->closed, c.closes);
    ASSERT_EQ(carrier->reports.size(), c.closes ? 1u : 0u);
    if (c.closes) {
      EXPECT_EQ(carrier->reports[0],
                "The link to <" + kPeer + "> through the NATS server got credit for more than it sent: it is closed");
      EXPECT_FALSE(SendFrame());
      EXPECT_EQ(carrier->DataSent(), sent);  // the window stays where the last sound credit left it
      EXPECT_TRUE(carrier->SaidBye());
    } else {
      EXPECT_GT(carrier->DataSent(), sent);  // what was queued left
      EXPECT_TRUE(SendFrame());
    }
  }
}

}  // namespace
