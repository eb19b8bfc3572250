/*
 * Checks the JSON text form of a Parameters set, written by ExportToString and read back by
 * ImportFromString. The round trips compare the set that was read with the original, or state what
 * changes on the way. Further tests hand in literal texts to cover refused input, content that
 * fails halfway and the older versions 1 and 2.
 */
#include <gtest/gtest.h>

#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::TestRegistry;

TEST(ExportString, EmptySets) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  // Only an empty set of the default type shrinks to "{}". With another type the full form is
  // needed, or the name would be lost.
  EXPECT_EQ(set.ExportToString(), "{}");
  ParametersImpl::Of(set).SetObjectType("Point");
  EXPECT_EQ(set.ExportToString(), "{\"version\":3,\"type\":\"Point\",\"content\":{}}");
  Parameters read = registry.NewSet();
  ASSERT_TRUE(read.ImportFromString(set.ExportToString()));
  EXPECT_EQ(read.GetObjectType(), "Point");
  // Importing "{}" replaces the type as well, so "Point" from the previous import does not stay.
  EXPECT_TRUE(read.ImportFromString("{}"));
  EXPECT_EQ(read.GetObjectType(), "Parameters");
}

TEST(ExportString, EveryValueTypeRoundTrips) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteBool("bool", true);
  set.WriteInt8("int8", -8);
  set.WriteUint16("uint16", 65535);
  set.WriteInt64("int64", INT64_MIN);
  // UINT64_MAX has no exact double, so the value survives only if the number is never passed
  // through one.
  set.WriteUint64("uint64", UINT64_MAX);
  set.WriteFloat("float", 0.5f);
  set.WriteDouble("double", 0.1);
  // The quote and the backslash must be escaped in JSON, and the accented letter takes more than
  // one byte in UTF-8.
  set.WriteString("string", "é\"\\");
  set.WriteStringArray("strings", {"a", ""});
  set.WriteBoolArray("bools", {false, true});
  set.WriteUint8Array("bytes", {0, 255});
  set.WriteDoubleArray("doubles", {1.25, -3});
  set.WriteBuffer("buffer", "\x00\xff", 2);
  set.WriteBufferArray("buffers", {HX::Binary("a", 1), HX::Binary("bc", 2)});
  Parameters child = registry.NewSet();
  child.WriteInt32("x", 3);
  set.WriteParameters("child", child);
  set.WriteParametersArray("list", "Parameters", std::vector<Parameters>{child, child});
  Parameters read = registry.NewSet();
  ASSERT_TRUE(read.ImportFromString(set.ExportToString()));
  EXPECT_TRUE(read == set) << read.ExportToString().ToUTF8();
}

TEST(ExportString, ReferencesAndJSONTextComeBackAsEmptySetsAndEmptyBufferListsAsOneBuffer) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  int object;
  set.WriteObjectAsReference("ref", "Thing", &object);
  set.WriteBufferArray("none", {});
  Parameters read = registry.NewSet();
  ASSERT_TRUE(read.ImportFromString(set.ExportToString()));
  Parameters thing = registry.NewSet();
  // A pointer can't be carried in text, so the reference comes back as a set with the type name
  // "Thing" and no content.
  ASSERT_EQ(read.ReadParameters("ref", thing), S_OK);
  EXPECT_EQ(thing.GetObjectType(), "Thing");
  EXPECT_TRUE(thing.IsEmpty());
  std::vector<HX::Binary> buffers;
  ASSERT_EQ(read.ReadBufferArray("none", buffers), S_OK);
  // The text form does not keep a count of 0: the empty list returns as a list of one empty
  // buffer.
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_TRUE(buffers[0].IsEmpty());
}

