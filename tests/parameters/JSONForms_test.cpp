/*
 * Compares the plain, typed and export JSON texts of parameter sets byte for byte with a second
 * implementation kept here, which builds JSON::JOStream objects and prints them. In that
 * reference, Set walks a set's properties, Value picks a branch by the blob's tag, and Envelope
 * goes back into Set for nested sets. A value that cannot be read is left out or replaced by an
 * error text, and the form as a whole still succeeds. The last test does without the reference and
 * checks that text nested past the reader's limit is refused whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "HX/JSON.h"
#include "HX/Limits.h"
#include "parameters/ValueType.h"
#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

// The JSON forms as they were first built: a document of the output stream, walked member by member. The text
// writer must give the same bytes for every set.
namespace document {

// Declared ahead because Envelope calls it for nested sets while Set reaches Envelope through
// Value.
JSON::JOStream Set(const ParametersImpl& set, bool typed);

// Reads a count and that many fixed-width elements. The count is compared with the remaining bytes
// divided by the width, since multiplying a huge u64 count could wrap round and pass. With a width
// of 4, a count of 2 and 4 bytes left, 2 > 4 / 4 holds, so nothing is added under the key.
template <class T>
bool AddNumbers(BlobCursor& cursor, HX::StringView key, JSON::JOStream& out) {
  uint64_t count;
  // A bool takes one byte in the blob, while sizeof(bool) is left to the platform.
  constexpr size_t width = std::is_same_v<T, bool> ? 1 : sizeof(T);
  if (!cursor.Read(count) || count > cursor.Remains() / width) return false;
  std::vector<T> values(static_cast<size_t>(count));
  for (size_t i = 0; i < values.size(); ++i) {
    // The element goes through a local because std::vector<bool> packs its bits and has no bool
    // that Read could fill in place. The result of Read needs no test here, as the count was
    // checked above.
    T value{};
    cursor.Read(value);
    values[i] = value;
  }
  out.Add(key, values);
  return true;
}

/// Tag 24, a u64 size of at least 4 that the bytes hold, and the kind.
bool ReadHeader(BlobCursor& cursor, EnvelopeHeader& header) {
  uint8_t tag;
  // The size counts the four bytes of the kind as well, so it is checked against the remaining
  // bytes before the kind is read. A size of exactly 4 means an empty body.
  return cursor.Read(tag) && tag == Tags::Envelope && cursor.Read(header.size) && header.size >= 4 &&
         header.size <= cursor.Remains() && cursor.Read(header.kind);
}

// Joins the base64 texts without quotes, and the caller adds the result as one JSON string rather
// than as an array. The buffers "abc", empty and "d" give [YWJj,,ZA==]. The end of the blob ends
// the loop, not the total. On false the text may be half built and must not be used.
bool Buffers(const HX::Binary& blob, std::string& text) {
  BlobCursor cursor(blob);
  uint8_t tag;
  uint64_t total;
  if (!cursor.Read(tag) || tag != Tags::BufferArray || !cursor.Read(total)) return false;
  text = "[";
  while (!cursor.AtEnd()) {
    EnvelopeHeader header;
    if (!ReadHeader(cursor, header) || header.kind != EnvelopeKinds::Buffer) return false;
    text += HX::Binary(cursor.Here(), header.BodySize()).ToBase64();
    cursor.Skip(header.BodySize());
    if (!cursor.AtEnd()) text += ",";
  }
  text += "]";
  return true;
}

// Makes no room from the count in advance: a count larger than the bytes hold ends at the first
// string that cannot be read. The caller then drops the whole list, including the strings already
// appended.
bool Strings(BlobCursor& cursor, std::vector<std::string>& values) {
  uint64_t count;
  if (!cursor.Read(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view value;
    if (!cursor.ReadString(value)) return false;
    values.emplace_back(value);
  }
  return true;
}

// A kind outside the four branches adds nothing, and neither does a header that cannot be read.
// Failures differ by kind: a nested set that does not load leaves an error text under its key,
// while one bad element makes a whole array of sets disappear.
void Envelope(const HX::Binary& blob, HX::StringView key, JSON::JOStream& out, bool typed,
              const TypeRegistry& registry) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  if (!ReadHeader(cursor, header)) return;
  if (header.kind == EnvelopeKinds::Buffer) {
    out.Add(key, ValueType::BufferToBase64(cursor, header.BodySize()));
  } else if (header.kind == EnvelopeKinds::Object) {
    Parameters nested = ParametersImpl::MakeHandle(registry);
    // The nested set is loaded from the whole blob, envelope header included, so the cursor's
    // position plays no part.
    if (FAILED(ParametersImpl::Of(nested).FromBinary(blob))) {
      out.Add(key, ValueType::kErrorText);
    } else {
      out.Add(key, Set(ParametersImpl::Of(nested), typed));
    }
  } else if (header.kind == EnvelopeKinds::ParametersArray) {
    std::vector<HX::Binary> blobs;
    HX::StringView elementType;
    if (FAILED(ValueType::SplitParametersArray(blob, blobs, elementType))) return;
    std::vector<JSON::JOStream> elements;
    for (const HX::Binary& element : blobs) {
      Parameters set = ParametersImpl::MakeHandle(registry);
      if (FAILED(ParametersImpl::Of(set).FromBinary(element))) return;
      const ParametersImpl& body = ParametersImpl::Of(set);
      if (typed) {
        // Elements of one array may have different types, so the typed form names the type beside
        // each element.
        JSON::JOStream pair;
        pair.Add("type", body.GetObjectType());
        pair.Add("value", Set(body, true));
        elements.push_back(std::move(pair));
      } else {
        elements.push_back(Set(body, false));
      }
    }
    out.Add(key, elements);
  } else if (header.kind == EnvelopeKinds::ObjectReference) {
    // A reference is shown as an empty object, which keeps the stored address and process id out
    // of the text.
    out.Add(key, JSON::JOStream());
  }
}

// Adds at most one member to the output. The order of the tests matters: scalar tags lie below
// String, and StringArray must be caught before the range test that treats the remaining array
// tags as numbers. When nothing can be read, the plain form loses the key, but the typed form
// keeps a pair that holds only "type".
void Value(const HX::Binary& blob, HX::StringView key, JSON::JOStream& out, bool typed, const TypeRegistry& registry) {
  BlobCursor cursor(blob);
  uint8_t tag;
  if (!cursor.Read(tag)) return;
  if (tag < Tags::String) {
    VisitScalarType(tag, [&]<class T>(std::type_identity<T>) {
      T value{};
      if (cursor.Read(value)) out.Add(key, value);
    });
  } else if (tag == Tags::String) {
    std::string_view value;
    if (cursor.ReadString(value)) out.Add(key, value);
  } else if (tag == Tags::StringArray) {
    std::vector<std::string> values;
    if (Strings(cursor, values)) out.Add(key, values);
  } else if (tag <= Tags::LastArray) {
    // Subtracting the first array tag turns an array's tag into the scalar tag of its elements, so
    // one visitor serves both.
    VisitScalarType(tag - Tags::FirstArray, [&]<class T>(std::type_identity<T>) { AddNumbers<T>(cursor, key, out); });
  } else if (tag == Tags::Envelope) {
    Envelope(blob, key, out, typed, registry);
  } else if (tag == Tags::BufferArray) {
    std::string text;
    if (Buffers(blob, text)) out.Add(key, text);
  }
}

// Members come out in the order of Properties(), which the text writer has to follow for the bytes
// to match.
JSON::JOStream Set(const ParametersImpl& set, bool typed) {
  JSON::JOStream out;
  for (const auto& [name, blob] : set.Properties()) {
    if (typed) {
      JSON::JOStream pair;
      pair.Add("type", ValueType::GetTypeName(blob));
      Value(blob, "value", pair, true, set.GetRegistry());
      out.Add(name, pair);
    } else {
      Value(blob, name, out, false, set.GetRegistry());
    }
  }
  return out;
}

// Only a set that is both empty and untyped shortens to {}. An empty set of type Point still gets
// the full wrapper, because its type would be lost otherwise.
std::string Export(const ParametersImpl& set) {
  if (set.Properties().empty() && set.GetObjectType() == "Parameters") return "{}";
  JSON::JOStream out;
  out.Add("version", 3);
  out.Add("type", set.GetObjectType());
  out.Add("content", Set(set, true));
  return out.ToString();
}

}  // namespace document

class JSONForms : public ::testing::Test {
 protected:
  // The type name is set straight on the body and not through DeclareAsObject, so these tests can
  // use "Point" without declaring it in the registry.
  Parameters Typed(const char* type) {
    Parameters set = registry.NewSet();
    ParametersImpl::Of(set).SetObjectType(type);
    return set;
  }
  // Puts raw bytes under a key without going through the Write methods, which lets a test store
  // malformed blobs.
  void Store(Parameters& set, const char* key, const Bytes& bytes) {
    ParametersImpl::Of(set).Store(key, bytes.Binary());
  }

  /// A set holding `levels` sets, each inside the one before: through nested sets, or through one-element arrays.
  Parameters Chain(int levels, bool throughArrays) {
    // Built from the inside out: Chain(2, false) has the plain form {"n":{"n":{"x":1}}}, and
    // Chain(0, ...) is just the innermost set.
    Parameters set = registry.NewSet();
    set.WriteInt32("x", 1);
    for (int level = 0; level < levels; ++level) {
      Parameters outer = registry.NewSet();
      if (throughArrays) {
        outer.WriteParametersArray("a", "Parameters", std::vector<Parameters>{set});
      } else {
        outer.WriteParameters("n", set);
      }
      set = std::move(outer);
    }
    return set;
  }

  // As a fixture member it outlives the sets that are local to a test body.
  TestRegistry registry;
};

TEST_F(JSONForms, TextIsByteForByteTheDocumentsText) {
  int object = 0;
  // Each case receives its set by reference, so it can fill the set or replace it, as "empty
  // typed" does. The name labels a failed comparison.
  const std::vector<std::pair<std::string, std::function<void(Parameters&)>>> cases = {
      {"empty", [](Parameters&) {}},
      {"empty typed", [&](Parameters& s) { s = Typed("Point"); }},
      {"scalars at their limits",
       [](Parameters& s) {
         s.WriteBool("bool", true);
         s.WriteInt8("i8", -128);
         s.WriteUint8("u8", 255);
         s.WriteInt16("i16", -32768);
         s.WriteUint16("u16", 65535);
         s.WriteInt32("i32", std::numeric_limits<int32_t>::min());
         s.WriteUint32("u32", 4294967295u);
         s.WriteInt64("i64", std::numeric_limits<int64_t>::min());
         s.WriteUint64("u64", std::numeric_limits<uint64_t>::max());
         // 0.1f widened to a double is 0.10000000149011612, so both writers must agree on the
         // precision at which a float is printed.
         s.WriteFloat("f", 0.1f);
         s.WriteDouble("d", 0.1);
       }},
      {"floating point edges",
       [](Parameters& s) {
         // -0.0 compares equal to 0.0, so only a comparison of the text can show a lost sign.
         s.WriteDouble("negativeZero", -0.0);
         s.WriteDouble("nan", std::nan(""));
         s.WriteDouble("infinity", -HUGE_VAL);
         // 5e-324 is the smallest positive double and the next value the largest finite one, the
         // two ends of the exponent range.
         s.WriteDouble("tiny", 5e-324);
         s.WriteDouble("huge", 1.7976931348623157e308);
         s.WriteDouble("whole", 2.0);
         s.WriteFloat("floatInfinity", HUGE_VALF);
         s.WriteFloat("floatTiny", 1e-45f);
         s.WriteFloatArray("floats", {1.5f, std::nanf(""), 3.4028235e38f, -0.0f});
         s.WriteDoubleArray("doubles", {1e21, 1e-7, HUGE_VAL, 123456789.125});
       }},
      {"every array, empty or not",
       [](Parameters& s) {
         s.WriteBoolArray("bools", {true, false});
         s.WriteInt8Array("i8s", {-128, 0, 127});
         s.WriteUint8Array("u8s", {0, 255});
         s.WriteInt16Array("i16s", {-1});
         s.WriteUint16Array("u16s", {65535});
         s.WriteInt32Array("i32s", {-7, 7});
         s.WriteUint32Array("u32s", {4294967295u});
         s.WriteInt64Array("i64s", {std::numeric_limits<int64_t>::max()});
         s.WriteUint64Array("u64s", {std::numeric_limits<uint64_t>::max()});
         s.WriteStringArray("strings", {"a", "", "\"quoted\""});
         // A count of 0 still gives a key with an empty list, unlike an array that cannot be read,
         // which gives no key in the plain form.
         s.WriteInt32Array("noInts", std::vector<int32_t>());
         s.WriteBoolArray("noBools", std::vector<bool>());
         s.WriteStringArray("noStrings", std::vector<std::string>());
         s.WriteDoubleArray("noDoubles", std::vector<double>());
       }},
      {"texts that need escapes, in keys too",
       [](Parameters& s) {
         // JSON requires escapes for control characters up to 0x1f but not for 0x7f, so the last
         // two bytes stand on either side of that border.
         s.WriteString("quote\"back\\slash", "\"\\/\b\f\n\r\t\x01\x1f\x7f");
         // Sequences of two, three and four UTF-8 bytes.
         s.WriteString("unicode", "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80");
         // Invalid UTF-8 of several sorts: a byte that can never occur, a three-byte sequence cut
         // after two, and an overlong form of the slash.
         s.WriteString("broken \xff", "cut \xe2\x80 and \xc0\xaf");
         // The length is passed because a plain C string would end at the NUL.
         s.WriteString("nul", std::string("a\0b", 3));
         s.WriteString("", "");
         s.WriteStringArray("list", {"tab\t", "\xff"});
       }},
      {"buffers",
       [](Parameters& s) {
         s.WriteBuffer("bytes", "\x00\xff\x10", 3);
         s.WriteBuffer("empty", nullptr, 0);
         s.WriteBufferArray("list", {HX::Binary("abc", 3), HX::Binary(), HX::Binary("d", 1)});
         s.WriteBufferArray("none", {});
       }},
      {"nested sets and arrays of them",
       [&](Parameters& s) {
         Parameters point = Typed("Point");
         point.WriteInt32("x", 1);
         point.WriteStringArray("tags", {"a"});
         Parameters inner = registry.NewSet();
         inner.WriteParameters("point", "Point", point);
         inner.WriteParameters("empty", registry.NewSet());
         s.WriteParameters("inner", inner);
         s.WriteParametersArray("points", "Point", std::vector<Parameters>{point, point});
         s.WriteParametersArray("mixed", "Parameters", std::vector<Parameters>{inner, registry.NewSet()});
         s.WriteParametersArray("none", "Point", std::vector<Parameters>());
       }},
      {"references and JSON text",
       [&](Parameters& s) {
         s.WriteObjectAsReference("ref", "Thing", &object);
         Store(s, "json", Bytes().Envelope(0x5A450002, Bytes().Raw("{}", 2)));
         // An ordinary value beside the special ones shows that the separators stay right whatever
         // those wrote.
         s.WriteInt32("after", 1);
       }},
      {"values that cannot be read",
       [&](Parameters& s) {
         // The size of 4 covers the kind alone, so the set has no body to load.
         Store(s, "brokenSet", Bytes().U8(24).U64(4).U32(0x5A450001));
         // Promises two elements but holds the bytes of one.
         Store(s, "cutInts", Bytes().U8(18).U64(2).I32(1));
         Store(s, "cutStrings", Bytes().U8(12).U64(2).Str("a"));
         Store(s, "cutScalar", Bytes().U8(5).U8(1));
         Store(s, "unknownTag", Bytes().U8(26));
         Store(s, "noTag", Bytes());
         // The total of 13 is exactly one element header: 1 byte of tag, 8 of size and 4 of kind.
         Store(s, "badBufferArray", Bytes().U8(28).U64(13).U8(24).U64(4).U32(3));
         Store(s, "badElement", Bytes().U8(24).U64(4 + 4 + 4 + 8 + 4).U32(3).Str("P").U64(1).U32(0));
         // The third bool is stored as the byte 7, so the writers must agree on a byte that is
         // neither 0 nor 1.
         Store(s, "bits", Bytes().U8(13).U64(3).U8(1).U8(0).U8(7));
         Store(s, "z", Bytes().U8(5).I32(9));
       }},
  };
  for (const auto& [name, fill] : cases) {
    Parameters set = registry.NewSet();
    fill(set);
    const ParametersImpl& body = ParametersImpl::Of(set);
    VELUnicodeString plain, typed;
    // S_OK is expected even for the malformed blobs, since an unreadable value is not a failure of
    // the form.
    EXPECT_EQ(set.Stringify(plain), S_OK) << name;
    EXPECT_EQ(set.ToJSONWithType(typed), S_OK) << name;
    EXPECT_EQ(plain.ToUTF8(), document::Set(body, false).ToString()) << name;
    EXPECT_EQ(typed.ToUTF8(), document::Set(body, true).ToString()) << name;
    EXPECT_EQ(set.ExportToString().ToUTF8(), document::Export(body)) << name;
  }
}

TEST_F(JSONForms, FormsNestedDeeperThanAReaderAcceptsFailAndGiveNoText) {
  // Objects and arrays that the text opens: `fixed` ones (the outer set's object; in the typed form the pair of the
  // innermost int32 too; the export text's own object) and `perLevel` for each nested set: its object, and in the
  // typed form its {"type", "value"} pair; through an array, the array and in the typed form the element's pair.
  struct Case {
    const char* form;
    bool throughArrays;
    int fixed;
    int perLevel;
    // The division rounds down, so one more level always passes the limit. If the limit were 100,
    // typed text through arrays would give (100 - 2) / 4 = 24 levels, which open 98 objects and
    // arrays, while 25 levels would open 102.
    int Deepest() const { return (HX::kNestingLimit - fixed) / perLevel; }  // levels whose text a reader accepts
  };
  const Case cases[] = {
      {"plain", false, 1, 1}, {"typed", false, 2, 2}, {"export", false, 3, 2},
      {"plain", true, 1, 2},  {"typed", true, 2, 4},  {"export", true, 3, 4},
  };
  for (const Case& c : cases) {
    // The last depth that must work and the first that must fail.
    for (int levels : {c.Deepest(), c.Deepest() + 1}) {
      Parameters set = Chain(levels, c.throughArrays);
      const std::string form = c.form;
      // Old content shows that a failing form clears the text instead of leaving it alone.
      VELUnicodeString text("stale");
      long rc = S_OK;
      if (form == "plain") rc = set.Stringify(text);
      if (form == "typed") rc = set.ToJSONWithType(text);
      if (form == "export") text = set.ExportToString();
      const std::string label = form + (c.throughArrays ? " through arrays, " : ", ") + std::to_string(levels);
      if (levels == c.Deepest()) {
        EXPECT_EQ(rc, S_OK) << label;
        // Parsing the text ties the writer's limit to what the reader really accepts, not just to
        // the arithmetic above.
        JSON::JIStream read;
        EXPECT_TRUE(read.Parse(text)) << label;
        if (form == "export") {
          Parameters imported = registry.NewSet();
          EXPECT_TRUE(imported.ImportFromString(text)) << label;
          EXPECT_TRUE(imported == set) << label;
        }
      } else {
        // ExportToString returns no code, so its only sign of failure is the empty text.
        if (form != "export") {
          EXPECT_EQ(rc, E_FAIL) << label;
        }
        EXPECT_EQ(text.ToUTF8(), "") << label;
      }
    }
  }
}

}  // namespace
}  // namespace ZEM
