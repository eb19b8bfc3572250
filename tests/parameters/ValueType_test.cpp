/*
 * Tests how ValueType derives a type name, a category, a size and a type check from a stored
 * value's bytes. Most blobs come from the ordinary writers and are taken back out of the set's
 * body; damaged ones are built byte by byte. The name made by GetTypeName is the reference the
 * other answers are held to: HasTypeName must agree with it for every blob, and unreadable bytes
 * give kErrorText instead of a failure code.
 */
#include <gtest/gtest.h>

#include "parameters/ValueType.h"
#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

// The key must exist in the set, as nothing tests the lookup result before it is used.
HX::Binary Blob(const Parameters& set, const char* key) { return ParametersImpl::Of(set).FindProperty(key)->second; }

TEST(ValueType, NamesAndCategories) {
  EXPECT_EQ(ValueType::GetTypeIndex("json"), 29u);
  // A name that is no value type gets kValueTypeCount, one past the valid indexes, so callers must
  // compare before using the result as an index.
  EXPECT_EQ(ValueType::GetTypeIndex("Parameters"), kValueTypeCount);
  struct Case {
    std::string name;
    const char* category;
    const char* rest;
  };
  const Case cases[] = {
      {"int32[]", "basicArray", "int32"},
      {"buffer", "basic", "buffer"},
      {"buffer[]", "basicArray", "buffer"},
      {"ZEMPropertyDefinition[]", "typeArray", "ZEMPropertyDefinition"},
      {"ZEMPropertyDefinition", "type", "ZEMPropertyDefinition"},
      {"P", "type", "P"},
      {"json", "type", "json"},
      {"objectArray", "type", "objectArray"},
  };
  // Each case is copied because GetTypeCategory changes its argument: "int32[]" is classed as
  // basicArray and left as "int32". Only the brackets mark an array, so "objectArray" stays a
  // plain type, and "P" is shorter than the suffix looked for. "json" has a type index but still
  // counts as "type".
  for (Case c : cases) {
    EXPECT_STREQ(ValueType::GetTypeCategory(c.name), c.category) << c.rest;
    EXPECT_EQ(c.name, c.rest);
  }
}

TEST(ValueType, TypeNamesOfSetsArraysAndReferences) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  Parameters untyped = registry.NewSet();
  Parameters first(registry.NewSet());
  ParametersImpl::Of(first).SetObjectType("ZEMPropertyDefinition");
  Parameters second(registry.NewSet());
  ParametersImpl::Of(second).SetObjectType("ZEMEmitEventDefinition");
  set.WriteParameters("nested", untyped);
  set.WriteParametersArray("empty", "ZEMPropertyDefinition", std::vector<Parameters>());
  // Elements of differing types leave the array with the name it was written under. When all
  // agree, as in "same", their type replaces the written "Parameters". An empty array has no
  // elements to ask and keeps the written name.
  set.WriteParametersArray("mixed", "Parameters", std::vector<Parameters>{first, second});
  set.WriteParametersArray("same", "Parameters", std::vector<Parameters>{first, first});
  int object;
  set.WriteObjectAsReference("ref", "Thing", &object);
  EXPECT_EQ(ValueType::GetTypeName(Blob(set, "nested")), "Parameters");
  EXPECT_EQ(ValueType::GetTypeName(Blob(set, "empty")), "ZEMPropertyDefinition[]");
  EXPECT_EQ(ValueType::GetTypeName(Blob(set, "mixed")), "Parameters[]");
  EXPECT_EQ(ValueType::GetTypeName(Blob(set, "same")), "ZEMPropertyDefinition[]");
  EXPECT_EQ(ValueType::GetTypeName(Blob(set, "ref")), "Thing");
  EXPECT_TRUE(ValueType::CheckType(Blob(set, "same"), "ZEMPropertyDefinition", true));
  EXPECT_FALSE(ValueType::CheckType(Blob(set, "same"), "ZEMPropertyDefinition", false));
  EXPECT_FALSE(ValueType::IsObjectArray(Blob(set, "ref")));
  EXPECT_TRUE(ValueType::IsObjectArray(Blob(set, "empty")));
  // A single byte with nothing behind it: the name must come back as the error text without
  // reading past the end.
  EXPECT_EQ(ValueType::GetTypeName(HX::Binary("\x19", 1)), ValueType::kErrorText);
}

TEST(ValueType, ChecksAndSizes) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteInt32Array("ints", {1, 2});
  set.WriteInt16Array("shorts", {1, 2, 3});
  set.WriteBuffer("buffer", "0123456789", 10);
  set.WriteString("text", "abc");
  set.WriteStringArray("texts", {"ab", "cde"});
  set.WriteBufferArray("buffers", {HX::Binary("ab", 2)});
  EXPECT_TRUE(ValueType::CheckType(Blob(set, "ints"), "int32", true));
  // The array flag stands in for the brackets, so a name that still carries them does not match.
  EXPECT_FALSE(ValueType::CheckType(Blob(set, "ints"), "int32[]", true));
  EXPECT_FALSE(ValueType::CheckType(Blob(set, "ints"), "int32", false));
  EXPECT_TRUE(ValueType::CheckType(Blob(set, "buffer"), "buffer", false));
  EXPECT_FALSE(ValueType::CheckType(Blob(set, "buffer"), "buffer", true));
  EXPECT_TRUE(ValueType::CheckType(Blob(set, "buffers"), "buffer", true));
  EXPECT_EQ(ValueType::GetSize(Blob(set, "text")), 3u);
  // String sizes add up the characters, here 2 + 3, and number arrays count bytes, 3 elements of 2
  // each for "shorts". A buffer array reports 0 even though it holds data.
  EXPECT_EQ(ValueType::GetSize(Blob(set, "texts")), 5u);
  EXPECT_EQ(ValueType::GetSize(Blob(set, "shorts")), 6u);
  EXPECT_EQ(ValueType::GetSize(Blob(set, "buffer")), 10u);
  EXPECT_EQ(ValueType::GetSize(Blob(set, "buffers")), 0u);
}

