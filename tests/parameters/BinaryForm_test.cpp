/*
 * Checks the binary form of a Parameters set against bytes laid out by hand with the Bytes
 * builder. Writing is tested by comparing ToBinary with such bytes, reading by passing them to
 * FromBinary and looking at the resulting set. A form is a header with the object type, then
 * entries of a name, a one-byte tag and a value. Each test creates its TestRegistry before the
 * sets that come from it, so the registry outlives them.
 */
#include <gtest/gtest.h>

#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

TEST(BinaryForm, WorkedExampleIsByteForByte) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  EXPECT_EQ(set.ToBinary(), Bytes().Header().Binary());
  // The empty form is 4 bytes of magic number, a 4-byte length with the 10 letters of
  // "Parameters", and a 4-byte version: 4 + 14 + 4 = 22.
  EXPECT_EQ(set.ToBinary().GetSize(), 22u);
  set.WriteInt32("a", 5);
  HX::Binary expected = Bytes().Header().Str("a").U8(5).I32(5).Binary();
  EXPECT_EQ(set.ToBinary(), expected);
  // The entry adds 10 bytes: 4 for the name's length, 1 for "a", 1 for the tag and 4 for the
  // int32.
  EXPECT_EQ(set.ToBinary().GetSize(), 32u);
  EXPECT_EQ(set.GetBinarySize(), 32u);
}

TEST(BinaryForm, EveryValueTypeRoundTripsAndSizeIsExact) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteBool("b", true);
  set.WriteInt8("i8", -3);
  set.WriteUint64("u64", UINT64_MAX);
  set.WriteDouble("d", 0.1);
  set.WriteString("s", "text");
  set.WriteStringArray("sa", {"x", "", "yz"});
  set.WriteInt16Array("ia", {1, -2, 3});
  set.WriteBoolArray("ba", {true, false});
  // The length is passed separately because the data starts with a NUL, which would end a C
  // string.
  set.WriteBuffer("buf", "\x00\x01", 2);
  set.WriteBufferArray("bufs", {HX::Binary("ab", 2), HX::Binary()});
  Parameters child = registry.NewSet();
  child.WriteFloat("f", 1.5f);
  set.WriteParameters("child", child);
  set.WriteParametersArray("list", "Parameters", std::vector<Parameters>{child, child});
  int object = 0;
  set.WriteObjectAsReference("ref", "Thing", &object);
  set.DeclareAsObject("Parameters");

  HX::Binary binary = set.ToBinary();
  EXPECT_EQ(binary.GetSize(), set.GetBinarySize());
  Parameters read = registry.NewSet();
  ASSERT_EQ(read.FromBinary(binary), S_OK);
  EXPECT_TRUE(read == set);
  // Writing the read set again compares tags and entry order byte for byte, beyond what operator==
  // looks at.
  EXPECT_EQ(read.ToBinary(), binary);
}

TEST(BinaryForm, AcceptsTheEnvelopedFormAndAnyVersion) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  // The outer envelope size is not compared with the real length, only refused when 0.
  EXPECT_EQ(set.FromBinary(Bytes().U8(24).U64(1).Header("Point").Binary()), S_OK);
  EXPECT_EQ(set.GetObjectType(), "Point");
  // The envelope is tag 24 and an 8-byte size in front of the usual header. Size 1 passed above
  // although 17 bytes follow it; size 0 is refused.
  EXPECT_EQ(set.FromBinary(Bytes().U8(24).U64(0).Header("Point").Binary()), E_FAIL);
  // The header is spelled out to vary its last field, the version: 7 is accepted just as 1 is
  // below. Tag 2 marks a uint8.
  EXPECT_EQ(set.FromBinary(Bytes().U32(0x5A450001).Str("T").U32(7).Str("a").U8(2).U8(9).Binary()), S_OK);
  uint8_t value = 0;
  EXPECT_EQ(set.ReadUint8("a", value), S_OK);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(set.FromBinary(Bytes().U32(0x5A450001).Str("").U32(1).Binary()), S_OK);
  EXPECT_EQ(set.GetObjectType(), "");  // an empty name stays empty
}

TEST(BinaryForm, RepeatedNameKeepsTheLastValue) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  // Two int8 entries share the name "a". The form is valid, and the second value replaces the
  // first.
  ASSERT_EQ(set.FromBinary(Bytes().Header().Str("a").U8(1).U8(1).Str("a").U8(1).U8(2).Binary()), S_OK);
  int8_t value = 0;
  set.ReadInt8("a", value);
  EXPECT_EQ(value, 2);
}

