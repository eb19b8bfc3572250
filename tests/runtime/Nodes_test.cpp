/*
 * Checks what a root object hands out: pools, nodes, argument lists and the objects its nodes
 * share with it. Several tests compare addresses instead of values, because the point is that two
 * ways of asking lead to the same object. The node tests also start real programs and stop a node
 * twice, to pin down the result codes a caller gets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/Execute.h"
#include "HX/Node.h"
#include "HX/Result.h"
#include "tests/runtime/RuntimeFixture.h"

namespace {

// A name belongs to one pool. GetPool makes RtServe on first use, so a recordable pool of that
// name is then refused with null, while the unused name RtRecorded succeeds and GetPool finds that
// same pool later.
TEST(Roots, APoolIsMadeOnceAndARecordablePoolOnlyUnderANewName) {
  fixture::Runtime runtime;
  ZEM::Pool& pool = runtime.root->GetPool("RtServe");
  EXPECT_EQ(&runtime.root->GetPool("RtServe"), &pool);
  EXPECT_EQ(runtime.root->CreateRecordablePool("RtServe"), nullptr);
  ZEM::Pool* recordable = runtime.root->CreateRecordablePool("RtRecorded");
  ASSERT_NE(recordable, nullptr);
  EXPECT_EQ(&runtime.root->GetPool("RtRecorded"), recordable);
}

TEST(Roots, ArgumentsWithoutAnArgumentVectorYieldNothing) {
  ZEM::Arguments empty;
  int seen = 0;
  for (const char* argument : empty) seen += argument != nullptr;
  EXPECT_EQ(seen, 0);
  char first[] = "one", second[] = "two";
  char* argv[] = {first, second};
  HX::Context context;
  ZEM::Commands root(context, 2, argv, fixture::TestRoots());
  ZEM::Arguments arguments(2, argv, context, root);
  std::vector<std::string> all;
  for (const char* argument : arguments) all.push_back(argument);
  EXPECT_THAT(all, testing::ElementsAre("one", "two"));
}

TEST(Nodes, ACallbackNodeIsItsOwnCallbackNodeAndAnOrdinaryOneHasNone) {
  fixture::Runtime runtime;
  ZEM::Node& ordinary = runtime.Node("RtServe");
  ZEM::Node* callback = runtime.root->GetPool("RtServe").CreateCallbackNode();
  ASSERT_NE(callback, nullptr);
  EXPECT_EQ(ordinary.GetCallbackNode(), nullptr);
  EXPECT_NE(ordinary.GetHXNode(), nullptr);
  // The cast to the base HX::Node lets both pointers be compared as one object.
  EXPECT_EQ(static_cast<HX::Node*>(callback->GetCallbackNode()), callback->GetHXNode());
  EXPECT_FALSE(ordinary.IsStopped());
  EXPECT_TRUE(ordinary.IsPoolSelectable("RtServe"));
  EXPECT_FALSE(ordinary.IsPoolSelectable("RtNowhere"));
  EXPECT_EQ(ordinary.Stop(), S_OK);
  EXPECT_EQ(ordinary.Stop(), S_OK);  // may be repeated
  EXPECT_TRUE(ordinary.IsStopped());
}

TEST(Nodes, ExecuteAndWaitFailsOnANonZeroExit) {
  fixture::Runtime runtime;
  ZEM::Node& node = runtime.Node("RtClient");
  EXPECT_EQ(node.ExecuteAndWait("true", HX::ExecuteDiscardOutput), S_OK);
  // The program false exits with 1, which comes back as E_FAIL and not as the exit code itself.
  EXPECT_EQ(node.ExecuteAndWait("false", HX::ExecuteDiscardOutput), E_FAIL);
}

TEST(Nodes, UserDataAndTheRegistryAreTheRootObjects) {
  fixture::Runtime runtime;
  int data = 42;
  ZEM::Node* node = runtime.root->GetPool("RtClient").CreateNode(&data);
  ASSERT_NE(node, nullptr);
  // The node returns the caller's own pointer, not a copy of the 42.
  EXPECT_EQ(node->GetData<int>(), &data);
  EXPECT_EQ(&node->GetTypes(), &runtime.root->GetTypes());
  EXPECT_EQ(&node->GetDefaultResponse(), &runtime.root->GetDefaultResponse());
  EXPECT_EQ(node->GetPoolData<void>(""), nullptr);  // a pool without library has no pool data
}

}  // namespace
