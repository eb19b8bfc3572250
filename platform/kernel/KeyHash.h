// The hash of the maps keyed by numbers that a peer picks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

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

/// A map keyed by a number that a peer picks, in one array of places, for a map that each call adds to and takes
/// from: an entry costs no allocation, and a look-up looks at a place or a few from where its key's hash points
/// (none of them is left empty by a removal, which moves the entries behind it up instead). The array grows to keep
/// at least half of it empty, and the room that a flood needed goes with it.
template <class Value>
class PeerKeyedTable {
 public:
  size_t Size() const { return size_; }

  /// Gives `key` this value, adding it when it has none.
  void Set(uint64_t key, Value value) {
    if (2 * (size_ + 1) > places_.size()) Resize(std::max<size_t>(kFewest, 2 * places_.size()));
    Place& place = places_[Seek(key)];
    if (!place.used) {
      place.used = true;
      place.key = key;
      ++size_;
    }
    place.value = std::move(value);
  }

  /// The value of `key`, or null when it has none.
  Value* Find(uint64_t key) {
    if (size_ == 0) return nullptr;
    Place& place = places_[Seek(key)];
    return place.used ? &place.value : nullptr;
  }

  /// Takes `key` out, with its value.
  void Erase(uint64_t key) {
    if (size_ == 0) return;
    size_t hole = Seek(key);
    if (!places_[hole].used) return;
    const size_t mask = places_.size() - 1;
    // The entries right behind move up into the hole, each that the hole lies on its way to: every key is then
    // still found before the first empty place.
    for (size_t next = (hole + 1) & mask; places_[next].used; next = (next + 1) & mask) {
      const size_t home = KeyHash()(places_[next].key) & mask;
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        places_[hole] = std::move(places_[next]);
        hole = next;
      }
    }
    places_[hole] = Place();
    --size_;
    if (places_.size() > kKept && 8 * size_ < places_.size()) Resize(places_.size() / 4);
  }

 private:
  struct Place {
    uint64_t key = 0;
    bool used = false;
    Value value{};
  };
  // A few calls in flight keep their places; beyond that a shrunk table keeps this many.
  static constexpr size_t kFewest = 16;
  static constexpr size_t kKept = 256;

  // The place of `key`, or the empty one where it would go.
  size_t Seek(uint64_t key) const {
    const size_t mask = places_.size() - 1;
    size_t at = KeyHash()(key) & mask;
    while (places_[at].used && places_[at].key != key) at = (at + 1) & mask;
    return at;
  }

  void Resize(size_t count) {  // a power of two, more than twice the entries
    std::vector<Place> old(count);
    old.swap(places_);
    for (Place& place : old) {
      if (place.used) places_[Seek(place.key)] = std::move(place);
    }
  }

  std::vector<Place> places_;
  size_t size_ = 0;
};

}  // namespace HX::kernel
