// The bytes of the messages between nodes. Kinds 0, 2, 3, 4 and 5 are what the parameter-set writer gives for them;
// kinds 1, 9 and 10 have a fixed property order, spelled out here byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "HX/Result.h"
#include "ZEM/CallId.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "parameters/ParametersImpl.h"
#include "parameters/PiecesWriter.h"
#include "platform/kernel/Pieces.h"
#include "runtime/channel/NodeMessages.h"
#include "tests/support/Bytes.h"

namespace {

using ZEM::MessageWriter;

using test_support::Bytes;

struct NodeMessages : ::testing::Test {
  // Declared before the types, which are built from it and so must be destroyed first.
  HX::Context context;
  ZEM::Types types{context};
  ZEM::Parameters Set() { return ZEM::Parameters(types); }
};

// The expected side is a set with the same properties, so the widths must agree as well as the
// values: the guid of a finished command is a uint64, while the kind and the protocol are uint8.
TEST_F(NodeMessages, FixedKindsAreWhatTheParameterWriterGives) {
  ZEM::Parameters gone = Set();
  gone.WriteUint8("msgType", 2);
  gone.WriteUint8("protocol", 2);
  EXPECT_EQ(MessageWriter::ClientDisconnected(), gone.ToBinary());

  ZEM::Parameters wake = Set();
  wake.WriteUint8("protocol", 2);
  wake.WriteUint8("msgType", 4);
  EXPECT_EQ(MessageWriter::WakeUp(), wake.ToBinary());

  ZEM::Parameters finished = Set();
  finished.WriteUint8("protocol", 2);
  finished.WriteUint64("guid", 77);
  finished.WriteUint8("msgType", 5);
  EXPECT_EQ(MessageWriter::CommandFinished(77), finished.ToBinary());

  ZEM::Parameters data = Set();
  data.WriteInt32("level", 3);
  ZEM::Parameters event = Set();
  event.WriteUint8("protocol", 2);
  event.WriteUint8("msgType", 3);
  event.WriteString("emit", "stock/shelf3");
  event.WriteParameters("Params", data);
  EXPECT_EQ(MessageWriter::Event("stock/shelf3", data), event.ToBinary());
}

TEST_F(NodeMessages, AnAnswerNamesTheCallableUnderCommandWithItsSetLast) {
  ZEM::Parameters error = Set();
  error.WriteString("error", "bad size");
  const ZEM::CallId call("resize", 2, 7, HX::ChannelId(3));
  Bytes expected;
  // The second argument of Key goes with the type of the value after it: 11 with a string, 8 with
  // a uint64, 2 with a uint8, 5 with an int32, 24 with a nested set. These five keys are in
  // alphabetical order. The channel of the call, 3, is not among the bytes.
  expected.Header().Key("command", 11).Str("resize").Key("guid", 8).U64(7).Key("msgType", 2).U8(1);
  expected.Key("protocol", 2).U8(2).Key("version", 5).I32(2);
  const HX::Binary form = error.ToBinary();
  // A nested set is preceded by its size in bytes as a uint64. By its name "error" would come
  // between "command" and "guid", but the answer's set goes last.
  expected.Key("error", 24).U64(form.GetSize()).Add(form);
  EXPECT_EQ(MessageWriter::Answer(call, ZEM::AnswerKey::Error, error), expected.Binary());
}

TEST_F(NodeMessages, RecordControlCarriesAnUnsignedVersionAndParamsOnlyWhenGiven) {
  Bytes bare;
  bare.Header().Key("msgType", 2).U8(10).Key("protocol", 2).U8(2).Key("name", 11).Str("recordStop");
  // The version is a uint32 here, with 6 in its key, where an answer has an int32 with 5; a reader
  // that asks for the wrong one of the two meets another type.
  bare.Key("version", 6).U32(1);
  // A set without entries must give the same bytes as no set at all: the "Params" key is left out,
  // not written with an empty form.
  ZEM::Parameters empty = Set();
  EXPECT_EQ(MessageWriter::RecordControl("recordStop", 1, nullptr), bare.Binary());
  EXPECT_EQ(MessageWriter::RecordControl("recordStop", 1, &empty), bare.Binary());

  ZEM::Parameters params = Set();
  params.WriteString("recorder", "JS");
  Bytes full;
  full.Header().Key("msgType", 2).U8(10).Key("protocol", 2).U8(2).Key("name", 11).Str("recordStart");
  const HX::Binary form = params.ToBinary();
  full.Key("version", 6).U32(1).Key("Params", 24).U64(form.GetSize()).Add(form);
  EXPECT_EQ(MessageWriter::RecordControl("recordStart", 1, &params), full.Binary());
}

TEST_F(NodeMessages, ACallWritesFlagAndDebugOnlyWhenAskedAndReadsBackAsAParameterSet) {
  ZEM::Parameters inputs = Set();
  inputs.WriteString("s", "x");
  const auto arguments = ZEM::CallArguments::FromParameters(inputs);
  ZEM::FunctionCallMessage call;
  call.name = "echo";
  // A negative version must come back with its sign, as the "v-3" in the printed id shows.
  call.version = -3;
  call.guid = 1000000000001ull;
  // The message refers to the arguments by pointer, so they must live until the call has been
  // written.
  call.arguments = &arguments;
  ZEM::Parameters read = Set();
  ASSERT_EQ(read.FromBinary(MessageWriter::FunctionCall(call)), S_OK);
  EXPECT_FALSE(read.Exists("flag"));
  EXPECT_FALSE(read.Exists("dbgMode"));
  // A call holds the function's name under "name", where an answer uses "command", so the reader
  // says which key to look up. The channel is supplied by the receiving side, as the message does
  // not hold it.
  const ZEM::CallId id = ZEM::CallId::ReadFromParameters(read, "name", HX::ChannelId(9));
  EXPECT_EQ(id.ToString(), "echo_v-3 (guid: 1000000000001)");
  ZEM::Parameters nested = Set();
  ASSERT_EQ(read.ReadParameters("callArgs", nested), S_OK);
  EXPECT_TRUE(nested == inputs);

  call.noProgress = true;
  call.debug = true;
  // The same set is read into again. The request for no progress travels as a uint8 "flag" of 1,
  // and debug as a bool "dbgMode"; the checks above showed that both keys are absent when not
  // asked for.
  ASSERT_EQ(read.FromBinary(MessageWriter::FunctionCall(call)), S_OK);
  uint8_t flag = 0;
  bool debug = false;
  EXPECT_EQ(read.ReadUint8("flag", flag), S_OK);
  EXPECT_EQ(read.ReadBool("dbgMode", debug), S_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(debug);
}

// A call laid out as its writer lays one out is read without a walk of its entries: what it finds must be what the
// walk finds, entry for entry, and any other layout must be left to the walk.
TEST_F(NodeMessages, ACallAsWrittenHasTheEntriesThatAWalkFindsAndNoOtherLayoutIsTakenForOne) {
  ZEM::Parameters inputs = Set();
  inputs.WriteInt32("i", 7);
  inputs.WriteString("s", "sixteen chars ok");
  const auto set = ZEM::CallArguments::FromParameters(inputs);
  const auto json = ZEM::CallArguments::FromJSON(R"({"i": 7})");
  // Each case moves the entries to other offsets: names run from 0 to 19 characters, the two flags
  // appear together, singly and not at all, and the arguments come from a set, from JSON or are
  // missing.
  const struct Written {
    const char* name;
    bool noProgress, debug;
    const ZEM::CallArguments* arguments;
  } written[] = {
      {"echo", false, false, &set},
      {"echo", true, true, &set},
      {"e", true, false, nullptr},
      {"", false, true, &json},
      {"long name of a call", false, false, &json},
  };
  using Blob = ZEM::WrittenCallEntries::Blob;
  // Pairs each key of a call with the member that should locate its value, so that one loop can
  // compare them all with the walk.
  const std::pair<const char*, Blob ZEM::WrittenCallEntries::*> keys[] = {
      {"msgType", &ZEM::WrittenCallEntries::kind},      {"name", &ZEM::WrittenCallEntries::name},
      {"protocol", &ZEM::WrittenCallEntries::protocol}, {"version", &ZEM::WrittenCallEntries::version},
      {"guid", &ZEM::WrittenCallEntries::guid},         {"flag", &ZEM::WrittenCallEntries::noProgress},
      {"dbgMode", &ZEM::WrittenCallEntries::debug},     {"callArgs", &ZEM::WrittenCallEntries::arguments},
  };
  for (const Written& w : written) {
    ZEM::FunctionCallMessage call;
    call.name = w.name;
    call.version = -2;
    // Eight different bytes, so that a guid read from a wrong offset or in a wrong byte order
    // cannot match by chance.
    call.guid = 0x0102030405060708ull;
    call.noProgress = w.noProgress;
    call.debug = w.debug;
    call.arguments = w.arguments;
    const HX::Binary message = MessageWriter::FunctionCall(call);
    ZEM::WrittenCallEntries entries;
    ASSERT_TRUE(ZEM::FindWrittenCallEntries(message.GetData(), message.GetSize(), entries)) << w.name;
    ZEM::Parameters walked = Set();
    ASSERT_EQ(walked.FromBinary(message), S_OK);
    const ZEM::PropertyMap& walkedEntries = ZEM::ParametersImpl::Of(walked).Properties();
    size_t found = 0;
    for (const auto& [key, blob] : keys) {
      const Blob& entry = entries.*blob;
      const auto value = walkedEntries.find(key);
      // An entry of size 0 means that the message does not have it. The walk must then miss the
      // key too, and must find it otherwise.
      ASSERT_EQ(value != walkedEntries.end(), entry.size != 0) << w.name << " " << key;
      if (entry.size == 0) continue;
      ++found;
      // The offset counts from the start of the message, and offset and size together must cut out
      // exactly the bytes that the walk stored for the key.
      EXPECT_EQ(HX::Binary(message.GetData() + entry.offset, entry.size), value->second) << w.name << " " << key;
    }
    // Equal counts prove that the walk found no key beyond those listed above; the loop alone
    // would not notice one.
    EXPECT_EQ(found, walkedEntries.size()) << w.name;

    // Cut short, lengthened by an entry, or a flag the writer never writes: all read entry by entry.
    const HX::Binary cut(message.GetData(), message.GetSize() - 1);
    Bytes longer;
    longer.Add(message).Key("zz", 2).U8(1);
    const HX::Binary extra = longer.Binary();
    for (const HX::Binary& other : {cut, extra}) {
      EXPECT_FALSE(ZEM::FindWrittenCallEntries(other.GetData(), other.GetSize(), entries)) << w.name;
    }
  }
  Bytes flagOff;
  flagOff.Header().Key("msgType", 2).U8(9).Key("name", 11).Str("echo").Key("protocol", 2).U8(2);
  flagOff.Key("version", 5).I32(1).Key("guid", 8).U64(3).Key("flag", 2).U8(0);
  // These are entries that a call does have, with good values, but "protocol" stands before "name"
  // where the writer puts it after. The layout is recognised by its order, not just by its set of
  // keys.
  Bytes reordered;
  reordered.Header().Key("msgType", 2).U8(9).Key("protocol", 2).U8(2).Key("name", 11).Str("echo");
  reordered.Key("version", 5).I32(1).Key("guid", 8).U64(3);
  for (const Bytes* other : {&flagOff, &reordered}) {
    ZEM::WrittenCallEntries entries;
    const HX::Binary bytes = other->Binary();
    EXPECT_FALSE(ZEM::FindWrittenCallEntries(bytes.GetData(), bytes.GetSize(), entries));
  }
}

TEST_F(NodeMessages, AnAnswerAsWrittenIsReadInPlaceAndAnyOtherLayoutEntryByEntry) {
  ZEM::Parameters nested = Set();
  nested.WriteString("s", "inside");
  ZEM::Parameters full = Set();
  full.WriteInt32("i", 7);
  full.WriteDouble("d", 2.5);
  full.WriteString("s", "sixteen chars ok");
  full.WriteParameters("n", nested);
  const ZEM::Parameters empty = Set();
  // The three answer keys are each tried, with names of different lengths and with an empty set as
  // well as a full one, since the name and the key both shift the place where the set's form
  // begins.
  const struct Written {
    const char* name;
    ZEM::AnswerKey key;
    const ZEM::Parameters* set;
  } written[] = {
      {"echo", ZEM::AnswerKey::Success, &full},
      {"", ZEM::AnswerKey::Error, &empty},
      {"long name of a callable", ZEM::AnswerKey::Progress, &full},
  };
  for (const Written& w : written) {
    const ZEM::CallId call(w.name, -3, 0x0102030405060708ull, HX::ChannelId(4));
    const HX::Binary message = MessageWriter::Answer(call, w.key, *w.set);
    const std::string keyName = ZEM::AnswerKeyName(w.key);
    ZEM::AnswerKey key;
    ZEM::WrittenCallEntries::Blob form;
    ASSERT_TRUE(ZEM::FindWrittenAnswer(message.GetData(), message.GetSize(), key, form)) << w.name;
    EXPECT_EQ(key, w.key) << w.name;
    ZEM::Parameters walked = Set();
    ASSERT_EQ(walked.FromBinary(message), S_OK);
    const ZEM::PropertyMap& walkedEntries = ZEM::ParametersImpl::Of(walked).Properties();
    // The answer's set is stored under a name that depends on the kind of answer, so the walk's
    // entry is looked up by that name and compared with the range found in place.
    const auto value = walkedEntries.find(keyName);
    ASSERT_NE(value, walkedEntries.end()) << w.name;
    EXPECT_EQ(HX::Binary(message.GetData() + form.offset, form.size), value->second) << w.name;

    // Lengthened by an entry or a byte, or cut short: none is taken for an answer as written. Each is then read as
    // a walk reads it, which stops at the answer's entry: the lengthened ones whole, the cut one not at all.
    Bytes longer;
    longer.Add(message).Key("zz", 2).U8(1);
    Bytes grown;
    grown.Add(message).U8(0);
    const struct Other {
      HX::Binary bytes;
      bool readable;
    } others[] = {
        {longer.Binary(), true}, {HX::Binary(message.GetData(), message.GetSize() - 1), false}, {grown.Binary(), true}};
    for (const Other& other : others) {
      EXPECT_FALSE(ZEM::FindWrittenAnswer(other.bytes.GetData(), other.bytes.GetSize(), key, form)) << w.name;
      ZEM::Parameters read = Set();
      HX::StringView readKey;
      ZEM::Parameters byWalk = Set();
      HX::StringView walkKey;
      // The walk gives the reference: ReadAnswer must return the same code, and on success the
      // same key and an equal set, whichever way it takes.
      const long walk = ZEM::ParametersImpl::Of(byWalk).FromAnswerBinary(other.bytes, walkKey);
      ASSERT_EQ(ZEM::ReadAnswer(other.bytes, read, readKey), walk) << w.name;
      // Checked apart from the comparison above, which would also hold if both readers failed on a
      // message that should be readable.
      EXPECT_EQ(SUCCEEDED(walk), other.readable) << w.name;
      if (SUCCEEDED(walk)) {
        EXPECT_EQ(readKey, walkKey) << w.name;
        EXPECT_TRUE(read == byWalk) << w.name;
      }
    }

    ZEM::Parameters read = Set();
    HX::StringView readKey;
    ASSERT_EQ(ZEM::ReadAnswer(message, read, readKey), S_OK) << w.name;
    EXPECT_EQ(readKey.View(), keyName) << w.name;
    EXPECT_TRUE(read == *w.set) << w.name;
  }
  // An answer of this system laid out otherwise (its set first) is still read, entry by entry.
  Bytes reordered;
  const HX::Binary form = full.ToBinary();
  // The set comes first here and the entries that identify the call follow it, so the in-place
  // search must refuse the message while ReadAnswer still finds the set and its key, "Params".
  reordered.Header().Key("Params", 24).U64(form.GetSize()).Add(form).Key("command", 11).Str("echo");
  reordered.Key("guid", 8).U64(7).Key("msgType", 2).U8(1).Key("protocol", 2).U8(2).Key("version", 5).I32(1);
  const HX::Binary bytes = reordered.Binary();
  ZEM::AnswerKey key;
  ZEM::WrittenCallEntries::Blob found;
  EXPECT_FALSE(ZEM::FindWrittenAnswer(bytes.GetData(), bytes.GetSize(), key, found));
  ZEM::Parameters read = Set();
  HX::StringView readKey;
  ASSERT_EQ(ZEM::ReadAnswer(bytes, read, readKey), S_OK);
  EXPECT_EQ(readKey, "Params");
  EXPECT_TRUE(read == full);
}

// The pieces of a message are its bytes, and each large value in them is the set's own buffer, not a copy.
TEST_F(NodeMessages, MessagesInPiecesAreTheSameBytesAndShareTheirLargeValues) {
  // The sizes sit on both sides of each limit. With the 13 extra bytes, a buffer of kShared - 14
  // gives a value of kShared - 1, one byte too small, which is copied; kShared - 13 gives exactly
  // kShared, which is shared. In the last case the two large buffers are shared and the one of 3
  // bytes is copied.
  const struct Case {
    const char* name;
    std::vector<size_t> buffers;  // written under "b0", "b1", ..., each before an int32 "n0", "n1", ...; a
                                  // buffer's value is 13 bytes more than its bytes
    size_t shared;                // how many of them the pieces share
  } cases[] = {
      {"small values only", {5}, 0},
      {"a message a little under the size written on the stack", {MessageWriter::kSmallMessage - 250}, 0},
      {"one a little over it", {MessageWriter::kSmallMessage}, 0},
      {"one just under the shared size", {ZEM::PiecesWriter::kShared - 14}, 0},
      {"one just at it", {ZEM::PiecesWriter::kShared - 13}, 1},
      {"large ones side by side and a small one", {1 << 20, 64 << 10, 3}, 2},
  };
  const ZEM::CallId id("mirror", 2, 41, HX::ChannelId(3));
  for (const Case& c : cases) {
    ZEM::Parameters set = Set();
    set.WriteString("a", "first");
    for (size_t i = 0; i < c.buffers.size(); ++i) {
      // Buffer i is filled with the byte i, so two buffers joined in the wrong order would change
      // the bytes.
      set.WriteBuffer(("b" + std::to_string(i)).c_str(), HX::Binary(std::string(c.buffers[i], static_cast<char>(i))));
      set.WriteInt32(("n" + std::to_string(i)).c_str(), static_cast<int32_t>(i));
    }
    const auto arguments = ZEM::CallArguments::FromParameters(set);
    ZEM::FunctionCallMessage call;
    call.name = "mirror";
    call.guid = 41;
    call.arguments = &arguments;
    const HX::kernel::Pieces pieces[] = {MessageWriter::FunctionCallPieces(call),
                                         MessageWriter::AnswerPieces(id, ZEM::AnswerKey::Success, set)};
    // Joined, the pieces must equal the message written in one run, so a receiver cannot tell
    // which way it was sent.
    EXPECT_EQ(HX::kernel::Join(pieces[0]), MessageWriter::FunctionCall(call)) << c.name;
    EXPECT_EQ(HX::kernel::Join(pieces[1]), MessageWriter::Answer(id, ZEM::AnswerKey::Success, set)) << c.name;
    for (const auto& message : pieces) {
      std::vector<HX::Binary> all{message.first};
      all.insert(all.end(), message.rest.begin(), message.rest.end());
      size_t shared = 0;
      for (size_t i = 0; i < c.buffers.size(); ++i) {
        HX::Binary buffer;
        // This must give the set's own buffer and not a copy, because sharing is judged by address
        // below.
        ASSERT_EQ(set.ReadBuffer(("b" + std::to_string(i)).c_str(), buffer), S_OK);
        for (const HX::Binary& piece : all) {
          const uint8_t* begin = piece.GetData();
          // Adds 1 when the whole buffer lies inside the piece's memory. The piece may be larger
          // than the buffer, as a value has bytes besides the buffer's own. Copied bytes lie at
          // another address and add 0.
          shared += buffer.GetData() >= begin && buffer.GetData() + buffer.GetSize() <= begin + piece.GetSize();
        }
      }
      EXPECT_EQ(shared, c.shared) << c.name;
      // With two shared values the order is run, value, run, value, run, which makes 5 pieces;
      // with none, the whole message is the first piece.
      EXPECT_EQ(all.size(), 2 * c.shared + 1) << c.name;  // each shared value between two copied runs
    }
  }
}

// A message written on the stack copies its names and values whole, whatever their lengths: its bytes are those of
// the writer that grows a buffer. Every byte of a name or a text differs from the others, so that a piece copied to
// the wrong place shows.
TEST_F(NodeMessages, AMessageWrittenOnTheStackHoldsNamesAndValuesOfEveryLengthWhole) {
  for (size_t length = 1; length <= 40; ++length) {
    std::string text(length, '\0');
    // At the greatest length, 40, the characters run from 'A' (65) to 'h' (104), so no two are
    // equal and all stay below 0x80.
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('A' + i);
    ZEM::Parameters set = Set();
    // The text is both key and value here, and the callable's name as well, so three copies of
    // each length are tested in one message.
    set.WriteString(text.c_str(), text);
    // The bytes 0x81, 0x82 and 0x83 differ from each other and from all characters of the text, so
    // a number overwritten by a neighbouring copy, or written over one, is noticed.
    set.WriteUint8("u8", 0x81);
    set.WriteUint16("u16", 0x8283);
    set.WriteDouble("x", 2.5);
    const auto arguments = ZEM::CallArguments::FromParameters(set);
    ZEM::FunctionCallMessage call;
    call.name = text;
    call.guid = 41;
    call.arguments = &arguments;
    const HX::kernel::Pieces pieces[] = {
        MessageWriter::FunctionCallPieces(call),
        MessageWriter::AnswerPieces(ZEM::CallId(text, 2, 41, HX::ChannelId(3)), ZEM::AnswerKey::Success, set)};
    // With no further pieces, the first one is the whole message and can be compared directly
    // below.
    for (const HX::kernel::Pieces& message : pieces) ASSERT_TRUE(message.rest.empty()) << length;
    EXPECT_EQ(pieces[0].first, MessageWriter::FunctionCall(call)) << length;
    EXPECT_EQ(pieces[1].first,
              MessageWriter::Answer(ZEM::CallId(text, 2, 41, HX::ChannelId(3)), ZEM::AnswerKey::Success, set))
        << length;
  }
}

TEST(CallId, PrintsTheLargestGuidUnsignedAndOrdersKeysByChannelFirst) {
  const ZEM::CallId call("f", 1, UINT64_MAX, HX::ChannelId(1));
  // All 64 bits are set, which a signed conversion would print as -1.
  EXPECT_EQ(call.ToString(), "f_v1 (guid: 18446744073709551615)");
  EXPECT_EQ(call.GuidToString(), "<18446744073709551615>");
  // The guids run against the channels: 9 on channel 1 must come before 1 on channel 2, which an
  // order by guid would reverse.
  const ZEM::CallKey early(9, HX::ChannelId(1)), late(1, HX::ChannelId(2));
  EXPECT_TRUE(early < late);
  EXPECT_FALSE(late < early);
  // The same guid on two channels stands for two different calls, so the channel must take part in
  // equality too.
  EXPECT_FALSE(ZEM::CallKey(5, HX::ChannelId(1)) == ZEM::CallKey(5, HX::ChannelId(2)));
}

}  // namespace
