/*
 * Checks that a KeptSet lends the same parameter set to one use after another, and that a use
 * opened while another is active gets a separate set. A use lasts for the scope of its
 * KeptSet::Use object, so the inner blocks mark where a set is given back. Addresses are compared
 * to tell reuse from a new allocation.
 */
#include "parameters/KeptSet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::TestRegistry;

// Collects the addresses of the entries, not their contents, so equal results mean the same
// storage was filled again.
std::set<const PropertyEntry*> EntryRooms(const Parameters& set) {
  std::set<const PropertyEntry*> rooms;
  for (const PropertyEntry& entry : ParametersImpl::Of(set).Properties()) rooms.insert(&entry);
  return rooms;
}

void Fill(Parameters& set) {
  for (const char* name : {"x", "y", "z"}) set.WriteInt32(name, 1);
}

TEST(KeptSet, EachUseGetsTheSameBodyEmptiedOfTheLastUsesTypeLinkAndValuesWithItsRoomsKept) {
  TestRegistry registry;
  auto point = registry.Declare("Point");
  for (const char* name : {"x", "y", "z"}) point->Add(name, PropertyKinds::Basic, "int32");
  KeptSet kept(registry);
  // Kept past the first use on purpose: the second use must return this very address.
  const ParametersImpl* body = nullptr;
  std::set<const PropertyEntry*> rooms;
  {
    KeptSet::Use use(kept);
    body = &ParametersImpl::Of(*use);
    EXPECT_EQ(&body->GetRegistry(), &registry);
    Fill(*use);
    ASSERT_EQ(use->DeclareAsObject("Point"), S_OK);
    ASSERT_NE(body->GetDeclaredDefinition(), nullptr);
    rooms = EntryRooms(*use);
  }
  KeptSet::Use use(kept);
  EXPECT_EQ(&ParametersImpl::Of(*use), body);
  EXPECT_TRUE(use->IsEmpty());
  EXPECT_EQ(body->GetObjectType(), "Parameters");
  EXPECT_EQ(body->GetDeclaredDefinition(), nullptr);
  // The same three names are needed again, as the addresses can only match if equally many entries
  // are filled.
  Fill(*use);
  EXPECT_EQ(EntryRooms(*use), rooms);
}

TEST(KeptSet, AUseOpenedInsideAnotherGetsASetOfItsOwnAndTheNextUseTheKeptOneAgain) {
  TestRegistry registry;
  KeptSet kept(registry);
  const ParametersImpl* keptBody = nullptr;
  {
    KeptSet::Use outer(kept);
    keptBody = &ParametersImpl::Of(*outer);
    outer->WriteInt32("outer", 1);
    {
      KeptSet::Use inner(kept);
      EXPECT_NE(&ParametersImpl::Of(*inner), keptBody);
      EXPECT_EQ(&ParametersImpl::Of(*inner).GetRegistry(), &registry);
      EXPECT_TRUE(inner->IsEmpty());
      inner->WriteInt32("inner", 2);
    }
    // The inner use's end leaves the outer one's set as it was.
    EXPECT_TRUE(outer->Exists("outer"));
    EXPECT_FALSE(outer->Exists("inner"));
  }
  KeptSet::Use next(kept);
  EXPECT_EQ(&ParametersImpl::Of(*next), keptBody);
  EXPECT_TRUE(next->IsEmpty());
}

}  // namespace
}  // namespace ZEM
