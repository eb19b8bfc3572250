/*
 * Checks that typed values written to a parameter set come back exactly, and what a call returns
 * and leaves behind when type, range or encoding doesn't fit. Values enter through typed writers,
 * hand-built binary data or number conversion, and are compared through typed readers, value text
 * or set equality. Output arguments are often preset before a failing call, because whether they
 * are kept or emptied depends on the overload. A fixture adds a declared type whose default is
 * found when the set has no value of its own, and the last cases cover merging, equality and
 * assignment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

TEST(Parameters, ReadsOnlyTheExactTypeThatWasWritten) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteInt32("x", 7);
  int64_t wide = 1;
  uint32_t unsignedValue = 1;
  double real = 1;
  // The value 7 would fit all three types, but reads neither widen nor convert; the stored type
  // has to match.
  EXPECT_EQ(set.ReadInt64("x", wide), E_FAIL);
  EXPECT_EQ(set.ReadUint32("x", unsignedValue), E_FAIL);
  EXPECT_EQ(set.ReadDouble("x", real), E_FAIL);
  EXPECT_EQ(wide, 1);  // outputs untouched on failure
  int32_t value = 0;
  EXPECT_EQ(set.ReadInt32(VELUnicodeString("x"), value), S_OK);
  EXPECT_EQ(value, 7);
  // Writing to an existing name replaces its type along with its value, so the int32 read that
  // worked above now fails.
  set.WriteString("x", "now a string");
  EXPECT_EQ(set.ReadInt32("x", value), E_FAIL);
}

// Callers name T explicitly, which fixes the signatures of both member pointers and so picks one
// overload of the writer and one of the reader.
template <class T>
void ExpectScalarRoundTrip(Parameters& set, long (Parameters::*write)(const char*, T),
                           long (Parameters::*read)(const char*, T&) const, T value) {
  ASSERT_EQ((set.*write)("v", value), S_OK);
  // Starts at zero, and none of the values passed in is zero, so a read that reports success
  // without storing anything is caught.
  T back{};
  ASSERT_EQ((set.*read)("v", back), S_OK);
  EXPECT_EQ(back, value);
}

template <class T>
void ExpectArrayRoundTrip(Parameters& set, long (Parameters::*write)(const char*, const std::vector<T>&),
                          long (Parameters::*read)(const char*, std::vector<T>&) const, std::vector<T> values) {
  ASSERT_EQ((set.*write)("a", values), S_OK);
  // Starts with one element, so a read that appended to the output would give a list one too long.
  // This also gives the empty int16 list something to clear.
  std::vector<T> back{T{}};
  ASSERT_EQ((set.*read)("a", back), S_OK);
  EXPECT_EQ(back, values);
}

TEST(Parameters, EveryNumericKindRoundTripsItsExtremes) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  // The calls share the names "v" and "a", so each write also replaces a value of another type
  // left by the call before.
  ExpectScalarRoundTrip<bool>(set, &Parameters::WriteBool, &Parameters::ReadBool, true);
  ExpectScalarRoundTrip<int8_t>(set, &Parameters::WriteInt8, &Parameters::ReadInt8, INT8_MIN);
  ExpectScalarRoundTrip<uint8_t>(set, &Parameters::WriteUint8, &Parameters::ReadUint8, UINT8_MAX);
  ExpectScalarRoundTrip<int16_t>(set, &Parameters::WriteInt16, &Parameters::ReadInt16, INT16_MIN);
  ExpectScalarRoundTrip<uint16_t>(set, &Parameters::WriteUint16, &Parameters::ReadUint16, UINT16_MAX);
  ExpectScalarRoundTrip<int32_t>(set, &Parameters::WriteInt32, &Parameters::ReadInt32, INT32_MIN);
  ExpectScalarRoundTrip<uint32_t>(set, &Parameters::WriteUint32, &Parameters::ReadUint32, UINT32_MAX);
  ExpectScalarRoundTrip<int64_t>(set, &Parameters::WriteInt64, &Parameters::ReadInt64, INT64_MIN);
  ExpectScalarRoundTrip<uint64_t>(set, &Parameters::WriteUint64, &Parameters::ReadUint64, UINT64_MAX);
  // -0.1 has no exact binary form, yet the exact comparison holds because the value stays a float
  // all the way; a detour through text could round it.
  ExpectScalarRoundTrip<float>(set, &Parameters::WriteFloat, &Parameters::ReadFloat, -0.1f);
  ExpectScalarRoundTrip<double>(set, &Parameters::WriteDouble, &Parameters::ReadDouble, 1e300);
  ExpectArrayRoundTrip<bool>(set, &Parameters::WriteBoolArray, &Parameters::ReadBoolArray, {true, false, true});
  ExpectArrayRoundTrip<int8_t>(set, &Parameters::WriteInt8Array, &Parameters::ReadInt8Array, {INT8_MIN, 0});
  ExpectArrayRoundTrip<uint8_t>(set, &Parameters::WriteUint8Array, &Parameters::ReadUint8Array, {UINT8_MAX});
  ExpectArrayRoundTrip<int16_t>(set, &Parameters::WriteInt16Array, &Parameters::ReadInt16Array, {});
  ExpectArrayRoundTrip<uint16_t>(set, &Parameters::WriteUint16Array, &Parameters::ReadUint16Array, {1, 2});
  ExpectArrayRoundTrip<int32_t>(set, &Parameters::WriteInt32Array, &Parameters::ReadInt32Array, {INT32_MIN});
  ExpectArrayRoundTrip<uint32_t>(set, &Parameters::WriteUint32Array, &Parameters::ReadUint32Array, {UINT32_MAX});
  ExpectArrayRoundTrip<int64_t>(set, &Parameters::WriteInt64Array, &Parameters::ReadInt64Array, {INT64_MAX, -1});
  ExpectArrayRoundTrip<uint64_t>(set, &Parameters::WriteUint64Array, &Parameters::ReadUint64Array, {UINT64_MAX});
  ExpectArrayRoundTrip<float>(set, &Parameters::WriteFloatArray, &Parameters::ReadFloatArray, {1.5f, -2});
  ExpectArrayRoundTrip<double>(set, &Parameters::WriteDoubleArray, &Parameters::ReadDoubleArray, {0.1, 2});
}

TEST(Parameters, ArrayFromPointerAndCountMatchesTheVectorForm) {
  TestRegistry registry;
  Parameters a = registry.NewSet();
  Parameters b = registry.NewSet();
  const int32_t values[] = {4, 5};
  a.WriteInt32Array("v", values, 2);
  b.WriteInt32Array("v", std::vector<int32_t>{4, 5});
  EXPECT_TRUE(a == b);
  // A null pointer is refused when the count says there is something to read, and nothing is
  // stored under the name. With a count of zero it is accepted and stores an empty list.
  EXPECT_EQ(a.WriteInt32Array("e", static_cast<const int32_t*>(nullptr), 3), E_POINTER);
  EXPECT_EQ(a.WriteBuffer("e", nullptr, 3), E_POINTER);
  EXPECT_FALSE(a.HasOwnZEMProperty("e"));
  EXPECT_EQ(a.WriteInt32Array("e", static_cast<const int32_t*>(nullptr), 0), S_OK);
  std::vector<int32_t> read{9};
  EXPECT_EQ(a.ReadInt32Array("e", read), S_OK);
  EXPECT_TRUE(read.empty());
  // Removes the extra property so that the two sets can be compared as equal again after the
  // string lists are written.
  a.RemoveProperty("e");
  a.WriteStringArray("s", {"x", "y"});
  b.WriteStringArray("s", std::vector<std::string>{"x", "y"});
  EXPECT_TRUE(a == b);
}

TEST(Parameters, BoolBytesOtherThanZeroReadAsTrue) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  // Built by hand because the bool writers take a bool and can't be asked for a byte of 2 or 7.
  // The length 3 covers the list bytes 0, 2 and 1; the single value "b" has no length before its
  // byte.
  ASSERT_EQ(set.FromBinary(Bytes().Header().Str("a").U8(13).U64(3).U8(0).U8(2).U8(1).Str("b").U8(0).U8(7).Binary()),
            S_OK);
  std::vector<bool> values;
  ASSERT_EQ(set.ReadBoolArray("a", values), S_OK);
  EXPECT_EQ(values, (std::vector<bool>{false, true, true}));
  bool value = false;
  ASSERT_EQ(set.ReadBool("b", value), S_OK);
  EXPECT_TRUE(value);
}

TEST(Parameters, StringReadsAndTheirOutputsOnFailure) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  // The length is passed because the constructor from a plain literal stops at the first NUL and
  // would keep just "a".
  std::string withNul("a\0b", 3);
  set.WriteString("s", withNul);
  set.WriteString(VELUnicodeString("u"), VELUnicodeString("é"));
  std::string text;
  ASSERT_EQ(set.ReadString("s", text), S_OK);
  EXPECT_EQ(text, withNul);
  VELUnicodeString unicode;
  ASSERT_EQ(set.ReadString("u", unicode), S_OK);
  EXPECT_EQ(unicode, "é");
  // The std::string form empties its output on failure; the text form leaves it.
  text = "kept?";
  EXPECT_EQ(set.ReadString("missing", text), E_FAIL);
  EXPECT_EQ(text, "");
  unicode = "kept";
  EXPECT_EQ(set.ReadString("missing", unicode), E_FAIL);
  EXPECT_EQ(unicode, "kept");
  std::vector<VELUnicodeString> list{"old"};
  // Reading a single string as a list is a type mismatch, and the old element stays in the output.
  EXPECT_EQ(set.ReadStringArray("s", list), E_FAIL);
  EXPECT_EQ(list.size(), 1u);
}

TEST(Parameters, BuffersReadAnyEnvelopeAndOwnValuesOnly) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteBuffer("b", "xyz", 3);
  set.WriteBuffer("empty", nullptr, 0);
  set.WriteInt32("i", 1);
  HX::Binary buffer;
  ASSERT_EQ(set.ReadBuffer("b", buffer), S_OK);
  EXPECT_EQ(buffer.ToString(), "xyz");
  ASSERT_EQ(set.ReadBuffer("empty", buffer), S_OK);
  EXPECT_TRUE(buffer.IsEmpty());
  buffer = HX::Binary("q", 1);
  EXPECT_EQ(set.ReadBuffer("i", buffer), E_FAIL);
  // A value of the wrong type empties the buffer, whereas an absent name, tested next, leaves its
  // old content "q".
  EXPECT_TRUE(buffer.IsEmpty());
  buffer = HX::Binary("q", 1);
  EXPECT_EQ(set.ReadBuffer("absent", buffer), E_FAIL);
  EXPECT_EQ(buffer.ToString(), "q");
  const void* data = nullptr;
  uint64_t size = 5;
  EXPECT_EQ(set.ReadBuffer("absent", data, size), E_FAIL);
  // The form with pointer and size behaves differently from the one above: for an absent name it
  // sets the size to zero, so a caller can't go on with an old count.
  EXPECT_EQ(size, 0u);
  // A JSON-text envelope reads as its bytes.
  Parameters json = registry.NewSet();
  // The length 6 is the four bytes of the envelope kind plus the two bytes of text; the read
  // returns the text without the kind.
  json.FromBinary(Bytes().Header().Str("j").U8(24).U64(6).U32(0x5A450002).Raw("{}", 2).Binary());
  ASSERT_EQ(json.ReadBuffer("j", buffer), S_OK);
  EXPECT_EQ(buffer.ToString(), "{}");
}

TEST(Parameters, BufferArraysAppendAndStopAtTheFirstUnreadableElement) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteBufferArray("list", {HX::Binary("a", 1), HX::Binary()});
  // Buffer lists are appended to the output, unlike the numeric lists: "old" stays at index 0 and
  // the two stored buffers follow, giving three. Callers reusing a vector must clear it first, as
  // is done further down.
  std::vector<HX::Binary> buffers{HX::Binary("old", 3)};
  ASSERT_EQ(set.ReadBufferArray("list", buffers), S_OK);
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[1].ToString(), "a");
  EXPECT_TRUE(buffers[2].IsEmpty());
  // One good element, then ten junk bytes: one empty buffer marks the fault, not one per byte.
  Bytes junk = Bytes().U8(28).U64(24).U8(24).U64(5).U32(1).U8('z');
  for (int i = 0; i < 10; ++i) junk.U8(0xEE);
  set.FromBinary(Bytes().Header().Str("list").Add(junk.Binary()).Binary());
  buffers.clear();
  EXPECT_EQ(set.ReadBufferArray("list", buffers), E_FAIL);
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].ToString(), "z");
  EXPECT_TRUE(buffers[1].IsEmpty());
}

// Only buffers are elements of a buffer array, as its JSON and text forms hold: an envelope of any other kind is
// refused in each of the three, and the read goes on past it.
TEST(Parameters, BufferArraysRefuseElementsOfAnyOtherEnvelopeKind) {
  TestRegistry registry;
  // Kind 1, used by the two good neighbours in the list below, is left out; the others include
  // values next to it, the JSON-text kind and the largest 32-bit number.
  const uint32_t otherKinds[] = {0, 2, 3, 5, 0x5A450001, 0x5A450002, 0xFFFFFFFF};
  for (const uint32_t kind : otherKinds) {
    // Three elements of 14 bytes each give the list length of 42, so the list itself is well
    // formed and the middle kind is the sole reason to refuse.
    const Bytes list =
        Bytes().U8(28).U64(42).U8(24).U64(5).U32(1).U8('a').U8(24).U64(5).U32(kind).U8('x').U8(24).U64(5).U32(1).U8(
            'b');
    Parameters set = registry.NewSet();
    ASSERT_EQ(set.FromBinary(Bytes().Header().Str("list").Add(list.Binary()).Binary()), S_OK) << kind;
    std::vector<HX::Binary> buffers;
    // The call fails as a whole, yet both good buffers are delivered. An empty one holds the place
    // of the refused element, so "b" stays at index 2 as in the stored list.
    EXPECT_EQ(set.ReadBufferArray("list", buffers), E_FAIL) << kind;
    ASSERT_EQ(buffers.size(), 3u) << kind;
    EXPECT_EQ(buffers[0].ToString(), "a");
    EXPECT_TRUE(buffers[1].IsEmpty()) << kind;
    EXPECT_EQ(buffers[2].ToString(), "b");
    VELUnicodeString json;
    // Two outcomes are accepted: the whole set refuses to become JSON, or the JSON comes out
    // without this property. What must not happen is "list" appearing in it.
    EXPECT_TRUE(FAILED(set.Stringify(json)) || json.ToUTF8().find("\"list\"") == std::string::npos) << kind;
    EXPECT_EQ(ParametersImpl::Of(set).StringifyProperty("list"), "ZEM::ValueType error") << kind;
  }
}

TEST(Parameters, NumbersAsDeclaredScalarTypes) {
  struct Case {
    const char* type;
    double value;
    long rc;
    const char* stored;  // the value text of what was stored
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The range test comes before the fraction is cut: 127.5 would become 127 but is refused for
  // int8, as is -128.5. 9223372036854775808 is two to the 63rd, one above the largest int64, and
  // fits uint64. A float takes 1e300 as infinity and still succeeds. E_INVALIDARG stands for a
  // number that doesn't fit, E_FAIL for a type that isn't numeric.
  const Case cases[] = {
      {"int8", 127, S_OK, "127"},
      {"int8", 127.5, E_INVALIDARG, nullptr},
      {"int8", -128.5, E_INVALIDARG, nullptr},
      {"int32", -3.7, S_OK, "-3"},
      {"uint8", -1, E_INVALIDARG, nullptr},
      {"uint32", 4294967295.0, S_OK, "4294967295"},
      {"int64", 9223372036854775808.0, E_INVALIDARG, nullptr},
      {"uint64", 9223372036854775808.0, S_OK, "9223372036854775808"},
      {"int16", nan, E_INVALIDARG, nullptr},
      {"float", 1e300, S_OK, "inf"},
      {"double", 0.5, S_OK, "0.5"},
      {"bool", 1, E_FAIL, nullptr},
      {"string", 1, E_FAIL, nullptr},
  };
  TestRegistry registry;
  for (const Case& c : cases) {
    // A new set for each case, so that an empty set after a refusal proves nothing was stored.
    Parameters set = registry.NewSet();
    EXPECT_EQ(ParametersImpl::Of(set).WriteNumberAsType("n", c.type, c.value), c.rc) << c.type << " " << c.value;
    if (!c.stored) {
      EXPECT_TRUE(set.IsEmpty()) << c.type;
      continue;
    }
    std::string type;
    ASSERT_TRUE(set.Exists("n", type));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(ParametersImpl::Of(set).StringifyProperty("n"), c.stored) << c.type;
  }
}

TEST(Parameters, NumberListsWrapToTheElementWidthWithoutUndefinedCasts) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  ParametersImpl& body = ParametersImpl::Of(set);
  // Lists have no range test here, unlike single numbers: 300 wraps to 300 - 256 = 44, -1 to 255,
  // and 2.9 is cut to 2.
  ASSERT_EQ(body.WriteNumberArrayAsType("u8", "uint8[]", {300, -1, 2.9}), S_OK);
  std::vector<uint8_t> bytes;
  set.ReadUint8Array("u8", bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{44, 255, 2}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_EQ(body.WriteNumberArrayAsType("i32", "int32[]", {1e30, nan, -2.5}), S_OK);
  std::vector<int32_t> ints;
  set.ReadInt32Array("i32", ints);
  // NaN must give 0 and -2.5 must give -2. The element made from 1e30 has to exist, but its value
  // is left open.
  ASSERT_EQ(ints.size(), 3u);
  EXPECT_EQ(ints[1], 0);
  EXPECT_EQ(ints[2], -2);
  EXPECT_EQ(body.WriteNumberArrayAsType("s", "string[]", {1}), E_FAIL);
  // A scalar type name is refused for a list even though int8 is numeric; the name has to carry
  // the brackets.
  EXPECT_EQ(body.WriteNumberArrayAsType("s", "int8", {1}), E_FAIL);
}

class ParametersWithDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    definition = registry.Declare("Shape");
    auto& sides = definition->Add("sides", PropertyKinds::Basic, "int32");
    // A default is a small parameter set of its own, holding the value under the same name as the
    // property it belongs to.
    sides.default_ = std::make_unique<Parameters>(registry.NewSet());
    sides.default_->WriteInt32("sides", 4);
    definition->Add("name", PropertyKinds::Basic, "string");
    // Comes after the type is declared, since the set takes its defaults from the registry's
    // definition of "Shape".
    ASSERT_EQ(set.DeclareAsObject("Shape"), S_OK);
  }

  // Has to stay above the set: members are initialized in the order of declaration, and the set is
  // created from this registry.
  TestRegistry registry;
  std::shared_ptr<testing::TestDefinition> definition;
  Parameters set = registry.NewSet();
};

TEST_F(ParametersWithDefaults, AbsentNameReadsItsDefaultButAWrongTypeDoesNot) {
  int32_t sides = 0;
  EXPECT_EQ(set.ReadInt32("sides", sides), S_OK);
  EXPECT_EQ(sides, 4);
  // Exists counts a default as present, while the own-property test and removal look at the set's
  // own values. Removing "sides" therefore reports false, and the default stays.
  EXPECT_TRUE(set.Exists("sides"));
  EXPECT_FALSE(set.HasOwnZEMProperty("sides"));
  EXPECT_FALSE(set.RemoveProperty("sides"));
  set.WriteString("sides", "many");
  // An own value hides the default from reads even when its type is wrong, so the caller gets a
  // failure, not 4.
  EXPECT_EQ(set.ReadInt32("sides", sides), E_FAIL);
  // Past the wrongly typed own value, the default still answers the typed test.
  EXPECT_TRUE(set.ExistsWithType("sides", "int32"));
  EXPECT_FALSE(set.HasOwnZEMPropertyWithType("sides", "int32"));
  // "name" is declared without a default, and a declaration alone doesn't make a property exist.
  EXPECT_FALSE(set.ExistsWithType("name", "string"));
}

TEST_F(ParametersWithDefaults, ExtractTakesOwnValuesAndTheDefaultVariantOneLevel) {
  Parameters target = registry.NewSet();
  EXPECT_EQ(set.Extract("sides", target, "s"), E_FAIL);
  EXPECT_EQ(set.ExtractWithDefaultValue("sides", target, "s"), S_OK);
  int32_t s = 0;
  target.ReadInt32("s", s);
  EXPECT_EQ(s, 4);
  set.WriteInt32("own", 1);
  // Source and target are the same set and the same name here, so the value must survive being
  // replaced by itself.
  EXPECT_EQ(set.Extract("own", set, "own"), S_OK);
  EXPECT_EQ(set.Extract("own", set, "copy"), S_OK);
  EXPECT_TRUE(set.HasOwnZEMProperty("copy"));
}

TEST_F(ParametersWithDefaults, CopiesDropTheDefaultsUnlessSwitchedOn) {
  Parameters copy(set);
  int32_t sides = 0;
  EXPECT_EQ(copy.ReadInt32("sides", sides), E_FAIL);  // ZEM_PARAMETERS_DEFAULT_VALUE is not set here
  // The copy keeps the type name although it lost the defaults, so the name alone doesn't tell
  // whether defaults will be found.
  EXPECT_EQ(copy.GetObjectType(), "Shape");
  Parameters moved(std::move(copy));
  EXPECT_EQ(moved.GetObjectType(), "Shape");
  // Gives up the declared type, and the default of 4 goes with it.
  set.DeclareAsParameters();
  EXPECT_EQ(set.ReadInt32("sides", sides), E_FAIL);
  EXPECT_EQ(set.GetObjectType(), "Parameters");
}

TEST(Parameters, OverrideWithMergesAndUntypesOnAnotherType) {
  TestRegistry registry;
  Parameters set(registry.NewSet());
  ParametersImpl::Of(set).SetObjectType("A");
  set.WriteInt32("a", 1);
  set.WriteInt32("b", 1);
  Parameters other = registry.NewSet();
  ParametersImpl::Of(other).SetObjectType("B");
  // The other set is empty, so nothing is merged and S_FALSE says so. The type stays "A" even
  // though the two types differ.
  EXPECT_EQ(set.OverrideWith(other), S_FALSE);
  EXPECT_EQ(set.GetObjectType(), "A");
  other.WriteInt32("b", 2);
  other.WriteInt32("c", 3);
  EXPECT_EQ(set.OverrideWith(other), S_OK);
  // Once properties of a "B" have been merged into an "A", the result is neither, so it falls back
  // to the general type. The merge keeps "a", replaces "b" with 2 and adds "c".
  EXPECT_EQ(set.GetObjectType(), "Parameters");
  int32_t b = 0;
  set.ReadInt32("b", b);
  EXPECT_EQ(b, 2);
  EXPECT_TRUE(set.HasOwnZEMProperty("a"));
  EXPECT_TRUE(set.HasOwnZEMProperty("c"));
}

TEST(Parameters, EqualityIsTypeAndOwnBytes) {
  TestRegistry registry;
  Parameters a = registry.NewSet();
  Parameters b = registry.NewSet();
  a.WriteInt32("x", 1);
  b.WriteInt32("x", 1);
  EXPECT_TRUE(a == b);
  // The own properties are still identical; the type name alone makes the sets unequal.
  ParametersImpl::Of(b).SetObjectType("Point");
  EXPECT_FALSE(a == b);
  ParametersImpl::Of(b).SetObjectType("");
  EXPECT_EQ(b.GetObjectType(), "Parameters");
  EXPECT_TRUE(a == b);
  // The same number 1 under another type makes the sets differ again, as equality doesn't compare
  // by numeric value.
  b.WriteInt64("x", 1);
  EXPECT_FALSE(a == b);
}

TEST(Parameters, ExistsReportsTheTypeFoundOrLeavesIt) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteUint8("u", 1);
  VELUnicodeString type("old");
  EXPECT_TRUE(set.Exists(VELUnicodeString("u"), type));
  EXPECT_EQ(type, "uint8");
  // For an absent name this form empties the type text, while the std::string form below leaves
  // it. That is the reverse of the string reads, where std::string is the one emptied.
  EXPECT_FALSE(set.Exists("absent", type));
  EXPECT_EQ(type, "");
  std::string narrow = "old";
  EXPECT_FALSE(set.Exists("absent", narrow));
  EXPECT_EQ(narrow, "old");
}

TEST(Parameters, AssignmentTakesTheOtherRegistryAndSelfAssignmentKeepsAll) {
  TestRegistry first;
  TestRegistry second;
  Parameters a = first.NewSet();
  Parameters b = second.NewSet();
  b.WriteInt32("x", 1);
  a = b;
  // Compared by address: after the assignment the set belongs to the second registry, not the one
  // that created it.
  EXPECT_EQ(&ParametersImpl::Of(a).GetRegistry(), &second);
  // Another name for the same set, so source and target coincide in both assignments below.
  // Clearing the target before taking over the source would lose "x".
  Parameters& self = a;
  a = self;
  EXPECT_TRUE(a.HasOwnZEMProperty("x"));
  a = std::move(self);
  EXPECT_TRUE(a.HasOwnZEMProperty("x"));
}

}  // namespace
}  // namespace ZEM
