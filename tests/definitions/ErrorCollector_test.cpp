#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/Context.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "definitions/ErrorPublisher.h"

namespace ZEM {
namespace {

using ::testing::ElementsAre;

TEST(ErrorCollector, NestedCollectorsIndentThreeBlanksPerLevelAndJoinWithLineFeeds) {
  ErrorCollector inner;
  EXPECT_FALSE(inner.AddError("A"));
  EXPECT_EQ(inner.AddErrorResult("B"), E_FAIL);
  EXPECT_FALSE(inner.AddError(""));  // an empty text is never added
  ErrorCollector middle;
  middle.AddErrorsIn("F", inner);
  ErrorCollector outer;
  outer.AddErrorsIn("G", middle);
  outer.AddErrorsIn("empty", ErrorCollector());
  EXPECT_THAT(outer.GetErrors(),
              ElementsAre("Error(s) in: G", "   Error(s) in: F", "      A", "      B", "Error(s) in: empty"));
  EXPECT_EQ(inner.Join(), "A\nB");
  EXPECT_EQ(ErrorCollector().Join(), "");
}

TEST(ErrorPublisher, FlushLogsInOrderOnceAndTheDestructorLogsWhatIsLeft) {
  HX::Context context;
  std::vector<std::string> logged;
  context.SetErrorSink([&](HX::StringView, HX::StringView text) { logged.push_back(text.ToString()); });
  {
    ErrorPublisher publisher(context);
    publisher.Publish("one");
    publisher.Publish("two");
    publisher.Flush(nullptr);
    publisher.Flush(nullptr);
    EXPECT_THAT(logged, ElementsAre("one", "two"));
    publisher.Publish("three");
  }
  EXPECT_THAT(logged, ElementsAre("one", "two", "three"));
}

TEST(ErrorPublisher, ASinkThatPublishesAgainDoesNotDeadlockAndThePendingListIsBounded) {
  HX::Context context;
  size_t count = 0;
  ErrorPublisher* self = nullptr;
  context.SetErrorSink([&](HX::StringView, HX::StringView text) {
    ++count;
    if (text == "echo") self->Publish("echoed");
  });
  ErrorPublisher publisher(context);
  self = &publisher;
  publisher.Publish("echo");
  publisher.Flush(nullptr);
  EXPECT_EQ(publisher.PendingCount(), 1u);
  for (size_t i = 0; i < ErrorPublisher::kMaxPending + 5; ++i) publisher.Publish("flood");
  EXPECT_LE(publisher.PendingCount(), ErrorPublisher::kMaxPending);
  EXPECT_GE(count, ErrorPublisher::kMaxPending);
  self = nullptr;
  context.SetErrorSink([&](HX::StringView, HX::StringView) { ++count; });
}

}  // namespace
}  // namespace ZEM
