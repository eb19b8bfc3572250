/*
 * Checks VELUnicodeString as a holder of UTF-8 bytes, along with VELMutex and the stack trace
 * classes. The string tests pin storage by byte, counting and indexing by code point, ordering,
 * search and replacement; NULs and malformed bytes are fed in on purpose, since the text must
 * carry them unchanged. The mutex test needs a second thread, and the trace test works on its own
 * call stack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "HX/Result.h"
#include "HX/Sync.h"
#include "VEL/Mutex.h"
#include "VEL/StackTrace.h"
#include "VEL/UnicodeString.h"

namespace {

TEST(UnicodeString, KeepsEveryByteThroughTheUtf8RoundTrip) {
  const std::string bytes("a\0b\xC3\xA9\xFF", 6);  // a NUL and a byte that is not UTF-8
  VELUnicodeString text;
  ASSERT_EQ(text.BuildFromUTF8(bytes.data(), bytes.size()), S_OK);

  size_t length = 0;
  // With a null buffer the call only reports the size, without the closing NUL. Otherwise length
  // goes in as the capacity and comes back as the bytes of text.
  ASSERT_EQ(text.ConvertToUTF8(nullptr, length), S_OK);
  EXPECT_EQ(length, 6u);
  char buffer[8] = {};
  length = sizeof(buffer);
  ASSERT_EQ(text.ConvertToUTF8(buffer, length), S_OK);
  EXPECT_EQ(std::string(buffer, length), bytes);
  EXPECT_EQ(buffer[6], '\0');

  char small[3];
  length = sizeof(small);
  // A buffer that is too small fails but still reports the 6 bytes of text.
  EXPECT_EQ(text.ConvertToUTF8(small, length), E_INVALIDARG);
  EXPECT_EQ(length, 6u);
}

TEST(UnicodeString, CountsCodePointsAndMalformedBytesAsOneEach) {
  struct Case {
    const char* bytes;
    int chars;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},  // two-byte sequences
      {"\xE2\x82\xAC", 1},       // euro sign
      {"\xF0\x9F\x98\x80!", 2},  // four-byte sequence
      {"\xC3", 1},               // truncated sequence
      {"\xC0\xAF", 2},           // overlong form: two malformed bytes
      {"\xED\xA0\x80", 3},       // a surrogate is not a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VELUnicodeString(c.bytes).GetLengthInChar(), c.chars) << c.bytes;
  }
  EXPECT_EQ(VELUnicodeString("\xC3\xA9t").GetChar(0), U'\u00E9');
  // The index counts code points: t has index 1 although it is the third byte. An index past the
  // end gives 0.
  EXPECT_EQ(VELUnicodeString("\xC3\xA9t").GetChar(1), U't');
  EXPECT_EQ(VELUnicodeString("\xC3\xA9t").GetChar(2), 0u);
}

TEST(UnicodeString, OrdersByUnsignedBytes) {
  EXPECT_LT(VELUnicodeString("B").SortCompare("a"), 0);
  EXPECT_LT(VELUnicodeString("z").SortCompare("\xC3\xA9"), 0);  // 0x7A before 0xC3
  EXPECT_LT(VELUnicodeString("ab").SortCompare("abc"), 0);
  EXPECT_EQ(VELUnicodeString("ab").SortCompare("ab"), 0);
  std::map<VELUnicodeString, int> ordered{{"\xC3\xA9", 1}, {"z", 2}, {"A", 3}};
  EXPECT_EQ(ordered.begin()->first, "A");
  EXPECT_EQ(ordered.rbegin()->first, "\xC3\xA9");
  // Comparison covers the whole length and does not stop at the NUL.
  EXPECT_NE(VELUnicodeString(std::string_view("a\0b", 3)), VELUnicodeString("a"));
}

TEST(UnicodeString, ReplaceAllDoesNotRescanInsertedText) {
  VELUnicodeString text("aaa");
  // Each replacement contains the pattern, so rescanning it would never end. The result is the
  // number of matches in the original text, and an empty pattern matches nothing.
  EXPECT_EQ(text.ReplaceAll("a", "aa"), 3);
  EXPECT_EQ(text, "aaaaaa");
  VELUnicodeString path("x/%P%/%P%");
  EXPECT_EQ(path.ReplaceAll("%P%", "%P%%P%"), 2);
  EXPECT_EQ(path, "x/%P%%P%/%P%%P%");
  EXPECT_EQ(path.ReplaceAll("", "y"), 0);
}

TEST(UnicodeString, ConcatenatesSearchesAndChangesCase) {
  VELUnicodeString s = "ab" + VELUnicodeString("cd") + "ef";
  s += "g";
  s.Append(VELUnicodeString("h"));
  EXPECT_EQ(s, "abcdefgh");
  EXPECT_EQ(s.SearchSubString("cd"), 2);
  // The search starts at 3, past the match at 2.
  EXPECT_EQ(s.SearchSubString("cd", 3), -1);
  // Only ASCII letters change; the bytes of the accented letter stay.
  EXPECT_EQ(VELUnicodeString("tenant-\xC3\xA9").ToUpper(), "TENANT-\xC3\xA9");
  EXPECT_EQ(VELUnicodeString(nullptr), "");
  EXPECT_TRUE(VELUnicodeString().IsEmpty());
}

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
  VELMutex mutex(0, 1, 0);
  HX::ScopedLock outer(mutex);
  HX::ScopedLock inner(mutex);  // the same thread may lock again
  // Starting at true makes the check below fail unless TryLock really reports false. It runs on
  // another thread because this one, already the owner, could lock again.
  bool taken = true;
  std::thread other([&] { taken = mutex.TryLock(); });
  other.join();
  EXPECT_FALSE(taken);
}

TEST(StackTrace, CapturesFramesAndReadsThemIntoBuffers) {
  VELStackTrace trace;
  const VELBasicStackTrace& frames = trace.GetTrace();
  ASSERT_GT(frames.GetDepth(), 2);
  char buffer[1024];
  EXPECT_GT(frames.Read(1, buffer, sizeof(buffer)), 0);
  // Valid frames run from 0 to the depth minus one, so the depth itself is refused with -1.
  EXPECT_EQ(frames.Read(frames.GetDepth(), buffer, sizeof(buffer)), -1);
  char tiny[4];
  EXPECT_EQ(frames.Read(0, tiny, sizeof(tiny)), 3);  // cut to fit, with its NUL
  EXPECT_EQ(std::strlen(tiny), 3u);
}

}  // namespace
