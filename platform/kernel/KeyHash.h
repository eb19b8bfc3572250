// The hash of the maps keyed by numbers that a peer picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_map>

#include "platform/kernel/FlatTable.h"

namespace HX::kernel {

/// Hashes a 64-bit key through a mixing of all its bits with a seed drawn once per process. The standard hash of an
/// integer is the integer itself: a peer that picks multiples of a map's bucket count would put every key in one
/// bucket, and make each look-up walk all of them. Mixed with a seed it cannot know, its keys spread as any others.
struct KeyHash {
  size_t operator()(uint64_t key) const noexcept {
    uint64_t z = key ^ Seed();
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(z ^ (z >> 31));
  }

  static uint64_t Seed() {
    static const uint64_t seed = [] {
      std::random_device source;
      return (uint64_t{source()} << 32) ^ source();
    }();
    return seed;
  }
};

/// A map keyed by a number that a peer picks, or by a hash of what it sends (which it may pick as well).
template <class Value>
using PeerKeyedMap = std::unordered_map<uint64_t, Value, KeyHash>;

/// A map keyed by a number that a peer picks, for a map that each call adds to and takes from.
template <class Value>
using PeerKeyedTable = FlatTable<Value, KeyHash>;

}  // namespace HX::kernel
