/*
 * Checks the JSON reader JIStream, the writer JOStream, the visitor walk over parsed members and
 * the ChannelInfos values read from JSON. Most tests parse a literal and query it by key, or add
 * members and compare the exact text written; several pass the result through the other class to
 * show that nothing is lost on the way. The visitor tests turn a walk into a log string, so that
 * order, choice of visit and early stop show in one comparison. The locale fixture changes
 * process-wide state and puts the numeric locale back after its test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <atomic>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "HX/ChannelInfos.h"
#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/Limits.h"
#include "HX/Result.h"

namespace {

using JSON::JIStream;
using JSON::JOStream;

// Records every visit as one line, so that a test can compare the whole walk.
class RecordingVisitor : public JSON::JVisitor {
 public:
  using JSON::JVisitor::Visit;
  // The flag goes to the base class, which answers with it for visits that are not overridden;
  // refuse names the key at which Note returns false. The using-declaration above is needed
  // because overriding some Visit overloads hides the rest.
  explicit RecordingVisitor(bool accept = true, std::string refuse = "")
      : JVisitor(accept), refuse_(std::move(refuse)) {}

  bool VisitNullValue(const HX::StringView& key) override { return Note(key, "null"); }
  bool Visit(const HX::StringView& key, const std::vector<double>& v) override {
    return Note(key, "numbers " + std::to_string(v.size()));
  }
  bool Visit(const HX::StringView& key, const std::vector<JIStream>& v) override {
    return Note(key, "objects " + std::to_string(v.size()));
  }
  bool Visit(const HX::StringView& key, const std::vector<bool>& v) override {
    return Note(key, "bools " + std::to_string(v.size()));
  }
  bool Visit(const HX::StringView& key, const std::vector<std::string>& v) override {
    return Note(key, "strings " + std::to_string(v.size()));
  }
  bool Visit(const HX::StringView& key, double v) override { return Note(key, "number " + std::to_string(v)); }
  bool Visit(const HX::StringView& key, const JIStream& v) override {
    return Note(key, "object " + std::to_string(v.Size()));
  }
  bool Visit(const HX::StringView& key, bool v) override { return Note(key, v ? "true" : "false"); }
  bool Visit(const HX::StringView& key, const HX::StringView& v) override {
    return Note(key, "string " + v.ToString());
  }
  // A mixed array arrives as JSON text, not as elements, so the log can show its content and not
  // just a count.
  bool VisitMixedArray(const HX::StringView& key, const std::string& json) override {
    return Note(key, "mixed " + json);
  }
  bool EndOfFile() override {
    log += "end;";
    return true;
  }

  std::string log;

 private:
  // Logs before it decides, so a refused member still appears in the log as the last one visited.
  bool Note(const HX::StringView& key, const std::string& what) {
    log += key.ToString() + "=" + what + ";";
    return key.ToString() != refuse_;
  }
  std::string refuse_;
};

TEST(JIStream, ParsesOnlyObjects) {
  // Besides other root kinds and broken syntax, the list has a byte that no UTF-8 text may contain
  // (0xFF), a leading zero, and 1e999, which follows the grammar but is too large for a double.
  const char* refused[] = {"",           "[]",
                           "1",          "\"s\"",
                           "null",       "{",
                           "{\"a\":1,}", "{\"a\":1} x",
                           "{'a':1}",    "{\"a\":\"\xFF\"}",
                           "{\"a\":01}", "{\"a\":1e999}",
                           "{\"a\" 1}"};
  for (const char* text : refused) {
    JIStream in;
    EXPECT_FALSE(in.Parse(text)) << text;
    EXPECT_TRUE(in.Empty());
  }
  JIStream in;
  EXPECT_TRUE(in.Parse("  {\"a\": 1}\n"));
  EXPECT_EQ(in.ReadInt32("a"), 1);
  // The stream already holds a document here, so this shows that a failed parse drops the earlier
  // content too.
  EXPECT_FALSE(in.Parse("[1]"));
  EXPECT_FALSE(in.Exist("a"));  // a failed parse leaves the stream empty
}

// Every entry point that reads JSON text reads all of it: a byte after the value, a NUL among them, refuses the
// text, while whitespace after it is allowed.
TEST(JIStream, EveryReaderRefusesAnyByteAfterTheValueNulIncluded) {
  using namespace std::string_literals;
  char pattern[] = "/tmp/hx-json-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/text.json";
  // Each reader is reduced to a function from text to accepted or not, so one list of texts can be
  // run through them all. The file reader writes the text to disk first, and a failed write would
  // count as a refusal; the accepted text at the end of the loop rules that out.
  const struct {
    const char* name;
    std::function<bool(const std::string&)> read;
  } readers[] = {
      {"Parse(string_view)", [](const std::string& t) { return JIStream().Parse(std::string_view(t)); }},
      {"Parse(VELUnicodeString)", [](const std::string& t) { return JIStream().Parse(VELUnicodeString(t)); }},
      {"ParseFile", [&](const std::string& t) { return HX::writeFile(file, t) && JIStream().ParseFile(file); }},
      {"ChannelInfos::FromJSON",
       [](const std::string& t) {
         HX::ChannelInfos infos;
         return HX::ChannelInfos::FromJSON(t, infos) == S_OK;
       }},
      {"AddRawString", [](const std::string& t) { return JOStream().AddRawString("v", t); }},
  };
  const std::string value = R"({"a":1})";
  // The s suffix makes a std::string that knows its length, so a NUL and the bytes after it
  // survive the concatenation; a plain literal would stop at the NUL. The NUL stands after, before
  // and inside the value, and within a quoted string, where JSON allows it only as an escape.
  const std::string refused[] = {value + "\0"s,
                                 value + "\0junk"s,
                                 value + "\0{\"b\":2}"s,
                                 value + " \0"s,
                                 value + "\0\n"s,
                                 "\0"s + value,
                                 R"({"a":)" + "\0"s + "1}",
                                 R"({"a":"x)" + "\0"s + "y\"}",
                                 value + "x",
                                 value + "{}",
                                 value + "}",
                                 value + "\x01",
                                 value + "\xEF\xBB\xBF"};
  for (const auto& reader : readers) {
    for (const std::string& text : refused) {
      EXPECT_FALSE(reader.read(text)) << reader.name << " accepted " << testing::PrintToString(text);
    }
    // Without this check a reader that refuses everything would pass the loop above.
    EXPECT_TRUE(reader.read(value + " \t\r\n")) << reader.name;
  }
  HX::removePath(pattern);
}

TEST(JIStream, RefusesNestingBeyondTheSharedLimit) {
  // Builds depth objects inside each other, the innermost one empty: depth 3 gives {"a":{"a":{}}}.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth - 1; ++i) text += "{\"a\":";
    text += "{}";
    for (int i = 0; i < depth - 1; ++i) text += "}";
    return text;
  };
  JIStream in;
  EXPECT_TRUE(in.Parse(nested(HX::kNestingLimit)));
  EXPECT_FALSE(in.Parse(nested(HX::kNestingLimit + 1)));
  // Arrays are limited as well as objects. A depth of 100000 has to end in a plain false, where
  // recursion without a limit could exhaust the stack; the next text never closes its braces, so
  // the limit must not depend on reaching the end.
  EXPECT_FALSE(in.Parse("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));
  EXPECT_FALSE(in.Parse(std::string(100000, '{')));
}

TEST(JIStream, KeepsIntegersExactAndNumberTextAsWritten) {
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"max": 18446744073709551615, "min": -9223372036854775808, "big": 9007199254740993,
                          "f": 1.50, "e": 1E3, "neg": -0.0, "z": -0, "arr": [-0, 0]})"));
  EXPECT_EQ(in.ReadUint64("max"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(in.ReadInt64("min"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(in.ReadInt64("big"), 9007199254740993);  // not representable as a double
  // The raw text is the number as it was written, so 1.50 keeps its last zero and 1E3 its capital
  // letter, while the typed reads convert it.
  EXPECT_EQ(in.ReadRawObject("big"), "9007199254740993");
  EXPECT_EQ(in.ReadRawObject("f"), "1.50");
  EXPECT_EQ(in.ReadRawObject("e"), "1E3");
  EXPECT_EQ(in.ReadDouble("e"), 1000.0);
  EXPECT_EQ(in.ReadRawObject("neg"), "-0.0");
  EXPECT_EQ(in.ReadRawObject("z"), "-0");
  // An integer has no negative zero, so the sign of -0 survives only if the number is not stored
  // as a plain integer 0.
  EXPECT_TRUE(std::signbit(in.ReadDouble("z")));
  EXPECT_EQ(in.ReadInt32("z"), 0);
  EXPECT_EQ(in.ReadRawObject("arr"), "[-0,0]");
  EXPECT_EQ(JOStream(in).ToString(), JIStream(JOStream(in)).ToString());
  // Members are written in ascending key order, which puts z last, so the closing brace can be
  // part of the searched text.
  EXPECT_NE(JOStream(in).ToString().find(R"("z":-0})"), std::string::npos);
  EXPECT_EQ(in.ReadRawObject("absent"), "");
}

TEST(JIStream, ConvertsNumbersWithoutUndefinedCasts) {
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"big": 1e300, "neg": -1, "frac": 2.9, "negfrac": -2.9, "huge": 18446744073709551615,
                          "over": 300, "nan": 1e-400, "s": "7", "t": true})"));
  // An int64_t holds the expected result of each signed or narrower read, UINT32_MAX among them;
  // only the uint64_t read needs a field of its own type.
  struct Case {
    const char* key;
    int64_t i8, u8, i32, u32, i64;
    uint64_t u64;
  };
  // A value out of range becomes the nearest limit of the target type, and a fraction is cut
  // toward zero: 300 reads as 127 in eight signed bits, -1 as 0 in an unsigned type, and -2.9 as
  // -2. A bare cast from double would be undefined for such out-of-range values.
  const Case cases[] = {
      {"big", 127, 255, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX},
      {"neg", -1, 0, -1, 0, -1, 0},
      {"frac", 2, 2, 2, 2, 2, 2},
      {"negfrac", -2, 0, -2, 0, -2, 0},
      {"huge", 127, 255, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX},
      {"over", 127, 255, 300, 300, 300, 300},
      {"nan", 0, 0, 0, 0, 0, 0},  // underflows to 0
      {"s", 0, 0, 0, 0, 0, 0},    // another kind reads as 0
      {"t", 0, 0, 0, 0, 0, 0},
      {"absent", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in.ReadInt8(c.key), c.i8) << c.key;
    EXPECT_EQ(in.ReadUint8(c.key), c.u8) << c.key;
    EXPECT_EQ(in.ReadInt32(c.key), c.i32) << c.key;
    EXPECT_EQ(in.ReadUint32(c.key), c.u32) << c.key;
    EXPECT_EQ(in.ReadInt64(c.key), c.i64) << c.key;
    EXPECT_EQ(in.ReadUint64(c.key), c.u64) << c.key;
  }
  // A float read does not stop at the largest finite value as the integer reads do: 1e300 is
  // beyond its range and becomes infinity.
  EXPECT_TRUE(std::isinf(in.ReadFloat("big")));
  EXPECT_EQ(in.ReadDouble("neg"), -1.0);
}

TEST(JIStream, ReadsAbsentOrOtherKindsAsEmpty) {
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"n": 1, "s": "text", "o": {"x": 1}, "a": [1, "two", {"y": 2}, true], "b": true,
                          "nul": "a\u0000b"})"));
  EXPECT_EQ(in.ReadString("n"), "");
  EXPECT_EQ(in.ReadString("s"), "text");
  EXPECT_EQ(in.ReadString("nul"), std::string("a\0b", 3));
  EXPECT_TRUE(in.ReadObject("s").Empty());
  EXPECT_EQ(in.ReadObject("o").ReadInt32("x"), 1);
  // A number is not taken as a truth value: 1 reads as false because its kind is not boolean.
  EXPECT_FALSE(in.ReadBoolean("n"));
  EXPECT_TRUE(in.ReadBoolean("b"));
  EXPECT_TRUE(in.ReadStrings("absent").empty());
  // Typed array reads keep positions: an element of another kind becomes an empty string or 0
  // instead of being left out. ReadObjects differs, as it returns just the objects, here one of
  // four elements.
  EXPECT_EQ(in.ReadStrings("a"), (std::vector<std::string>{"", "two", "", ""}));
  EXPECT_EQ(in.ReadInt32s("a"), (std::vector<int32_t>{1, 0, 0, 0}));
  ASSERT_EQ(in.ReadObjects("a").size(), 1u);
  EXPECT_EQ(in.ReadObjects("a")[0].ReadInt32("y"), 2);
  EXPECT_EQ(in.GetKind("a"), JSON::Kind::Array);
  EXPECT_EQ(in.GetKind("absent"), JSON::Kind::Absent);
}

TEST(JIStream, LastDuplicateKeyWins) {
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"k": 1, "j": 0, "k": 2, "o": {"k": "a", "k": "b"}})"));
  EXPECT_EQ(in.ReadInt32("k"), 2);
  // Size counts distinct keys, here k, j and o, although the text has four members at the top
  // level.
  EXPECT_EQ(in.Size(), 3u);
  EXPECT_EQ(in.ReadObject("o").ReadString("k"), "b");
}

TEST(JIStream, SubObjectKeepsItsDocumentAlive) {
  JIStream inner;
  HX::StringView view;
  {
    // This stream dies at the end of the block, so the view taken below stays readable only
    // because inner keeps the parsed data alive. The view itself owns nothing and relies on inner
    // still existing when it is compared.
    JIStream outer;
    ASSERT_TRUE(outer.Parse(R"({"o": {"name": "kept"}})"));
    inner = outer.ReadObject("o");
    view = inner.ReadStringView("name");
  }
  EXPECT_EQ(view, "kept");
  EXPECT_EQ(inner.ReadString("name"), "kept");
}

// Switches numbers to a locale with a decimal comma for the test's duration, building one when none is installed.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null argument only queries the locale. The name is copied into a string at once, because a
    // later setlocale call may overwrite the storage it points to.
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = current ? current : "C";
    // Returning here leaves folder_ empty, which tells TearDown that there is no folder to delete
    // and no LOCPATH to unset.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
    char pattern[] = "/tmp/hx-locale-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const std::string command = "localedef -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8 >/dev/null 2>&1";
    // A skip here still runs TearDown, and folder_ is already set, so the temporary folder goes
    // away on this path too.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no locale with a decimal comma can be built";
    ::setenv("LOCPATH", folder_.c_str(), 1);
    // The second attempt can find the new locale because LOCPATH now points the C library at the
    // folder just filled.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no locale with a decimal comma";
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    if (!folder_.empty()) {
      ::unsetenv("LOCPATH");
      HX::removePath(folder_);
    }
  }
  std::string saved_;
  std::string folder_;
};

TEST_F(CommaLocale, NumbersReadAndWriteTheSame) {
  // Confirms that the fixture took effect; with a decimal point in force the checks below would
  // pass without proving anything.
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"d": 2.5, "e": -1.25e-3})"));
  EXPECT_EQ(in.ReadDouble("d"), 2.5);
  EXPECT_EQ(in.ReadDouble("e"), -1.25e-3);
  JOStream out;
  out.Add("d", 0.25);
  out.Add("f", 1.5f);
  EXPECT_EQ(out.ToString(), R"({"d":0.25,"f":1.5})");
}

TEST(JIStream, ManyThreadsReadOneStream) {
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"a": {"b": [1, 2, 3]}, "s": "x"})"));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // The lambda holds the stream in two ways: in by reference, shared by the four threads, and
    // copy as a separate stream object made here on the main thread.
    threads.emplace_back([&, copy = in] {
      for (int i = 0; i < 1000; ++i) {
        // Copying inside the loop makes the threads copy the same stream at the same time, so
        // copying is tested along with reading. Four threads of 1000 rounds give the 4000 expected
        // below.
        JIStream shared = in;
        if (shared.ReadObject("a").ReadInt32s("b").size() == 3 && copy.ReadString("s") == "x") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4000);
}

TEST(Apply, VisitsInAscendingByteOrderByKindThenEndOfFile) {
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"\u00e9": 1, "b": "s", "B": true, "a": null, "n": [], "o": {"x": 1}, "os": [{}, {}],
                          "bs": [true], "ss": ["x", "y"], "ns": [1, 2.5], "m": [1, "x"], "aa": [[1]]})"));
  RecordingVisitor visitor;
  EXPECT_TRUE(in.Apply(visitor));
  EXPECT_EQ(visitor.log,
            "B=true;a=null;aa=mixed [[1]];b=string s;bs=bools 1;m=mixed [1,\"x\"];n=numbers 0;ns=numbers 2;"
            "o=object 1;os=objects 2;ss=strings 2;\xC3\xA9=number 1.000000;end;");
}

TEST(Apply, StopsAtTheFirstRefusalWithoutEndOfFile) {
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"a": 1, "b": 2, "c": 3})"));
  RecordingVisitor visitor(true, "b");
  EXPECT_FALSE(in.Apply(visitor));
  // The refused b is still logged, since Note writes first; c and the end marker are missing
  // because the walk stopped there.
  EXPECT_EQ(visitor.log, "a=number 1.000000;b=number 2.000000;");
}

TEST(Apply, UnoverriddenVisitsAnswerTheConstructorFlag) {
  struct OnlyStrings : JSON::JVisitor {
    using JSON::JVisitor::Visit;
    explicit OnlyStrings(bool accept) : JVisitor(accept) {}
    // Only the overload with VELUnicodeString arguments is replaced, so a string member gets here
    // through the base class's visit for views.
    bool Visit(const VELUnicodeString& key, const VELUnicodeString& text) override {
      seen += key.ToUTF8() + "=" + text.ToUTF8() + ";";
      return true;
    }
    std::string seen;
  };
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"a": "x", "b": 1, "c": null})"));
  OnlyStrings accepting(true);
  EXPECT_TRUE(in.Apply(accepting));
  EXPECT_EQ(accepting.seen, "a=x;");  // the view-keyed visit forwards to the text-keyed one
  OnlyStrings refusing(false);
  // The override accepts a, then the number b reaches a visit that is not overridden and gets the
  // flag's false, which ends the walk.
  EXPECT_FALSE(in.Apply(refusing));

  JIStream nulls;
  ASSERT_TRUE(nulls.Parse(R"({"c": null})"));
  EXPECT_TRUE(nulls.Apply(refusing));  // null members are accepted by default, whatever the flag

  JIStream mixed;
  ASSERT_TRUE(mixed.Parse(R"({"m": [1, "x"]})"));
  EXPECT_FALSE(mixed.Apply(accepting));  // a mixed array is refused by default
}

TEST(Apply, AVisitorMayBeReenteredOnNestedObjects) {
  struct Depth : JSON::JVisitor {
    using JSON::JVisitor::Visit;
    Depth() : JVisitor(true) {}
    bool Visit(const HX::StringView& key, const JIStream& object) override {
      path += key.ToString() + "/";
      // The inner walk starts while the outer one still waits inside this call, on the same
      // visitor object, and its answer decides whether the outer walk goes on. It ends at c, whose
      // object has no members.
      return object.Apply(*this);
    }
    std::string path;
  };
  JIStream in;
  ASSERT_TRUE(in.Parse(R"({"a": {"b": {"c": {}}}})"));
  Depth visitor;
  EXPECT_TRUE(in.Apply(visitor));
  EXPECT_EQ(visitor.path, "a/b/c/");
}

TEST(JOStream, KeepsInsertionOrderAndReplacesInPlace) {
  JOStream out;
  out.Add("z", 1);
  out.Add("a", "text");
  out.Add("m", true);
  // A second Add with the same key keeps the member's place and may change its kind, here from
  // text to number.
  out.Add("a", 2.5);
  EXPECT_EQ(out.ToString(), R"({"z":1,"a":2.5,"m":true})");
  EXPECT_TRUE(out.Remove("z"));
  EXPECT_EQ(out.ToString(), R"({"a":2.5,"m":true})");
}

TEST(JOStream, ReplacesInPlaceAlsoInLargeObjects) {
  JOStream out;
  std::string expected = "{";
  // The expected text already holds the replacement that k7 receives after the loop, because that
  // member must keep its place between k6 and k8.
  for (int i = 0; i < 40; ++i) {
    out.Add("k" + std::to_string(i), i);
    expected +=
        (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + (i == 7 ? std::string("\"seven\"") : std::to_string(i));
  }
  out.Add("k7", "seven");
  EXPECT_EQ(out.ToString(), expected + "}");
  ASSERT_TRUE(out.Remove("k0"));
  // Removing k0 moves the members behind it forward, and k39 must still be found by key and
  // replaced in place. The removed k0 counts as new and goes to the end, so the size is 40 - 1 + 1
  // = 40.
  out.Add("k39", 0);
  out.Add("k0", 0);
  EXPECT_EQ(out.Size(), 40u);
  EXPECT_TRUE(out.ToString().ends_with(R"("k39":0,"k0":0})"));
}

TEST(JOStream, WritesExactIntegersAndShortestFloats) {
  JOStream out;
  out.Add("u", std::numeric_limits<uint64_t>::max());
  out.Add("i", std::numeric_limits<int64_t>::min());
  out.Add("one", 1.0);
  out.Add("tenth", 0.1);
  out.Add("third", 1.0 / 3);
  // A float is written with the fewest digits that read back as the same float; widened to double
  // first, 0.1f would come out as 0.10000000149011612.
  out.Add("f", 0.1f);
  out.Add("big", 1e21);
  // JSON has no notation for infinity or NaN, so both are written as null, also inside an array,
  // which keeps its length.
  out.Add("inf", std::numeric_limits<double>::infinity());
  out.Add("nan", std::nan(""));
  out.Add("fs", std::vector<float>{0.5f, std::numeric_limits<float>::infinity()});
  EXPECT_EQ(out.ToString(), R"({"u":18446744073709551615,"i":-9223372036854775808,"one":1,"tenth":0.1,)"
                            R"("third":0.3333333333333333,"f":0.1,"big":1e+21,"inf":null,"nan":null,"fs":[0.5,null]})");
  JIStream back(out);
  EXPECT_EQ(back.ReadDouble("third"), 1.0 / 3);
  EXPECT_EQ(back.ReadFloat("f"), 0.1f);
  EXPECT_EQ(back.ReadUint64("u"), std::numeric_limits<uint64_t>::max());
}

TEST(JOStream, AlwaysWritesValidJson) {
  JOStream out;
  // JSON demands escapes for the quote, the backslash and bytes below 0x20, but not for the slash
  // or 0x7F, which pass through as they are.
  out.Add("s", std::string("q\"\\/\n\t\x01\x7F", 8));
  // The stray 0xFF and the cut-off 0xC3 each become U+FFFD, the bytes EF BF BD, while the complete
  // sequence C3 A9 before the latter is kept.
  out.Add(std::string("k\xFF"), std::string("a\xC3\xA9\xC3"));  // broken UTF-8 in a key and a value
  out.Add("nul", std::string("a\0b", 3));
  const std::string text = out.ToString();
  EXPECT_EQ(
      text,
      "{\"s\":\"q\\\"\\\\/\\n\\t\\u0001\x7F\",\"k\xEF\xBF\xBD\":\"a\xC3\xA9\xEF\xBF\xBD\",\"nul\":\"a\\u0000b\"}");
  JIStream back;
  ASSERT_TRUE(back.Parse(text));
  EXPECT_EQ(back.ReadString("nul"), std::string("a\0b", 3));
}

TEST(JOStream, ConvertsToAndFromJIStreamWithoutLoss) {
  const std::string text =
      R"({"a":[1,-2,18446744073709551615,2.50],"b":{"y":null,"x":"s"},"c":[{"k":true}],"d":[],"e":{}})";
  JIStream in;
  ASSERT_TRUE(in.Parse(text));
  // The writer takes the members in the reader's order, so the nested y and x come out as x and y.
  // Number text such as 2.50 is carried over unchanged.
  JOStream out(in);
  EXPECT_EQ(out.ToString(),
            R"({"a":[1,-2,18446744073709551615,2.50],"b":{"x":"s","y":null},"c":[{"k":true}],"d":[],"e":{}})");
  JIStream again(out);
  EXPECT_EQ(again.ToString(), out.ToString());

  JOStream nested;
  nested.Add("z", out);
  nested.Add("list", std::vector<JOStream>{out, JOStream()});
  nested.Add("strings", std::vector<std::string>{"p", "q"});
  nested.Add("ints", std::vector<int16_t>{-1, 2});
  JIStream read(nested);
  EXPECT_EQ(read.ReadObject("z").ReadObject("b").ReadString("x"), "s");
  EXPECT_EQ(read.ReadObjects("list").size(), 2u);
  EXPECT_EQ(read.ReadStrings("strings"), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(read.ReadInt16s("ints"), (std::vector<int16_t>{-1, 2}));
}

TEST(JOStream, IndentsOnRequest) {
  JOStream out;
  out.Add("a", 1);
  out.Add("l", std::vector<int>{1, 2});
  out.Add("e", JOStream());
  // An empty object stays on one line, while array elements get a line each.
  EXPECT_EQ(out.PrettyStringify(), "{\n  \"a\": 1,\n  \"l\": [\n    1,\n    2\n  ],\n  \"e\": {}\n}");
  EXPECT_EQ(out.PrettyStringify(false), out.Stringify());
  EXPECT_EQ(JOStream().PrettyStringify(), "{}");
}

TEST(JOStream, InsertsRawJsonOnlyWhenItIsOneValue) {
  JOStream out;
  EXPECT_TRUE(out.AddRawString("v", R"([1, {"b": 2}])"));
  EXPECT_TRUE(out.AddRawString("n", "12.50"));
  // A refused text adds no member at all, so neither bad nor two shows up in the output; the first
  // is cut short and the second is two values.
  EXPECT_FALSE(out.AddRawString("bad", "{\"a\":"));
  EXPECT_FALSE(out.AddRawString("two", "1 2"));
  EXPECT_EQ(out.ToString(), R"({"v":[1,{"b":2}],"n":12.50})");
}

// Infos made empty in any way read, code and compare alike, and unlike infos that state something.
TEST(ChannelInfos, EmptyInfosAreAlikeHoweverMadeAndUnlikeStatedOnes) {
  HX::ChannelInfos parsed;
  ASSERT_EQ(HX::ChannelInfos::FromJSON("{}", parsed), S_OK);
  HX::ChannelInfos stated;
  ASSERT_EQ(HX::ChannelInfos::FromJSON(R"({"tenantId":"t1"})", stated), S_OK);
  const HX::ChannelInfos made;
  const HX::ChannelInfos copy = made;
  // The cast gives the third pointer the same const type as the others, without which the braced
  // list has no single element type.
  for (const HX::ChannelInfos* empty : {&made, &copy, static_cast<const HX::ChannelInfos*>(&parsed)}) {
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_EQ(empty->ToJSON(), made.ToJSON());
    EXPECT_TRUE(empty->TenantId().IsEmpty());
    // Equality is checked from both sides, so a comparison that looks at only one operand's
    // emptiness would be noticed.
    EXPECT_TRUE(*empty == made && made == *empty);
    EXPECT_FALSE(*empty == stated || stated == *empty);
  }
  EXPECT_FALSE(stated.IsEmpty());
  EXPECT_EQ(stated.TenantId().ToUTF8(), "t1");
}

}  // namespace

TEST(QuoteString, EscapesAsTheWriterDoesAndRepairsBrokenText) {
  for (std::string text : {std::string("plain"), std::string("a\"b\\c\n\t\x01"), std::string("bad \xC3 byte")}) {
    JSON::JOStream out;
    out.Add("k", text);
    // The expected text comes from the writer itself and not from a literal, so any difference in
    // escaping or in the repair of the lone 0xC3 between the two fails here.
    EXPECT_EQ("{\"k\":" + JSON::QuoteString(text) + "}", out.ToString()) << text;
  }
}
