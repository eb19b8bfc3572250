/*
 * Checks the text lines that ParametersHelper::FindDifferences appends when it compares two sets.
 * The tests fill first and second, and Lines() runs the comparison and returns the lines as UTF-8.
 * The two sides are not treated alike: properties found only in second come last at their level,
 * and declared defaults count only for second.
 */
#include <gtest/gtest.h>

#include "ZEM/ParametersHelper.h"
#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

class Differences : public ::testing::Test {
 protected:
  // The list starts empty on each call, so a test can change the sets and compare again without
  // seeing earlier lines.
  std::vector<std::string> Lines() {
    std::vector<VELUnicodeString> lines;
    ParametersHelper::FindDifferences("", first, second, lines);
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.ToUTF8());
    return texts;
  }

  // The registry must stay the first member: the initialisers of both sets use it, and it must
  // outlive them.
  TestRegistry registry;
  Parameters first = registry.NewSet();
  Parameters second = registry.NewSet();
};

TEST_F(Differences, EmptySetsGiveNoLineButLinesGivenInCount) {
  std::vector<VELUnicodeString> lines;
  EXPECT_FALSE(ParametersHelper::FindDifferences("", first, second, lines));
  lines.push_back("earlier");
  // The result says whether the list holds any line, not whether this call added one. The sets are
  // equal, yet the earlier line makes it true, and the size stays 1.
  EXPECT_TRUE(ParametersHelper::FindDifferences("", first, second, lines));
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Differences, LinesComeDepthFirstInNameOrderThenSecondOnlyProperties) {
  first.WriteInt32("count", 1);
  second.WriteInt32("count", 2);
  first.WriteInt32("kind", 1);
  // The same number under two types renders as "1" on both sides, so only the type line is
  // expected. For "shape" the rendered texts differ as well, which gives two lines.
  second.WriteInt64("kind", 1);
  Parameters a = registry.NewSet();
  Parameters b = registry.NewSet();
  a.WriteString("inner", "x");
  b.WriteString("inner", "y");
  b.WriteBool("extra", true);
  first.WriteParameters("nested", a);
  second.WriteParameters("nested", b);
  first.WriteParameters("shape", a);
  second.WriteString("shape", "flat");
  first.WriteBool("onlyFirst", true);
  second.WriteBool("onlySecond", true);
  // The names of first come in order, with "nested" opened in place and its second-only "extra"
  // right after "inner". "onlySecond" closes the list because it is missing from first at the top
  // level.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "\"count\" value differs between \"1\" and \"2\"",
                         "\"kind\" type differs between \"int32\" and \"int64\"",
                         "\"nested\".\"inner\" value differs between \"x\" and \"y\"",
                         "\"nested\".\"extra\" property does not exist in both parameters",
                         "\"onlyFirst\" property does not exist in both parameters",
                         "\"shape\" type differs between \"Parameters\" and \"string\"",
                         "\"shape\" value differs between \"{\"inner\":\"x\"}\" and \"flat\"",
                         "\"onlySecond\" property does not exist in both parameters",
                     }));
}

TEST_F(Differences, DeclaredDefaultsCountOnTheSecondSideOnly) {
  auto definition = registry.Declare("Shape");
  auto& sides = definition->Add("sides", PropertyKinds::Basic, "int32");
  sides.default_ = std::make_unique<Parameters>(registry.NewSet());
  sides.default_->WriteInt32("sides", 4);
  auto& name = definition->Add("name", PropertyKinds::Basic, "string");
  name.default_ = std::make_unique<Parameters>(registry.NewSet());
  name.default_->WriteString("name", "square");
  ASSERT_EQ(second.DeclareAsObject("Shape"), S_OK);
  first.WriteInt32("sides", 7);  // second has it as a default of the same type: no line
  first.WriteInt64("name", 1);   // as a default of another type: the type line only
  EXPECT_EQ(Lines(), std::vector<std::string>{"\"name\" type differs between \"int64\" and \"string\""});
  // Now the declared set is first and owns nothing, so its defaults no longer count. Both
  // properties of the other set are reported as missing, in name order.
  std::swap(first, second);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"\"name\" property does not exist in both parameters",
                                               "\"sides\" property does not exist in both parameters"}));
}

TEST_F(Differences, ValuesThatCannotBeRenderedCompareByTheirBytes) {
  auto json = [](const char* text) {
    return Bytes().Envelope(0x5A450002, Bytes().Raw(text, std::strlen(text))).Binary();
  };
  // Store puts in a ready-made value that has no text rendering. Both "j" values therefore show
  // the same error text, yet the line appears because their bytes differ; "same" has equal bytes
  // and gives none.
  ParametersImpl::Of(first).Store("j", json("{\"a\":1}"));
  ParametersImpl::Of(second).Store("j", json("{\"a\":2}"));
  ParametersImpl::Of(first).Store("same", json("{}"));
  ParametersImpl::Of(second).Store("same", json("{}"));
  first.WriteBuffer("empty", nullptr, 0);
  // Buffers are rendered as base64: the single byte "x" becomes "eA==" and the empty buffer an
  // empty text.
  second.WriteBuffer("empty", "x", 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "\"empty\" value differs between \"\" and \"eA==\"",
                         "\"j\" value differs between \"ZEM::ValueType error\" and \"ZEM::ValueType error\"",
                     }));
}

}  // namespace
}  // namespace ZEM
