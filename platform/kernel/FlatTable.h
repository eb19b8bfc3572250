// Values under 64-bit keys in one array of places, for the maps that each call adds to and takes from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace HX::kernel {

/// Values under 64-bit keys in one array of places: an entry costs no allocation, and a look-up reads the place that
/// `Home` gives its key, or the few after it. A removal moves the entries behind it up instead of leaving a gap, so
/// that every key is found before the first empty place; with every key in its home place, the usual case, there is
/// nothing to move. The array doubles to keep at least half of it empty, and shrinks again as it empties, so the room
/// that a flood needed goes with it. Not thread-safe.
///
/// `Home` maps a key to where its search starts, of which the table takes the low bits.
template <class Value, class Home>
class FlatTable {
 public:
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }

  /// Gives `key` this value, adding it when it has none.
  void Set(uint64_t key, Value value) {
    if (2 * (size_ + 1) > places_.size()) Resize(std::max<size_t>(kFewest, 2 * places_.size()));
    const size_t at = Seek(key);
    Place& place = places_[at];
    if (!place.used) {
      place.used = true;
      place.key = key;
      ++size_;
      if (at != HomeOf(key)) ++displaced_;
    }
    place.value = std::move(value);
  }

  /// The value of `key`; null when it has none.
  Value* Find(uint64_t key) {
    if (size_ == 0) return nullptr;
    Place& place = places_[Seek(key)];
    return place.used ? &place.value : nullptr;
  }

  /// Takes `key` out, its value into `out`; false when it has none.
  bool Take(uint64_t key, Value& out) {
    if (size_ == 0) return false;
    const size_t at = Seek(key);
    if (!places_[at].used) return false;
    out = std::move(places_[at].value);
    Vacate(at);
    return true;
  }

  /// Takes `key` out, with its value; false when it has none.
  bool Erase(uint64_t key) {
    Value gone{};
    return Take(key, gone);
  }

  /// Takes out every value for which `match(value)` is true, handing each to `take`.
  template <class Match, class Sink>
  void TakeIf(Match&& match, Sink&& take) {
    std::vector<uint64_t> keys;
    for (const Place& place : places_) {
      if (place.used && match(place.value)) keys.push_back(place.key);
    }
    for (uint64_t key : keys) {
      Value value{};
      Take(key, value);
      take(std::move(value));
    }
  }

  /// Calls `visit(value)` for each value, in no given order.
  template <class Visit>
  void ForEach(Visit&& visit) {
    for (Place& place : places_) {
      if (place.used) visit(place.value);
    }
  }

  /// Empties the table, keeping its places.
  void Clear() {
    for (Place& place : places_) place = Place();
    size_ = 0;
    displaced_ = 0;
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

  size_t Mask() const { return places_.size() - 1; }
  size_t HomeOf(uint64_t key) const { return static_cast<size_t>(Home()(key)) & Mask(); }

  // The place of `key`, or the empty one where it would go.
  size_t Seek(uint64_t key) const {
    size_t at = HomeOf(key);
    while (places_[at].used && places_[at].key != key) at = (at + 1) & Mask();
    return at;
  }

  void Vacate(size_t hole) {
    if (hole != HomeOf(places_[hole].key)) --displaced_;
    places_[hole] = Place();
    --size_;
    // The entries right behind move up into the hole, each that the hole lies on its way to from its home.
    for (size_t next = (hole + 1) & Mask(); displaced_ != 0 && places_[next].used; next = (next + 1) & Mask()) {
      const size_t home = HomeOf(places_[next].key);
      if (((next - home) & Mask()) >= ((next - hole) & Mask())) {
        places_[hole] = std::move(places_[next]);
        places_[next] = Place();
        if (hole == home) --displaced_;
        hole = next;
      }
    }
    if (places_.size() > kKept && 8 * size_ < places_.size()) Resize(places_.size() / 4);
  }

  void Resize(size_t count) {  // a power of two, more than twice the entries
    std::vector<Place> old(count);
    old.swap(places_);
    displaced_ = 0;
    for (Place& place : old) {
      if (!place.used) continue;
      const size_t at = Seek(place.key);
      if (at != HomeOf(place.key)) ++displaced_;
      places_[at] = std::move(place);
    }
  }

  std::vector<Place> places_;  // a power of two of them, or none
  size_t size_ = 0;
  size_t displaced_ = 0;  // entries that are not in their home place
};

/// Where an id that a counter gives out starts its search: its own low bits. The ids of a run of sends then take
/// neighbouring places and a look-up usually reads one, with no hashing.
struct OwnBits {
  uint64_t operator()(uint64_t id) const noexcept { return id; }
};

/// Values under the ids that this side's counter gives out, which mostly go in the order they came: the exchanges
/// that a link carries, found by the id each answer names.
template <class Value>
using IdTable = FlatTable<Value, OwnBits>;

}  // namespace HX::kernel