TEST(ExportString, RefusedTextsLeaveTheSetAndFailedContentEmptiesIt) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteInt32("kept", 1);
  // Version 4 is too high and 0 too low; the tests here import versions 1 to 3.
  EXPECT_FALSE(set.ImportFromString("{\"version\":4,\"type\":\"T\",\"content\":{}}"));
  EXPECT_FALSE(set.ImportFromString("{\"version\":0}"));
  EXPECT_FALSE(set.ImportFromString("not json"));
  // The whole text is read: a NUL and anything after an exported set refuse it.
  Parameters other = registry.NewSet();
  other.WriteInt32("other", 2);
  const std::string exported = other.ExportToString().ToUTF8();
  // The lengths are given because a plain literal would end at its first NUL. They are 1, 3 and 4,
  // so the printed size tells which tail failed.
  for (const std::string& tail : {std::string(1, '\0'), std::string("\0{}", 3), std::string("\0\"x\"", 4)}) {
    EXPECT_FALSE(set.ImportFromString(VELUnicodeString(exported + tail))) << tail.size();
    EXPECT_FALSE(set.ImportFromString(VELUnicodeString("{}" + tail))) << tail.size();
  }
  EXPECT_TRUE(set.HasOwnZEMProperty("kept"));
  // The third property is an array of sets whose element fails the check of the array's type; nothing of the
  // first two stays.
  registry.Declare("Point");
  // "a" and "b" are well formed. "c" is declared as Point[], but its element is a Label with a
  // property "x" that the declared Point does not have.
  const char* text =
      "{\"version\":3,\"type\":\"T\",\"content\":{\"a\":{\"type\":\"int32\",\"value\":1},\"b\":{\"type\":\"bool\","
      "\"value\":true},\"c\":{\"type\":\"Point[]\",\"value\":[{\"type\":\"Label\",\"value\":{\"x\":{\"type\":"
      "\"int32\",\"value\":1}}}]}}}";
  EXPECT_FALSE(set.ImportFromString(text));
  // Unlike the refused texts above, a failure inside the content also removes "kept", and the type
  // is neither "T" nor the old one but the default.
  EXPECT_TRUE(set.IsEmpty());
  EXPECT_EQ(set.GetObjectType(), "Parameters");
}

TEST(ExportString, OlderVersionsOfBuffersAndArraysOfSets) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  // Version 1 writes buffers as hexadecimal digits in brackets, and a buffer list as one string
  // with nested brackets.
  ASSERT_TRUE(set.ImportFromString(
      "{\"version\":1,\"type\":\"Parameters\",\"content\":{\"a\":{\"type\":\"buffer\",\"value\":\"[00 7f ff]\"},"
      "\"b\":{\"type\":\"buffer\",\"value\":\"[0A]\"},\"c\":{\"type\":\"buffer\",\"value\":\"[a]\"},\"d\":{\"type\":"
      "\"buffer[]\",\"value\":\"[[01],[02 03]]\"}}}"));
  HX::Binary bytes;
  set.ReadBuffer("a", bytes);
  EXPECT_EQ(bytes.ToString(), std::string("\x00\x7f\xff", 3));
  set.ReadBuffer("b", bytes);
  // The upper-case A of "[0A]" is read as digit f, which gives 0x0f. In "[a]" the second digit is
  // missing and also counts as f, which gives 0xaf.
  EXPECT_EQ(bytes.ToString(), "\x0f");
  set.ReadBuffer("c", bytes);
  EXPECT_EQ(bytes.ToString(), "\xaf");
  std::vector<HX::Binary> buffers;
  set.ReadBufferArray("d", buffers);
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[1].ToString(), "\x02\x03");

  // In version 2 the elements are bare sets without a type, so they take it from the array:
  // Point[] makes each one a Point.
  const char* bare =
      "{\"version\":2,\"type\":\"Parameters\",\"content\":{\"l\":{\"type\":\"Point[]\",\"value\":[{}]}}}";
  ASSERT_TRUE(set.ImportFromString(bare));
  std::vector<Parameters> list;
  ASSERT_EQ(set.ReadParametersArray("l", "Parameters", list), S_OK);
  EXPECT_EQ(list[0].GetObjectType(), "Point");
  // In version 3 each element names its own type, and "Label" is kept although the array says
  // Parameters[].
  const char* typed =
      "{\"version\":3,\"type\":\"Parameters\",\"content\":{\"l\":{\"type\":\"Parameters[]\",\"value\":[{\"type\":"
      "\"Label\",\"value\":{}}]}}}";
  ASSERT_TRUE(set.ImportFromString(typed));
  // Emptying the list first makes sure that list[0] comes from this read and not from the Point
  // read before.
  list.clear();
  ASSERT_EQ(set.ReadParametersArray("l", "Parameters", list), S_OK);
  EXPECT_EQ(list[0].GetObjectType(), "Label");
}

}  // namespace
}  // namespace ZEM
