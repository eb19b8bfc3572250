/*
 * Drives one PropertyMap through a chain of changes and, after each step, compares it with a
 * std::map that received the same changes. The steps share a single model object, so each starts
 * from what the step before it left, and their order matters. Before a step the test records the
 * address of every entry; afterwards Check wants the same names, order and values, and the old
 * address for entries that were not erased.
 */
#include "parameters/PropertyMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZEM {
namespace {

// Keeps the low eight bits, so 300 is stored as 44. Check passes the model's number through here
// too, so both sides are cut alike.
HX::Binary Blob(int value) {
  const auto byte = static_cast<uint8_t>(value);
  return HX::Binary(&byte, 1);
}

// The map against a plain ordered model, and every entry that outlives a step at the address it had before it.
class PropertyMapModel {
 public:
  void Store(const std::string& name, int value) {
    map.Store(name, Blob(value));
    model[name] = value;
  }
  // As a reader of a form stores an entry: its blob a slice of the bytes read.
  void StoreRead(const std::string& name, int value) {
    // The value sits between two 0xEE bytes and is taken at offset 1 with length 1, so a wrong
    // offset or length shows up as a different blob in Check.
    const uint8_t bytes[] = {0xEE, static_cast<uint8_t>(value), 0xEE};
    map.StoreRead(name, HX::Binary(bytes, sizeof(bytes)), 1, 1);
    model[name] = value;
  }
  void Erase(const std::string& name) {
    EXPECT_EQ(map.Erase(name), model.erase(name) == 1) << name;
    erased.insert(name);
  }
  // The size is asserted first because the loop advances the model's iterator without testing for
  // its end.
  void Check(const std::map<std::string, const PropertyEntry*>& before) const {
    ASSERT_EQ(map.size(), model.size());
    auto expected = model.begin();
    for (const PropertyEntry& entry : map) {
      EXPECT_EQ(entry.first, expected->first);
      EXPECT_TRUE(entry.second == Blob(expected->second)) << entry.first;
      ++expected;
    }
    for (const auto& [name, entry] : before) {
      PropertyMap::const_iterator found = map.find(name);
      if (found != map.end() && erased.count(name) == 0) {
        EXPECT_EQ(&*found, entry) << name;
      }
    }
  }
  std::map<std::string, const PropertyEntry*> Addresses() const {
    std::map<std::string, const PropertyEntry*> addresses;
    for (const PropertyEntry& entry : map) addresses[entry.first] = &entry;
    return addresses;
  }

  PropertyMap map;
  std::map<std::string, int, NameOrder> model;
  std::set<std::string> erased;  // in the current step: a name stored again is a new entry
};

// Numbers from 0 up get the same width here, 7 giving p100007, so their order as text is their
// order as numbers.
std::string Name(int i) { return "p" + std::to_string(100000 + i); }

TEST(PropertyMap, KeepsOrderContentsAndEveryEntryInPlaceThroughEachKindOfChange) {
  const std::vector<std::pair<const char*, std::function<void(PropertyMapModel&)>>> steps = {
      {"a few in order",
       [](PropertyMapModel& m) {
         for (int i = 0; i < 5; ++i) m.Store(Name(i * 10), i);
       }},
      {"insertions before the others",
       [](PropertyMapModel& m) {
         for (int i = 0; i < 6; ++i) m.Store(Name(i * 10 - 5), i);
       }},
      {"overwrites",
       [](PropertyMapModel& m) {
         for (int i = 0; i < 5; ++i) m.Store(Name(i * 10), 50 + i);
       }},
      {"erasures, some of absent names",
       [](PropertyMapModel& m) {
         // Of the names tried, only 0 and 20 are present at this point; for the others both Erase
         // results must say that nothing went.
         for (int i = 0; i < 30; i += 4) m.Erase(Name(i));
       }},
      {"growth in order past the array",
       [](PropertyMapModel& m) {
         for (int i = 100; i < 400; ++i) m.Store(Name(i), i);
       }},
      {"a large set out of order",
       [](PropertyMapModel& m) {
         for (int i = 2000; i > 500; i -= 3) m.Store(Name(i), i);
       }},
      {"erasures and refills",
       [](PropertyMapModel& m) {
         // Name 14 is erased and stored again, so its address may change; name 105 is merely
         // overwritten and must stay where it was.
         for (int i = 0; i < 2000; i += 2) m.Erase(Name(i));
         for (int i = 0; i < 2000; i += 7) m.Store(Name(i), i);
       }},
      {"clear and reuse, small",
       [](PropertyMapModel& m) {
         m.map.clear();
         m.model.clear();
         for (int i = 9; i >= 0; --i) m.Store(Name(i), i);
       }},
      {"clear and reuse, large out of order",
       [](PropertyMapModel& m) {
         m.map.clear();
         m.model.clear();
         // 37 and 300 share no factor, so this visits each name from 0 to 299 once, in the order
         // 0, 37, 74 and so on.
         for (int i = 0; i < 300; ++i) m.Store(Name((i * 37) % 300), i);
         for (int i = 0; i < 300; i += 5) m.Erase(Name(i));
       }},
      {"clear, then reads in order past the array's room, again, and before the others",
       [](PropertyMapModel& m) {
         m.map.clear();
         m.model.clear();
         for (int i = 0; i < 20; ++i) m.StoreRead(Name(i * 10), i);
         for (int i = 0; i < 5; ++i) m.StoreRead(Name(i * 10), 70 + i);
         for (int i = 0; i < 5; ++i) m.StoreRead(Name(i * 10 - 5), i);
         for (int i = 300; i < 400; ++i) m.StoreRead(Name(i), i);
       }},
      {"a copy, changed on its own",
       [](PropertyMapModel& m) {
         // The copy is checked without addresses, as its entries are its own. The caller's Check
         // of m then shows that changing the copy left the source alone.
         PropertyMapModel copy;
         copy.map = m.map;
         copy.model = m.model;
         copy.Store(Name(1), 1);
         copy.Erase(Name(2));
         copy.Check({});
         PropertyMap constructed(m.map);
         EXPECT_TRUE(constructed == m.map);
       }},
      {"moves of the set and back",
       [](PropertyMapModel& m) {
         // The recorded addresses still apply here, so both moves must hand over the entries
         // themselves rather than make new ones.
         PropertyMap moved(std::move(m.map));
         PropertyMap other;
         other.Store("x", Blob(1));
         other = std::move(moved);
         m.map = std::move(other);
         m.Store(Name(3), 3);
       }},
  };
  PropertyMapModel m;
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    const std::map<std::string, const PropertyEntry*> before = m.Addresses();
    m.erased.clear();
    step(m);
    // The titles take part in the test: one that begins with "clear" turns the address comparison
    // off, since clear() drops entries without noting them in erased.
    m.Check(std::string(what).rfind("clear", 0) == 0 ? std::map<std::string, const PropertyEntry*>() : before);
  }
}

}  // namespace
}  // namespace ZEM
