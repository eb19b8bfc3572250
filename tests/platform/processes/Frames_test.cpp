// The frame coding of the transports that cross the process: whole frames come out however the bytes are cut, and a
// broken or oversized frame stops the reader before any large allocation. And their streams' receiving end.
#include <gtest/gtest.h>

#include "platform/kernel/SinkEnd.h"
#include "platform/kernel/Wire.h"

namespace {

using HX::kernel::Frame;
using HX::kernel::FrameKind;
namespace wire = HX::kernel::wire;

void Feed(wire::Reader& reader, const uint8_t* data, size_t size) { reader.Put(data, size); }

TEST(Frames, SurviveAnyCutOfTheByteStream) {
  Frame first(FrameKind::Send);
  first.selection = 7;
  first.exchange = uint64_t{1} << 40;
  first.flag = true;
  first.text = "event.name";
  first.payload = HX::Binary(std::string_view("payload bytes"));
  Frame second(FrameKind::End);
  Frame large(FrameKind::Answer);  // its payload is read apart, into a buffer of its own
  large.text = "large";
  std::string pattern(3 * wire::kPayloadApart + 5, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7);
  large.payload = HX::Binary(std::string_view(pattern));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(wire::Append(bytes, static_cast<uint8_t>(first.kind), first));
  ASSERT_TRUE(wire::Append(bytes, static_cast<uint8_t>(second.kind), second));
  ASSERT_TRUE(wire::Append(bytes, static_cast<uint8_t>(large.kind), large));
  ASSERT_TRUE(wire::Append(bytes, static_cast<uint8_t>(second.kind), second));
  for (size_t cut : {size_t{1}, size_t{3}, size_t{17}, wire::kPayloadApart + 7, bytes.size()}) {
    wire::Reader reader;
    std::vector<std::pair<uint8_t, Frame>> got;
    for (size_t at = 0; at < bytes.size(); at += cut) {
      Feed(reader, bytes.data() + at, std::min(cut, bytes.size() - at));
      uint8_t kind;
      Frame frame(FrameKind::Open);
      int rc;
      while ((rc = reader.Next(kind, frame)) == 1) got.emplace_back(kind, frame);
      ASSERT_EQ(rc, 0) << reader.Error();
    }
    ASSERT_EQ(got.size(), 4u) << "cut " << cut;
    EXPECT_EQ(got[0].first, static_cast<uint8_t>(FrameKind::Send));
    EXPECT_EQ(got[0].second.selection, 7u);
    EXPECT_EQ(got[0].second.exchange, uint64_t{1} << 40);
    EXPECT_TRUE(got[0].second.flag);
    EXPECT_EQ(got[0].second.text, "event.name");
    EXPECT_EQ(got[0].second.payload.ToString(), "payload bytes");
    EXPECT_EQ(got[1].first, static_cast<uint8_t>(FrameKind::End));
    EXPECT_TRUE(got[1].second.payload.IsEmpty());
    EXPECT_EQ(got[2].second.text, "large");
    EXPECT_EQ(got[2].second.payload, large.payload) << "cut " << cut;
    EXPECT_EQ(got[3].first, static_cast<uint8_t>(FrameKind::End));
  }
}

// The small frames of one read are copied out together: each payload keeps its own bytes, in runs of every length
// and however the bytes were cut, once the reader went on to the next ones.
TEST(Frames, SmallFramesReadTogetherKeepTheirOwnPayloads) {
  std::vector<uint8_t> bytes;
  std::vector<std::string> payloads;
  for (int i = 0; i < 300; ++i) {
    Frame frame(i % 7 == 0 ? FrameKind::End : FrameKind::Answer);
    frame.exchange = static_cast<uint64_t>(i);
    payloads.push_back(frame.kind == FrameKind::End ? "" : std::string(i % 90, char('a' + i % 26)) + std::to_string(i));
    frame.payload = HX::Binary(std::string_view(payloads.back()));
    ASSERT_TRUE(wire::Append(bytes, static_cast<uint8_t>(frame.kind), frame));
  }
  for (size_t cut : {size_t{5}, size_t{100}, wire::kRunBytes - 1, bytes.size()}) {
    wire::Reader reader;
    std::vector<Frame> got;
    for (size_t at = 0; at < bytes.size(); at += cut) {
      Feed(reader, bytes.data() + at, std::min(cut, bytes.size() - at));
      uint8_t kind;
      Frame frame(FrameKind::Open);
      while (reader.Next(kind, frame) == 1) {
        got.push_back(std::move(frame));
        frame = Frame(FrameKind::Open);
      }
    }
    ASSERT_EQ(got.size(), payloads.size()) << "cut " << cut;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].exchange, i) << "cut " << cut;
      EXPECT_EQ(got[i].payload.ToString(), payloads[i]) << "cut " << cut << ", frame " << i;
    }
  }
}

