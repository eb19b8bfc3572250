/*
 * Tests the shared byte holder HX::Binary, its Base64 form, and the writer and reader that turn
 * values into bytes and back. Copies and slices point into the same bytes, and the reader hands
 * out slices in the same way, so the bytes must live as long as any holder does. The written form
 * carries no type marks: a reader has to ask for the same types in the same order. Refused input
 * must leave outputs, and the reader's position, as they were.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "HX/Binary.h"
#include "HX/BinaryReader.h"
#include "HX/BinaryWriter.h"

namespace {

using HX::Binary;
using HX::BinaryReader;
using HX::BinaryWriter;

// Equality compares contents, while IsSameBinary also wants the same bytes in memory over the same
// range. So a slice is not the same binary as its whole, and neither is an equal one made
// separately.
TEST(Binary, CopiesAndSlicesShareTheBytes) {
  const Binary whole(std::string_view("0123456789"));
  const Binary copy = whole;
  EXPECT_EQ(copy.GetData(), whole.GetData());
  EXPECT_TRUE(copy.IsSameBinary(whole));

  const Binary slice = whole.Slice(2, 3);
  EXPECT_EQ(slice.GetData(), whole.GetData() + 2);
  EXPECT_EQ(slice.ToString(), "234");
  EXPECT_FALSE(slice.IsSameBinary(whole));

  const Binary equal(std::string_view("0123456789"));
  EXPECT_EQ(equal, whole);
  EXPECT_FALSE(equal.IsSameBinary(whole));

  // A range that overruns gives an empty slice and is not shortened to fit: 8 + 3 passes the end
  // at 10. In the second case offset plus length wraps round to 1, which a test of the sum alone
  // would accept.
  EXPECT_TRUE(whole.Slice(8, 3).IsEmpty());
  EXPECT_TRUE(whole.Slice(std::numeric_limits<size_t>::max(), 2).IsEmpty());
}

TEST(Binary, PointerStaysValidWhileAnySliceLives) {
  const uint8_t* data = nullptr;
  Binary slice;
  {
    const Binary whole(std::string_view("abcdef"));
    slice = whole.Slice(1, 4);
    // The pointer is taken from the slice while whole still exists and used after whole is gone,
    // so the slice alone must keep the bytes alive.
    data = slice.GetData();
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "bcde");
}

// The bytes of binaries that went are made room for the next ones: never the bytes of one that a copy, a slice or
// another thread still holds.
TEST(Binary, BytesStillHeldAnywhereAreNeverReusedForANewBinary) {
  // Sizes run from 16 to 20 bytes, close enough to invite reuse, and each binary is filled with
  // its own number, so bytes that were reused too early show a wrong value.
  auto bytesOf = [](int i) { return std::vector<uint8_t>(16 + i % 5, static_cast<uint8_t>(i)); };
  std::vector<Binary> held;
  std::vector<int> heldNumbers;
  std::thread reader;
  std::atomic<bool> changed{false};
  for (int i = 0; i < 64; ++i) {
    Binary made(bytesOf(i));
    switch (i % 4) {
      case 0:  // kept whole
        held.push_back(made);
        heldNumbers.push_back(i);
        break;
      case 1:  // kept as a slice only
        held.push_back(made.Slice(0, made.GetSize()));
        heldNumbers.push_back(i);
        break;
      case 2:  // read and let go on another thread, while this one makes more
        // The previous reader is joined first, since assigning to a std::thread that is still
        // joinable ends the program.
        if (reader.joinable()) reader.join();
        // The thread holds its own copy, because made goes out of scope at the end of this pass
        // while the thread may still be reading.
        reader = std::thread([copy = made, i, &changed] {
          for (size_t k = 0; k < copy.GetSize(); ++k) {
            if (copy.GetData()[k] != static_cast<uint8_t>(i)) changed = true;
          }
        });
        break;
      default:  // let go at once
        break;
    }
  }
  // The last thread refers to changed, so it must finish before the flag is read and before it
  // goes out of scope.
  if (reader.joinable()) reader.join();
  EXPECT_FALSE(changed.load()) << "a byte changed while another thread read it";
  for (size_t n = 0; n < held.size(); ++n) {
    EXPECT_EQ(held[n], Binary(bytesOf(heldNumbers[n]))) << "binary " << heldNumbers[n];
  }
}

TEST(Base64, EncodesWithTheStandardPaddedAlphabet) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Binary(c.bytes).ToBase64(), c.text);
    Binary decoded;
    ASSERT_TRUE(Binary::FromBase64(c.text, decoded)) << c.text;
    EXPECT_EQ(decoded.ToString(), c.bytes);
  }
}

TEST(Base64, RefusesBadTextAndLeavesTheOutputAlone) {
  // Besides missing padding and stray characters, the list has text whose unused low bits are set:
  // "Zh==" would decode to the same byte as "Zg==", and "Zm9=" to the same two as "Zm8=". The last
  // entry uses the URL alphabet.
  const char* bad[] = {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zm 9v", "Zh==", "Zm9=", "=Zm9", "Zm=v", "-_8A"};
  for (const char* text : bad) {
    Binary out(std::string_view("kept"));
    EXPECT_FALSE(Binary::FromBase64(text, out)) << text;
    EXPECT_EQ(out.ToString(), "kept");
  }
}

TEST(BinaryWriter, WritesLittleEndianNumbersAndLengthPrefixedStrings) {
  BinaryWriter writer;
  writer.WriteUint16(0x0102);
  writer.WriteInt32(-2);
  ASSERT_EQ(writer.WriteString("h\xC3\xA9"), S_OK);
  writer.WriteBool(true);
  const Binary bytes = writer.CreateBinary();
  // CreateBinary empties the writer, so what is written next starts a new binary.
  EXPECT_EQ(writer.GetSize(), 0u);
  // The prefix counts bytes, not characters: "é" takes two in UTF-8, which makes 3. In all 2 + 4 +
  // 4 + 3 + 1 gives 14, passed explicitly because the text contains zero bytes.
  const std::string expected("\x02\x01\xFE\xFF\xFF\xFF\x03\x00\x00\x00h\xC3\xA9\x01", 14);
  EXPECT_EQ(bytes.ToString(), expected);
}

TEST(BinaryReader, ReadsBackWhatTheWriterWrote) {
  BinaryWriter writer;
  writer.WriteInt8(-5);
  writer.WriteUint64(std::numeric_limits<uint64_t>::max());
  writer.WriteDouble(0.1);
  writer.WriteFloat(-2.5f);
  writer.WriteString(std::string_view("a\0b", 3));
  // The count in front of the two strings is written by hand and read back by hand before
  // ReadStrings. The array and the raw bytes get no count at all, so the reader has to know the 3.
  writer.WriteUint64(2);
  writer.WriteString("x");
  writer.WriteString("yz");
  const int16_t numbers[] = {1, -1, 300};
  writer.WriteArray(numbers, 3);
  writer.WriteBytes("raw", 3);
  const Binary bytes = writer.CreateBinary();

  BinaryReader reader(bytes);
  int8_t i8 = 0;
  uint64_t u64 = 0;
  double d = 0;
  float f = 0;
  std::string s;
  uint64_t count = 0;
  std::vector<std::string> strings;
  std::vector<int16_t> array;
  Binary raw;
  ASSERT_EQ(reader.ReadInt8(i8), S_OK);
  ASSERT_EQ(reader.ReadUint64(u64), S_OK);
  ASSERT_EQ(reader.ReadDouble(d), S_OK);
  ASSERT_EQ(reader.ReadFloat(f), S_OK);
  ASSERT_EQ(reader.ReadString(s), S_OK);
  ASSERT_EQ(reader.ReadUint64(count), S_OK);
  ASSERT_EQ(reader.ReadStrings(count, strings), S_OK);
  ASSERT_EQ(reader.ReadArray(3, array), S_OK);
  ASSERT_EQ(reader.ReadBinary(3, raw), S_OK);
  EXPECT_EQ(i8, -5);
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(f, -2.5f);
  EXPECT_EQ(s, std::string("a\0b", 3));
  EXPECT_EQ(strings, (std::vector<std::string>{"x", "yz"}));
  EXPECT_EQ(array, (std::vector<int16_t>{1, -1, 300}));
  EXPECT_EQ(raw.ToString(), "raw");
  EXPECT_EQ(raw.GetData(), bytes.GetData() + bytes.GetSize() - 3);  // shared, not copied
  EXPECT_EQ(reader.Remains(), 0u);
}

// After the tag, 7 bytes remain: four of length and three of text. Each read below needs more than
// that, and must fail before it touches its output or moves on.
TEST(BinaryReader, ShortReadsFailAndChangeNeitherOutputNorPosition) {
  // A string announcing 100 bytes with 3 behind it; a count of strings far beyond the input.
  const std::string bytes(
      "\x07\x64\x00\x00\x00"
      "abc",
      8);
  BinaryReader reader{Binary(std::string_view(bytes))};
  uint8_t tag = 0;
  ASSERT_EQ(reader.ReadUint8(tag), S_OK);
  const uint64_t at = reader.Tell();

  std::string s = "kept";
  EXPECT_LT(reader.ReadString(s), 0);
  EXPECT_EQ(s, "kept");
  HX::StringView view("kept");
  EXPECT_LT(reader.ReadStringView(view), 0);
  EXPECT_EQ(view, "kept");
  std::vector<std::string> strings{"kept"};
  EXPECT_LT(reader.ReadStrings(std::numeric_limits<uint64_t>::max(), strings), 0);
  EXPECT_LT(reader.ReadStrings(2, strings), 0);  // plausible count, but the first string is cut short
  EXPECT_EQ(strings, std::vector<std::string>{"kept"});
  std::vector<uint64_t> array{7};
  // With eight bytes per element the size of this array does not fit in 64 bits, so count times
  // size cannot be trusted as a bound.
  EXPECT_LT(reader.ReadArray(std::numeric_limits<uint64_t>::max() / 4, array), 0);
  EXPECT_EQ(array, std::vector<uint64_t>{7});
  uint64_t wide = 9;
  EXPECT_LT(reader.ReadUint64(wide), 0);
  EXPECT_EQ(wide, 9u);
  const uint8_t* data = nullptr;
  EXPECT_LT(reader.ReadBuffer(data, 8), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(reader.Tell(), at);

  // The input is 8 bytes long: position 8, its very end, is allowed and leaves nothing to read,
  // while 9 is refused.
  EXPECT_LT(reader.Seek(9), 0);
  EXPECT_EQ(reader.Seek(8), S_OK);
  EXPECT_EQ(reader.Remains(), 0u);
}

}  // namespace
