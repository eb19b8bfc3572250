#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "HX/Sync.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Events : ::testing::Test {
  fixture::Runtime runtime;
  ZEM::Node& server = runtime.Node("RtServe");
  ZEM::Node& client = runtime.Node("RtClient");
  HX::NodeId publisher;
  void SetUp() override { ASSERT_EQ(client.Select("RtServe", publisher, HX::Criterion::Timeout(5)), S_OK); }
  ZEM::Parameters Level(int32_t level) {
    ZEM::Parameters data = server.CreateParameters();
    data.WriteInt32("level", level);
    return data;
  }
};

TEST_F(Events, AQualifiedSubscriptionReceivesOnlyThatQualifier) {
  fixture::Answers shelf, plain;
  int64_t shelfId = -1, plainId = -1;
  ASSERT_EQ(client.Subscribe(publisher, "RtLevel", "shelf3", shelf.Callbacks().GetOnSuccess(), shelfId), S_OK);
  ASSERT_EQ(client.Subscribe(publisher, "RtLevel", plain.Callbacks().GetOnSuccess(), plainId), S_OK);
  EXPECT_EQ(shelfId, 1);
  EXPECT_EQ(plainId, 2);
  ASSERT_EQ(server.Emit("RtLevel", Level(1)), S_OK);
  ASSERT_EQ(server.Emit("RtLevel", "shelf3", Level(2)), S_OK);
  ASSERT_EQ(server.Emit("RtLevel", "shelf4", Level(3)), S_OK);
  ASSERT_EQ(server.Emit("RtLevel", Level(4)), S_OK);
  ASSERT_TRUE(plain.WaitFor(2));
  ASSERT_TRUE(shelf.WaitFor(1));
  EXPECT_THAT(shelf.Events(), ElementsAre(HasSubstr("2")));
  EXPECT_THAT(plain.Events(), ElementsAre(HasSubstr("1"), HasSubstr("4")));
}

TEST_F(Events, UndeclaredOrMismatchedEventsAreRefusedAndLogged) {
  ZEM::Parameters wrong = server.CreateParameters();
  wrong.WriteString("level", "high");
  EXPECT_EQ(server.Emit("RtNope", Level(1)), E_FAIL);
  EXPECT_EQ(server.Emit("RtLevel", wrong), E_FAIL);
  EXPECT_TRUE(runtime.published.WaitFor(
      "Unexpected Node::Emit arguments, events must be properly declared in pool definition"));
  JSON::JIStream json;
  ASSERT_TRUE(json.Parse(R"({"level": "high"})"));
  EXPECT_EQ(server.Emit("RtLevel", json), E_FAIL);
  ASSERT_TRUE(json.Parse(R"({"level": 3})"));
  EXPECT_EQ(server.Emit("RtLevel", json), S_OK);
}

TEST_F(Events, ARefusedSubscriptionKeepsMinusOneAndUsesNoId) {
  int64_t id = 0;
  EXPECT_EQ(client.Subscribe(
                publisher, "RtUnknown", [](const ZEM::Parameters&) { return S_OK; }, id),
            E_FAIL);
  EXPECT_EQ(id, -1);
  EXPECT_TRUE(runtime.published.WaitFor("subscribe to event <RtUnknown> failed"));
  ASSERT_EQ(client.Subscribe(
                publisher, "RtLevel", [](const ZEM::Parameters&) { return S_OK; }, id),
            S_OK);
  EXPECT_EQ(id, 1);
}

TEST_F(Events, RemovingOneOfTwoSubscriptionsKeepsTheOtherListening) {
  fixture::Answers first, second;
  int64_t a = -1, b = -1;
  ASSERT_EQ(client.Subscribe(publisher, "RtLevel", first.Callbacks().GetOnSuccess(), a), S_OK);
  ASSERT_EQ(client.Subscribe(publisher, "RtLevel", second.Callbacks().GetOnSuccess(), b), S_OK);
  EXPECT_EQ(client.Unsubscribe(a), S_OK);
  EXPECT_EQ(client.Unsubscribe(a), E_FAIL);
  ASSERT_EQ(server.Emit("RtLevel", Level(5)), S_OK);
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_THAT(first.Events(), IsEmpty());
  EXPECT_EQ(client.Unsubscribe(b), S_OK);
}

TEST_F(Events, HandlersMayUnsubscribeAndSubscribeFromTheirCallback) {
  fixture::Answers later;
  int64_t id = -1;
  std::atomic<int> calls{0};
  HX::Semaphore resubscribed;
  ASSERT_EQ(client.Subscribe(
                publisher, "RtLevel",
                [&](const ZEM::Parameters&) {
                  ++calls;
                  // Runs on the compute thread with no lock of the node held.
                  client.Unsubscribe(id);
                  int64_t next = -1;
                  const long rc = client.Subscribe(publisher, "RtLevel", later.Callbacks().GetOnSuccess(), next);
                  resubscribed.Signal();
                  return rc;
                },
                id),
            S_OK);
  ASSERT_EQ(server.Emit("RtLevel", Level(1)), S_OK);
  ASSERT_TRUE(resubscribed.TimedWait(5000));
  ASSERT_EQ(server.Emit("RtLevel", Level(2)), S_OK);
  ASSERT_TRUE(later.WaitFor(1));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(Events, AFunctionEmitsWhatItDeclaresAndFailsOnTheRest) {
  fixture::Answers events, answers;
  int64_t id = -1;
  ASSERT_EQ(client.Subscribe(publisher, "RtLevel", "shelf1", events.Callbacks().GetOnSuccess(), id), S_OK);
  ASSERT_EQ(client.CallAndWait(publisher, "announce", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  ASSERT_EQ(client.CallAndWait(publisher, "badevent", 1, client.CreateParameters(), answers.Callbacks()), S_OK);
  ASSERT_TRUE(events.WaitFor(1));
  EXPECT_THAT(events.Events(), ElementsAre(HasSubstr("9")));
  EXPECT_THAT(answers.Events(),
              ElementsAre(AllOf(testing::StartsWith("success|"), HasSubstr("5")),
                          AllOf(testing::StartsWith("error|ZEMSystemError|"), HasSubstr("Error(s) in: Channel::Emit"),
                                HasSubstr("Event <RtNope> was not found in function registered events"))));
}

}  // namespace