// What is sent is coded as the frame's own bytes and, when large, its payload shared and not copied; both read back
// as the same frame.
TEST(Frames, ALargePayloadIsSharedWhenCoded) {
  for (size_t size : {size_t{10}, wire::kPayloadApart}) {
    Frame frame(FrameKind::Send);
    frame.exchange = 9;
    frame.payload = HX::Binary(std::string(size, 'p'));
    wire::Coded coded;
    ASSERT_TRUE(wire::Code(static_cast<uint8_t>(frame.kind), frame, coded));
    EXPECT_EQ(coded.payload.IsSameBinary(frame.payload), size >= wire::kPayloadApart) << size;
    wire::Reader reader;
    Feed(reader, coded.head.data(), coded.head.size());
    Feed(reader, coded.payload.GetData(), coded.payload.GetSize());
    uint8_t kind;
    Frame read(FrameKind::Open);
    ASSERT_EQ(reader.Next(kind, read), 1) << reader.Error();
    EXPECT_EQ(read.exchange, 9u);
    EXPECT_EQ(read.payload, frame.payload) << size;
  }
}

// A payload given in pieces is coded as those pieces, shared, or copied whole when small; either way, and on the
// network's joined stream, it reads back as one payload holding the pieces one after the other.
TEST(Frames, APayloadInPiecesReadsBackWhole) {
  for (size_t size : {size_t{10}, wire::kPayloadApart}) {
    Frame frame(FrameKind::Answer);
    frame.payload = HX::Binary(std::string_view("head"));
    frame.payloadRest = {HX::Binary(std::string(size, 'p')), HX::Binary(std::string_view("tail"))};
    const std::string whole = "head" + std::string(size, 'p') + "tail";
    wire::Coded coded;
    ASSERT_TRUE(wire::Code(static_cast<uint8_t>(frame.kind), frame, coded));
    EXPECT_EQ(coded.payloadRest.size(), size >= wire::kPayloadApart ? 2u : 0u) << size;
    if (!coded.payloadRest.empty()) {
      EXPECT_TRUE(coded.payloadRest[0].IsSameBinary(frame.payloadRest[0]));
    }
    std::vector<uint8_t> written;
    coded.ForEachPiece([&](const uint8_t* data, size_t count) { written.insert(written.end(), data, data + count); });
    EXPECT_EQ(written.size(), coded.Size());
    std::vector<uint8_t> appended;
    ASSERT_TRUE(wire::Append(appended, static_cast<uint8_t>(frame.kind), frame));
    EXPECT_EQ(appended, written) << size;
    wire::Reader reader;
    Feed(reader, written.data(), written.size());
    uint8_t kind;
    Frame read(FrameKind::Open);
    ASSERT_EQ(reader.Next(kind, read), 1) << reader.Error();
    EXPECT_EQ(read.payload.ToString(), whole) << size;
    EXPECT_TRUE(read.payloadRest.empty());
  }
}

TEST(Frames, AFrameOverTheLimitIsNotCoded) {
  Frame frame(FrameKind::Answer);
  frame.payload = HX::Binary(std::string(100, 'x'));
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(wire::Append(bytes, static_cast<uint8_t>(frame.kind), frame, 100));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));  // what was queued before stays whole
  ASSERT_TRUE(wire::Append(bytes, static_cast<uint8_t>(frame.kind), frame, 200));
  wire::Reader reader(200);
  Feed(reader, bytes.data() + 3, bytes.size() - 3);
  uint8_t kind;
  Frame read(FrameKind::Open);
  ASSERT_EQ(reader.Next(kind, read), 1) << reader.Error();
  EXPECT_EQ(read.payload.GetSize(), 100u);
}

