// The maps keyed by numbers that a peer picks spread even the keys picked to share a bucket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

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

}  // namespace
