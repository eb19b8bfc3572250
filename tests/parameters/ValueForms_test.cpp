/*
 * Checks how stored values turn into text: single values through ValueType::ToText, and whole sets
 * through Stringify and ToJSONWithType. Tests fill the fixture's set with the ordinary writers, or
 * put hand-built bytes into its body where a writer could not produce the case. The same value may
 * look different on each path, so expectations for one do not carry over to another.
 */
#include <gtest/gtest.h>

#include "HX/JSON.h"
#include "parameters/ValueType.h"
#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

class ValueForms : public ::testing::Test {
 protected:
  // The key must be present, as the lookup result is dereferenced without a test.
  std::string Text(const char* key, const char* quote = "\"") {
    return ValueType::ToText(ParametersImpl::Of(set).FindProperty(key)->second, quote, registry).ToUTF8();
  }
  std::string Plain() {
    // The helpers use EXPECT_EQ because the ASSERT macros return without a value and so need a
    // void function.
    VELUnicodeString out;
    EXPECT_EQ(set.Stringify(out), S_OK);
    return out.ToUTF8();
  }
  std::string Typed() {
    VELUnicodeString out;
    EXPECT_EQ(set.ToJSONWithType(out), S_OK);
    return out.ToUTF8();
  }
  // Goes past the typed writers and puts a JSON envelope straight into the set's body, so even
  // text that is not valid JSON can be stored.
  void StoreJSONText(const char* key, const std::string& text) {
    ParametersImpl::Of(set).Store(key, Bytes().Envelope(0x5A450002, Bytes().Raw(text.data(), text.size())).Binary());
  }

  // Must stay declared before set, whose initializer uses it.
  TestRegistry registry;
  Parameters set = registry.NewSet();
};

// Eight-bit values print as numbers, not characters, and the largest uint32 must not pass through
// a signed 32-bit type, which would print -1. Floating values show 17 significant digits without
// trailing zeros, so 0.1f, widened to double, reveals its rounding while 2.0 is just 2.
TEST_F(ValueForms, NumbersInCFormatsWhateverTheirWidth) {
  set.WriteInt8("i8", -1);
  set.WriteUint8("u8", 255);
  set.WriteUint16("u16", 65535);
  set.WriteUint32("u32", 4294967295u);
  set.WriteDouble("d", 0.1);
  set.WriteFloat("f", 0.1f);
  set.WriteDouble("two", 2.0);
  set.WriteInt64Array("list", {-1, 2});
  set.WriteBoolArray("bools", {true, false});
  EXPECT_EQ(Text("i8"), "-1");
  EXPECT_EQ(Text("u8"), "255");
  EXPECT_EQ(Text("u16"), "65535");
  EXPECT_EQ(Text("u32"), "4294967295");
  EXPECT_EQ(Text("d"), "0.10000000000000001");
  EXPECT_EQ(Text("f"), "0.10000000149011612");
  EXPECT_EQ(Text("two"), "2");
  EXPECT_EQ(Text("list"), "[-1,2]");
  EXPECT_EQ(Text("bools"), "[true,false]");
}

// A backslash is doubled whatever the quote, but of the quote characters only the one in use is
// escaped. A single string comes back without surrounding quotes; strings in an array get them.
TEST_F(ValueForms, StringsAreEscapedForTheirQuote) {
  set.WriteString("s", "a\\b'c\"d");
  set.WriteStringArray("list", {"a\\b'c"});
  EXPECT_EQ(Text("s", "'"), "a\\\\b\\'c\"d");
  EXPECT_EQ(Text("list", "'"), "['a\\\\b\\'c']");
  EXPECT_EQ(Text("s", "\""), "a\\\\b'c\\\"d");
  EXPECT_EQ(Text("s", ""), "a\\\\b'c\"d");
}

TEST_F(ValueForms, EmptyValuesAndSpecialEnvelopes) {
  set.WriteStringArray("strings", std::vector<std::string>());
  set.WriteInt32Array("ints", std::vector<int32_t>());
  set.WriteBoolArray("bools", std::vector<bool>());
  set.WriteParametersArray("sets", "Parameters", std::vector<Parameters>());
  set.WriteBuffer("empty", nullptr, 0);
  set.WriteBuffer("bytes", "abc", 3);
  set.WriteBufferArray("buffers", {HX::Binary("abc", 3), HX::Binary()});
  int object;
  set.WriteObjectAsReference("ref", "Thing", &object);
  StoreJSONText("json", "{\"a\":1}");
  EXPECT_EQ(Text("strings"), "[]");
  EXPECT_EQ(Text("ints"), "[]");
  EXPECT_EQ(Text("bools"), "[]");
  EXPECT_EQ(Text("sets"), "[]");
  // The Base64 form of "abc".
  EXPECT_EQ(Text("bytes"), "YWJj");
  // A valid empty buffer is empty text, also inside a buffer array, so comparisons still see the difference.
  EXPECT_EQ(Text("empty"), "");
  EXPECT_EQ(Text("buffers"), "[YWJj, ]");
  EXPECT_EQ(Text("ref"), "{}");
  // ToText has no form for a JSON envelope and gives the error text, although the JSON inside is
  // well formed.
  EXPECT_EQ(Text("json"), "ZEM::ValueType error");
}