TEST(Frames, ALargeFrameIsHeldOnlyAsItsBytesComeAndLetGoOnceTaken) {
  Frame large(FrameKind::Answer);
  large.payload = HX::Binary(std::string(size_t{20} << 20, 'x'));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(wire::Append(bytes, static_cast<uint8_t>(large.kind), large));
  constexpr size_t kRead = size_t{4} << 20;  // as a connection reads: at most this much at a time
  wire::Reader reader;
  uint8_t kind;
  Frame read(FrameKind::Open);
  for (size_t at = 0; at < bytes.size();) {
    size_t n = std::min({std::max(reader.Missing(), size_t{64} << 10), kRead, bytes.size() - at});
    Feed(reader, bytes.data() + at, n);
    at += n;
    EXPECT_LE(reader.Held(), 2 * at) << "after " << at << " bytes";  // nothing allocated ahead of the bytes
  }
  EXPECT_LE(reader.Held(), bytes.size() + kRead);  // and no doubling past the frame at its end
  ASSERT_EQ(reader.Next(kind, read), 1) << reader.Error();
  EXPECT_EQ(read.payload.GetSize(), large.payload.GetSize());
  reader.Space(64 << 10);
  EXPECT_LE(reader.Held(), HX::kernel::kKeptBuffer);
}

TEST(Frames, BrokenOrOversizedFramesStopTheReader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"over the limit", {0x00, 0x00, 0x00, 0x41}},                        // 1 GiB and more announced
      {"shorter than its fixed part", {0x03, 0x00, 0x00, 0x00, 1, 0, 0}},  // three bytes of body
      {"text longer than the body",
       {26, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
      {"a flag that is not 0 or 1",
       {26, 0, 0, 0, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    wire::Reader reader;
    Feed(reader, c.bytes.data(), c.bytes.size());
    uint8_t kind;
    Frame frame(FrameKind::Open);
    EXPECT_EQ(reader.Next(kind, frame), -1) << c.name;
    EXPECT_FALSE(reader.Error().empty()) << c.name;
  }
  // A large frame under way asks only for the bytes of one read at a time, not for the whole announced size.
  wire::Reader reader;
  const uint8_t header[] = {0x00, 0x00, 0x00, 0x3F};  // just under 1 GiB
  Feed(reader, header, sizeof(header));
  EXPECT_GT(reader.Missing(), size_t{1} << 29);
  uint8_t kind;
  Frame frame(FrameKind::Open);
  EXPECT_EQ(reader.Next(kind, frame), 0);
}

// A stream's sink hears of its end once, after its frames, even when it is attached after the end (an acceptor's
// sink that the stream's loss overtook): it would otherwise hold the stream, unheard, for ever.
TEST(StreamEnds, TellTheSinkOnceAfterItsFramesEvenWhenItCameLate) {
  struct Sink : HX::kernel::FrameSink {
    void OnFrame(Frame&&) override { log += "frame "; }
    void OnClosed(const std::string& reason) override { log += "closed:" + reason + " "; }
    std::string log;
  };
  auto early = std::make_shared<Sink>();
  HX::kernel::SinkEnd first;
  first.Attach(early);
  EXPECT_TRUE(first.Deliver(Frame(FrameKind::Answer)));
  int recorded = 0;
  EXPECT_TRUE(first.End("gone", [&] { ++recorded; }));
  EXPECT_FALSE(first.End("again", [&] { ++recorded; }));
  EXPECT_FALSE(first.Deliver(Frame(FrameKind::Answer)));
  EXPECT_EQ(early->log, "frame closed:gone ");
  EXPECT_EQ(recorded, 1);

  auto late = std::make_shared<Sink>();
  HX::kernel::SinkEnd second;
  second.End("lost", [] {});
  second.Attach(late);
  EXPECT_FALSE(second.Deliver(Frame(FrameKind::Answer)));
  EXPECT_EQ(late->log, "closed:lost ");
  EXPECT_EQ(late.use_count(), 1) << "the stream that ended keeps no sink";
}

}  // namespace
