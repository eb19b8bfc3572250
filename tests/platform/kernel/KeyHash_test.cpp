// The maps keyed by numbers that a peer picks spread even the keys picked to share a bucket; the flat table finds
// what it was given, through growth, removals and shrinking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>

#include "platform/kernel/KeyHash.h"

namespace {

// Multiples of the bucket count all fall in one bucket under an identity hash: every look-up then walks them all.
// Here the longest chain stays near that of random keys, whatever the stride.
TEST(KeyHash, KeysPickedToShareABucketSpreadOverTheBuckets) {
  constexpr size_t kKeys = 4096;
  HX::kernel::PeerKeyedMap<int> probe;
  probe.reserve(kKeys);  // no rehash while filled: the bucket count the keys were picked for stays
  const uint64_t buckets = probe.bucket_count();
  for (const uint64_t stride : {buckets, uint64_t{1} << 32, uint64_t{1}}) {
    HX::kernel::PeerKeyedMap<int> map;
    map.reserve(kKeys);
    ASSERT_EQ(map.bucket_count(), buckets);
    for (uint64_t i = 0; i < kKeys; ++i) map.emplace(i * stride, 0);
    size_t longest = 0;
    for (size_t b = 0; b < map.bucket_count(); ++b) longest = std::max(longest, map.bucket_size(b));
    EXPECT_LE(longest, 16u) << "keys " << stride << " apart, in " << buckets << " buckets";
  }
}

// Against an ordered map, through random sets and removals of keys in a narrow range (so that keys come again and
// runs of neighbours form), while the table fills past its kept room, and empties again.
TEST(PeerKeyedTable, FindsWhatItWasGivenThroughGrowthRemovalsAndShrinking) {
  std::mt19937_64 random(7);
  HX::kernel::PeerKeyedTable<uint64_t> table;
  std::map<uint64_t, uint64_t> expected;
  const auto agree = [&] {
    ASSERT_EQ(table.Size(), expected.size());
    for (uint64_t key = 0; key < 4096; ++key) {
      const uint64_t* found = table.Find(key);
      const auto it = expected.find(key);
      ASSERT_EQ(found != nullptr, it != expected.end()) << key;
      if (found) {
        ASSERT_EQ(*found, it->second) << key;
      }
    }
  };
  // Each phase: how many operations, and how many of each 8 set a key (the others take one out).
  for (const auto& [operations, sets] : {std::pair{3000, 7}, {3000, 4}, {6000, 1}, {2000, 6}, {4000, 0}}) {
    for (int i = 0; i < operations; ++i) {
      const uint64_t key = random() % 4096;
      if (static_cast<int>(random() % 8) < sets) {
        table.Set(key, i);
        expected[key] = i;
      } else {
        table.Erase(key);
        expected.erase(key);
      }
    }
    agree();
  }
  // The rest goes, the table shrinking as it empties.
  for (uint64_t key = 0; key < 4096; ++key) table.Erase(key);
  expected.clear();
  agree();
}

}  // namespace