TEST_F(ValueForms, PlainAndTypedJSON) {
  EXPECT_EQ(Plain(), "{}");
  EXPECT_EQ(Typed(), "{}");
  set.WriteInt32("b", 1);
  set.WriteString("a", "x");
  // Written as b then a, but members come out in name order.
  EXPECT_EQ(Plain(), "{\"a\":\"x\",\"b\":1}");
  EXPECT_EQ(Typed(), "{\"a\":{\"type\":\"string\",\"value\":\"x\"},\"b\":{\"type\":\"int32\",\"value\":1}}");
}

TEST_F(ValueForms, JSONOfEveryEnvelopeAndArray) {
  set.WriteBuffer("buf", "abc", 3);
  set.WriteBuffer("emptyBuf", nullptr, 0);
  set.WriteBufferArray("bufs", {HX::Binary("abc", 3), HX::Binary()});
  set.WriteBufferArray("noBufs", {});
  int object;
  set.WriteObjectAsReference("ref", "Thing", &object);
  StoreJSONText("json", "{}");
  Parameters point = registry.NewSet();
  ParametersImpl::Of(point).SetObjectType("Point");
  set.WriteParameters("p", point);
  Parameters element = registry.NewSet();
  element.WriteInt32("x", 1);
  set.WriteParametersArray("list", "Parameters", std::vector<Parameters>{element, element});
  // A count of 3 followed by the bytes 1, 0 and 7: any byte other than zero reads as true, so the
  // 7 does as well.
  ParametersImpl::Of(set).Store("bits", Bytes().U8(13).U64(3).U8(1).U8(0).U8(7).Binary());
  // The "json" member is left out of the plain form altogether, and the typed form below keeps its
  // type without a value. A buffer array becomes one quoted string whose separator is a comma
  // alone, where ToText puts a space after it.
  EXPECT_EQ(Plain(),
            "{\"bits\":[true,false,true],\"buf\":\"YWJj\",\"bufs\":\"[YWJj,]\",\"emptyBuf\":\"\",\"list\":[{\"x\":1},"
            "{\"x\":1}],\"noBufs\":\"[]\",\"p\":{},\"ref\":{}}");
  JSON::JIStream typed;
  ASSERT_TRUE(typed.Parse(Typed()));
  EXPECT_EQ(typed.ReadObject("json").ToString(), "{\"type\":\"json\"}");
  EXPECT_EQ(typed.ReadObject("ref").ToString(), "{\"type\":\"Thing\",\"value\":{}}");
  EXPECT_EQ(typed.ReadObject("p").ToString(), "{\"type\":\"Point\",\"value\":{}}");
  EXPECT_EQ(typed.ReadObject("list").ReadString("type"), "Parameters[]");
  // The elements were given no type of their own, so each is labelled "Parameters".
  EXPECT_EQ(typed.ReadObject("list").ReadObjects("value")[0].ToString(),
            "{\"type\":\"Parameters\",\"value\":{\"x\":{\"type\":\"int32\",\"value\":1}}}");
}

// "broken" announces four bytes and has them, but the nested set ends right after its first field.
// "cut" announces one element and has no bytes for it. The plain form drops "cut" entirely, while
// the typed form still names its type.
TEST_F(ValueForms, UnreadableNestedSetIsTheErrorStringAndOtherFaultsDropTheMember) {
  ParametersImpl::Of(set).Store("broken", Bytes().U8(24).U64(4).U32(0x5A450001).Binary());
  ParametersImpl::Of(set).Store("cut", Bytes().U8(18).U64(1).Binary());
  set.WriteInt32("fine", 1);
  EXPECT_EQ(Plain(), "{\"broken\":\"ZEM::ValueType error\",\"fine\":1}");
  JSON::JIStream typed;
  ASSERT_TRUE(typed.Parse(Typed()));
  EXPECT_EQ(typed.ReadObject("cut").ToString(), "{\"type\":\"int32[]\"}");
}

TEST_F(ValueForms, StringifyPropertyAndReadJSON) {
  set.WriteInt32("n", 5);
  StoreJSONText("json", "{\"a\":[1,2]}");
  StoreJSONText("blank", "");
  set.WriteBuffer("buf", "{}", 2);
  ParametersImpl& body = ParametersImpl::Of(set);
  // An absent key yields a message as the result, so a caller cannot tell it from a property's
  // text by any status code.
  EXPECT_EQ(body.StringifyProperty("n"), "5");
  EXPECT_EQ(body.StringifyProperty("k"), "ParametersImpl::StringifyProperty(), property not found: k");
  JSON::JIStream json;
  ASSERT_EQ(body.ReadJSON("json", json), S_OK);
  EXPECT_EQ(json.ReadInt32s("a"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(body.ReadJSON("n", json), E_FAIL);
  // The bytes would parse as JSON; the read fails because the property was stored as a buffer.
  EXPECT_EQ(body.ReadJSON("buf", json), E_FAIL);
  EXPECT_EQ(body.ReadJSON("blank", json), E_FAIL);
}

}  // namespace
}  // namespace ZEM
