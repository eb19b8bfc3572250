// The table of a link's exchanges by id: every id in it is found, none out of it is, whatever order they go in.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "platform/kernel/FlatTable.h"

namespace {

using Table = HX::kernel::IdTable<std::shared_ptr<uint64_t>>;

// The table against an ordered map of the same ids, looked at whole after each step.
class IdTableModel {
 public:
  void Insert(uint64_t id) {
    table.Set(id, std::make_shared<uint64_t>(id));
    model[id] = id;
  }
  void Take(uint64_t id) {
    std::shared_ptr<uint64_t> value;
    ASSERT_EQ(table.Take(id, value), model.erase(id) == 1) << "id " << id;
    if (value) {
      EXPECT_EQ(*value, id);
    }
  }
  void Check(uint64_t upTo) {
    ASSERT_EQ(table.Size(), model.size());
    ASSERT_EQ(table.Empty(), model.empty());
    for (uint64_t id = 1; id <= upTo; ++id) {
      auto* found = table.Find(id);
      ASSERT_EQ(found != nullptr, model.count(id) == 1) << "id " << id;
      if (found) {
        ASSERT_EQ(**found, id);
      }
    }
  }

  Table table;
  std::map<uint64_t, uint64_t> model;
};

// Calls in flight that end out of order, with some that stay for a long time while later ids wrap around the table
// many times and land on their slots: each later id must go past them, and stay reachable once one of them leaves.
TEST(IdTable, IdsStayReachableWhateverOrderTheyLeaveIn) {
  struct Case {
    const char* name;
    int inFlight;   // ids live at once, besides those that stay
    int staying;    // ids that stay for the whole run
    bool reversed;  // the oldest goes last rather than a random one
  };
  for (const Case& c : {Case{"one at a time", 1, 0, false}, Case{"a window, random order", 40, 0, false},
                        Case{"a window with long calls", 20, 6, false}, Case{"newest first", 30, 3, true},
                        Case{"growing past the first size", 300, 10, false}}) {
    SCOPED_TRACE(c.name);
    IdTableModel m;
    std::mt19937_64 random(7);
    uint64_t next = 1;
    std::vector<uint64_t> staying;
    for (int i = 0; i < c.staying; ++i) {
      staying.push_back(next);
      m.Insert(next++);
    }
    std::vector<uint64_t> live;
    for (int step = 0; step < 3000; ++step) {
      m.Insert(next);
      live.push_back(next++);
      if (static_cast<int>(live.size()) > c.inFlight) {
        const size_t at = c.reversed ? live.size() - 1 : random() % live.size();
        m.Take(live[at]);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (step % 97 == 0) {
        ASSERT_NO_FATAL_FAILURE(m.Check(next + 70));
      }
    }
    for (uint64_t id : staying) m.Take(id);
    ASSERT_NO_FATAL_FAILURE(m.Check(next + 70));
    for (uint64_t id : live) m.Take(id);
    ASSERT_NO_FATAL_FAILURE(m.Check(next + 70));
    EXPECT_TRUE(m.table.Empty());
  }
}

TEST(IdTable, TakingAnIdTwiceOrOneNeverAddedFindsNothing) {
  IdTableModel m;
  for (uint64_t id = 1; id <= 10; ++id) m.Insert(id);
  m.Take(4);
  m.Take(4);
  m.Take(64 + 5);  // the place of 5 in a table of up to 64 places
  m.Take(0);
  ASSERT_NO_FATAL_FAILURE(m.Check(200));
}

// In a table of up to 64 places, 65 and 129 belong in the place of 1: they go past it, and come back as the ids before
// them go.
TEST(IdTable, AnIdPushedPastAnotherIsFoundOnceTheOtherGoes) {
  IdTableModel m;
  for (uint64_t id : {1, 65, 129}) m.Insert(id);
  m.Take(1);
  ASSERT_NO_FATAL_FAILURE(m.Check(200));
  m.Take(65);
  ASSERT_NO_FATAL_FAILURE(m.Check(200));
  m.Insert(2);
  m.Take(129);
  ASSERT_NO_FATAL_FAILURE(m.Check(200));
}

TEST(IdTable, TakeIfTakesTheMatchingValuesAndLeavesTheRestReachable) {
  IdTableModel m;
  for (uint64_t id = 1; id <= 150; ++id) m.Insert(id * 32);  // ids that share few slots: long runs, past two growths
  std::vector<uint64_t> taken;
  m.table.TakeIf([](const auto& value) { return *value % 3 == 0; },
                 [&taken](std::shared_ptr<uint64_t> value) { taken.push_back(*value); });
  EXPECT_EQ(taken.size(), 50u);
  for (uint64_t id : taken) {
    EXPECT_EQ(id % 3, 0u);
    m.model.erase(id);
  }
  ASSERT_NO_FATAL_FAILURE(m.Check(150 * 32));

  size_t seen = 0;
  m.table.ForEach([&seen](const auto&) { ++seen; });
  EXPECT_EQ(seen, 100u);
  m.table.Clear();
  m.model.clear();
  ASSERT_NO_FATAL_FAILURE(m.Check(150 * 32));
  m.Insert(7);
  ASSERT_NO_FATAL_FAILURE(m.Check(100));
}

}  // namespace
