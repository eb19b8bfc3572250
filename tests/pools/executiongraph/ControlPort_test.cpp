#include "pools/executiongraph/definition/ControlPort.h"

#include <gtest/gtest.h>

namespace ZEM::ExecutionGraph {
namespace {

TEST(ControlPort, ParsesBlockKindAndNames) {
  struct Case {
    const char* text;
    const char* block;
    PortKind kind;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a.success", "a", PortKind::Success, {}},
      {"a.call.in.x", "a", PortKind::Call, {"in", "x"}},
      {"a.exit", "a", PortKind::Unknown, {}},
      {"a.unknown", "a", PortKind::Unknown, {}},
      {"a", "", PortKind::Unknown, {}},
      {"a.", "", PortKind::Unknown, {}},
      {"", "", PortKind::Unknown, {}},
      {"a..call", "a", PortKind::Unknown, {"call"}},
      {".success.x", "", PortKind::Success, {"x"}},
      {"g.localData.count", "g", PortKind::LocalData, {"count"}},
      {"g.debug.info", "g", PortKind::Debug, {"info"}},
  };
  for (const auto& c : cases) {
    const auto port = ControlPort::Parse(c.text);
    EXPECT_EQ(port.Block(), c.block) << c.text;
    EXPECT_EQ(port.Kind(), c.kind) << c.text;
    EXPECT_EQ(port.Names(), c.names) << c.text;
  }
}

TEST(ControlPort, WritesShortAndFullTextsAndOrdersByFullText) {
  const ControlPort port("a", PortKind::Progress, {"x", "y"});
  EXPECT_EQ(port.Text(), "a.progress.x.y");
  EXPECT_EQ(port.ShortText(), "a.progress");
  EXPECT_EQ(ControlPort("b", static_cast<PortKind>(42)).Text(), "b.unknown");
  EXPECT_LT(ControlPort::Parse("a.call"), ControlPort::Parse("a.call.in"));
  EXPECT_LT(ControlPort::Parse("a.call.in"), ControlPort::Parse("a.success"));
  EXPECT_EQ(ControlPort::Parse("a.call.in"), ControlPort("a", PortKind::Call, {"in"}));
  EXPECT_EQ(ControlPort::ParseKey("a.call.in.x"), ControlPort("a", PortKind::Call));
}

TEST(ControlPort, ReplaceFirstReplacesOnlyTheFirstOccurrence) {
  EXPECT_EQ(ReplaceFirst("A.progress.data.x", "A.progress.data", "A.progress"), "A.progress.x");
  EXPECT_EQ(ReplaceFirst("A.progress.data.x", "", "p."), "p.A.progress.data.x");
  EXPECT_EQ(ReplaceFirst("in2in", "in", "value"), "value2in");
  EXPECT_EQ(ReplaceFirst("ab", "abc", "x"), "ab");
  EXPECT_EQ(ReplaceFirst("ab", "z", "x"), "ab");
}

}  // namespace
}  // namespace ZEM::ExecutionGraph