// A set may carry any type name, even "int32". CheckType must look at how the value is stored as
// well as at the name, or a reader expecting a number would accept a set.
TEST(ValueType, SetsStoredUnderValueTypeNamesNeverPassForThoseValues) {
  TestRegistry registry;
  Parameters child(registry.NewSet());
  ParametersImpl::Of(child).SetObjectType("int32");
  Parameters set = registry.NewSet();
  set.WriteParameters("nested", child);
  set.WriteParametersArray("list", "Parameters", std::vector<Parameters>{child});
  int object;
  set.WriteObjectAsReference("ref", "string", &object);
  EXPECT_FALSE(ValueType::CheckType(Blob(set, "nested"), "int32", false));
  EXPECT_FALSE(ValueType::CheckType(Blob(set, "list"), "int32", true));
  EXPECT_FALSE(ValueType::CheckType(Blob(set, "ref"), "string", false));
}

// 21 bytes that claim 2^64-1 elements: the element walk must end with the bytes, not with the count.
TEST(ValueType, HugeElementCountsEndWithTheBytes) {
  // 1 + 8 + 4 + 8 bytes make the 21. The announced length of 12 is right, covering the last two
  // fields, so only the element count is false.
  HX::Binary blob = Bytes().U8(24).U64(12).U32(3).U64(UINT64_MAX).Binary();
  EXPECT_EQ(blob.GetSize(), 21u);
  EXPECT_EQ(ValueType::GetTypeName(blob), ValueType::kErrorText);
  EXPECT_FALSE(ValueType::CheckType(blob, "Parameters", true));
  std::vector<HX::Binary> elements;
  HX::StringView type;
  EXPECT_EQ(ValueType::SplitParametersArray(blob, elements, type), E_FAIL);
  // A failed split hands back no partial list.
  EXPECT_TRUE(elements.empty());
  // An element size that would wrap the position backwards is unreadable: a first one is an error, a later one
  // makes the elements differ.
  Bytes element = Bytes().U32(0x5A450001).Str("T").U32(82516);
  // UINT64_MAX - 3 is 2^64 - 4, so adding it to a position steps back by 4 and lands inside the
  // input again. A bound tested on the sum would let it through; the size has to be compared with
  // the bytes that remain.
  Bytes wrapped = Bytes().Envelope(3, Bytes().U64(2).U64(element.Size()).Add(element.Binary()).U64(UINT64_MAX - 3));
  EXPECT_EQ(ValueType::GetTypeName(wrapped.Binary()), "Parameters[]");
  Bytes firstBad = Bytes().Envelope(3, Bytes().U64(2).U64(UINT64_MAX).U64(0));
  EXPECT_EQ(ValueType::GetTypeName(firstBad.Binary()), ValueType::kErrorText);
}

// HasTypeName answers without handing out the name, so it could drift from GetTypeName. Each blob
// is asked for its own name and for a list of others, and must say yes exactly where the two
// strings are equal.
TEST(ValueType, HasTypeNameAgreesWithTheNameMade) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  Parameters named = registry.NewSet();
  ParametersImpl::Of(named).SetObjectType("json");  // a set named like a value type is still a set
  set.WriteInt32("int", 1);
  set.WriteInt32Array("ints", {1, 2});
  set.WriteString("text", "abc");
  set.WriteBuffer("buffer", "0123", 4);
  set.WriteBufferArray("buffers", {HX::Binary("ab", 2)});
  set.WriteParameters("named", named);
  set.WriteParametersArray("sets", "T", std::vector<Parameters>{named});
  int object;
  set.WriteObjectAsReference("ref", "Thing", &object);
  std::vector<HX::Binary> blobs;
  for (auto it = ParametersImpl::Of(set).PropertiesBegin(); it != ParametersImpl::Of(set).PropertiesEnd(); ++it) {
    blobs.push_back(it->second);
  }
  // These three are added by hand: a JSON envelope, a lone byte and the false element count. The
  // last two are unreadable, and for them the error text itself counts as the name.
  blobs.push_back(Bytes().Envelope(EnvelopeKinds::Json, Bytes().Str("{}")).Binary());
  blobs.push_back(HX::Binary("\x19", 1));
  blobs.push_back(Bytes().U8(24).U64(12).U32(3).U64(UINT64_MAX).Binary());
  // "jso" is a beginning of "json" and "[]" an ending of "T[]", so a comparison that looks at just
  // part of a name fails here.
  const std::string others[] = {
      "int32", "int32[]", "json", "T", "T[]", "[]", "buffer", "Thing", "", "jso", std::string(ValueType::kErrorText)};
  for (const HX::Binary& blob : blobs) {
    const std::string name = ValueType::GetTypeName(blob);
    EXPECT_TRUE(ValueType::HasTypeName(blob, name)) << name;
    for (const std::string& other : others) EXPECT_EQ(ValueType::HasTypeName(blob, other), other == name) << name;
  }
}

}  // namespace
}  // namespace ZEM
