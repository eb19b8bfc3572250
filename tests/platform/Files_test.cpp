/*
 * Exercises the file, folder and path-list helpers of HX against the real file system. The fixture
 * makes one folder under /tmp before a test and removes its whole tree afterwards, so fixture
 * tests build their paths from root_ and may leave files behind. The path-list test touches no
 * disk and needs no fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "HX/Files.h"

namespace {

// A fresh folder per test, removed afterwards.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array,
    // and root_ can be copied only after the call.
    char pattern[] = "/tmp/hx-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { HX::removePath(root_); }
  std::string root_;
};

TEST(Paths, SplitsAtTheSeparatorAndDropsEmptyEntries) {
  struct Case {
    const char* list;
    char separator;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"", ':', {}},
      {"/a", ':', {"/a"}},
      {"/a::/b:", ':', {"/a", "/b"}},
      {":/a b:", ':', {"/a b"}},
      {"x  y z", ' ', {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items;
    for (HX::StringView item : HX::Paths(c.list, c.separator)) items.push_back(item.ToString());
    EXPECT_EQ(items, c.items) << c.list;
  }
  const HX::Paths original("/one:/two");
  const HX::Paths copy = original;  // views of a copy point into the copy
  EXPECT_EQ(copy[1], "/two");
}

TEST_F(Folder, WritesAppendsAndReadsFiles) {
  const std::string file = root_ + "/f.txt";
  EXPECT_FALSE(HX::fileExist(file));
  ASSERT_TRUE(HX::writeFile(file, "one"));
  // The explicit length 4 keeps the leading NUL, which would otherwise end the text at once. The
  // file then holds 3 + 4 = 7 bytes.
  ASSERT_TRUE(HX::appendToFile(file, std::string("\0two", 4)));
  std::string text;
  ASSERT_TRUE(HX::readFile(file, text));
  EXPECT_EQ(text, std::string("one\0two", 7));
  ASSERT_TRUE(HX::writeFile(file, "new"));
  ASSERT_TRUE(HX::readFile(file, text));
  EXPECT_EQ(text, "new");

  // A failed read leaves the caller's string untouched, for a missing file as well as for a
  // folder.
  std::string kept = "kept";
  EXPECT_FALSE(HX::readFile(root_ + "/missing", kept));
  EXPECT_FALSE(HX::readFile(root_, kept));
  EXPECT_EQ(kept, "kept");
  EXPECT_FALSE(HX::writeFile(root_ + "/no/such/folder/f", "x"));
}

TEST_F(Folder, TellsFilesFromFolders) {
  ASSERT_TRUE(HX::createDirectories(root_ + "/d/e"));
  ASSERT_TRUE(HX::writeFile(root_ + "/d/f", ""));
  EXPECT_TRUE(HX::fileExist(root_ + "/d/f"));
  EXPECT_FALSE(HX::fileExist(root_ + "/d"));
  EXPECT_TRUE(HX::dirExist(root_ + "/d/e"));
  EXPECT_FALSE(HX::dirExist(root_ + "/d/f"));
  EXPECT_FALSE(HX::fileExist(""));
  EXPECT_TRUE(HX::removePath(root_ + "/d"));
  EXPECT_FALSE(HX::dirExist(root_ + "/d"));
}

TEST_F(Folder, ListsEntriesSortedAndJoinsWithOneSlash) {
  for (const char* name : {"b.json", "B.json", "a", "\xC3\xA9"}) ASSERT_TRUE(HX::writeFile(root_ + "/" + name, ""));
  ASSERT_TRUE(HX::createDirectories(root_ + "/sub"));
  std::vector<std::string> names;
  // The slash already at the end of the root must not be doubled in Fullpath.
  for (const auto& entry : HX::Directory(root_ + "/")) {
    names.push_back(entry.Filename());
    EXPECT_EQ(entry.Fullpath(), root_ + "/" + entry.Filename());
    EXPECT_EQ(entry.IsDirectory(), entry.Filename() == "sub");
  }
  // Names sort by byte: 'B' is 0x42, 'a' is 0x61 and the lead byte 0xC3 comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"B.json", "a", "b.json", "sub", "\xC3\xA9"}));
  EXPECT_EQ(HX::Directory(root_ + "/./sub/..")[0].Fullpath(), root_ + "/./sub/../B.json");  // not canonicalised
  EXPECT_TRUE(HX::Directory(root_ + "/missing").empty());
}

}  // namespace