// Each malformed entry follows a good one, which the reader keeps.
TEST(BinaryForm, MalformedEntriesFailAndKeepWhatWasRead) {
  struct Case {
    const char* what;
    Bytes entry;
  };
  // Several cases aim at arithmetic that wraps. With 8-byte elements, a count of
  // 0x2000000000000001 multiplies to 8 modulo 2^64, exactly the size of the one element present,
  // so a check of the product alone would let it pass. An entry's envelope size includes its
  // 4-byte kind, which makes 3 too small and 4 the least possible.
  std::vector<Case> cases = {
      {"tag 25", Bytes().Str("x").U8(25)},
      {"tag above 28", Bytes().Str("x").U8(29)},
      {"envelope of kind 2", Bytes().Str("x").U8(24).U64(4).U32(2)},
      {"envelope size 0", Bytes().Str("x").U8(24).U64(0).U32(1)},
      {"envelope size below its kind", Bytes().Str("x").U8(24).U64(3).U32(1)},
      {"envelope size wrapping", Bytes().Str("x").U8(24).U64(UINT64_MAX - 5).U32(1)},
      {"array count cut off", Bytes().Str("x").U8(18).U32(1)},
      {"elements past the end", Bytes().Str("x").U8(18).U64(3).I32(1)},
      {"element count wrapping", Bytes().Str("x").U8(23).U64(0x2000000000000001ull).U64(1)},
      {"string array count beyond the bytes", Bytes().Str("x").U8(12).U64(UINT64_MAX)},
      {"buffer array total wrapping", Bytes().Str("x").U8(28).U64(UINT64_MAX - 7)},
      {"string past the end", Bytes().Str("x").U8(11).U32(10).U8('a')},
      {"name cut off", Bytes().U32(5).U8('a')},
      {"scalar cut off", Bytes().Str("x").U8(7).U32(1)},
      {"tag missing", Bytes().Str("x")},
      {"string length cut off", Bytes().Str("x").U8(11).U8(1).U8(0)},
      {"string length beyond the bytes", Bytes().Str("x").U8(11).U32(UINT32_MAX).U8('a')},
  };
  TestRegistry registry;
  for (const Case& c : cases) {
    Bytes form = Bytes().Header("T").Str("good").U8(5).I32(1);
    form.Add(c.entry.Binary());
    // A new set for each case means that "good" and type "T" can only come from this form. The
    // EXPECT checks let the remaining cases run after a failure, and c.what names the one that
    // failed.
    Parameters set = registry.NewSet();
    EXPECT_EQ(set.FromBinary(form.Binary()), E_FAIL) << c.what;
    EXPECT_TRUE(set.HasOwnZEMProperty("good")) << c.what;
    EXPECT_EQ(set.GetObjectType(), "T") << c.what;
  }
}

TEST(BinaryForm, DefaultsAreWrittenFirstAndOnlyWhenAbsent) {
  TestRegistry registry;
  auto definition = registry.Declare("Counter");
  auto& n = definition->Add("n", PropertyKinds::Basic, "int32");
  // A default is itself a set that holds the value under the property's own name, here n = 3.
  n.default_ = std::make_unique<Parameters>(registry.NewSet());
  n.default_->WriteInt32("n", 3);
  Parameters set = registry.NewSet();
  ASSERT_EQ(set.DeclareAsObject("Counter"), S_OK);
  EXPECT_EQ(set.ToBinary(true), Bytes().Header("Counter").Str("n").U8(5).I32(3).Binary());
  EXPECT_EQ(set.ToBinary(false), Bytes().Header("Counter").Binary());
  // Once the set has its own n, the default is left out even with defaults requested: the form
  // holds a single entry with 8, not 3 followed by 8.
  set.WriteInt32("n", 8);
  EXPECT_EQ(set.ToBinary(true), Bytes().Header("Counter").Str("n").U8(5).I32(8).Binary());
}

TEST(BinaryForm, EmptySetArrayCarriesItsElementType) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  ASSERT_EQ(set.WriteParametersArray("p", "ZEMPropertyDefinition", std::vector<Parameters>()), S_OK);
  // The size 37 is 4 bytes of kind, 8 of element count and 25 of type name, a 4-byte length plus
  // 21 letters. With no elements, the name is the only trace of their type.
  HX::Binary expected = Bytes().Header().Str("p").U8(24).U64(37).U32(3).U64(0).Str("ZEMPropertyDefinition").Binary();
  EXPECT_EQ(set.ToBinary(), expected);
}

TEST(BinaryForm, AnswerIsTheFirstAnswerEntry) {
  TestRegistry registry;
  Parameters error = registry.NewSet();
  error.WriteString("error", "bad");
  Parameters message = registry.NewSet();
  message.WriteInt32("msgType", 1);
  message.WriteParameters("error", error);
  Parameters answer = registry.NewSet();
  HX::StringView key;
  // The reader passes over "msgType", returns the set stored under "error" as the answer and
  // reports that name in key. Once "error" is removed below, only "msgType" is left and the call
  // fails.
  ASSERT_EQ(ParametersImpl::Of(answer).FromAnswerBinary(message.ToBinary(), key), S_OK);
  EXPECT_EQ(key, "error");
  EXPECT_TRUE(answer == error);
  message.RemoveProperty("error");
  EXPECT_EQ(ParametersImpl::Of(answer).FromAnswerBinary(message.ToBinary(), key), E_FAIL);
}

TEST(BinaryForm, DecodingSharesTheInputBytes) {
  TestRegistry registry;
  std::vector<uint8_t> payload(1 << 20, 7);
  Parameters set = registry.NewSet();
  set.WriteBuffer("data", payload.data(), payload.size());
  HX::Binary binary = set.ToBinary();
  Parameters read = registry.NewSet();
  ASSERT_EQ(read.FromBinary(binary), S_OK);
  const void* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(read.ReadBuffer("data", data, size), S_OK);
  EXPECT_EQ(size, payload.size());
  const auto* begin = binary.GetData();
  // A copied payload would lie in other memory, so a pointer inside the binary's own range shows
  // that the buffer was not copied.
  EXPECT_TRUE(data >= begin && data < begin + binary.GetSize());
}

}  // namespace
}  // namespace ZEM
