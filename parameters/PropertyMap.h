// ZEM::PropertyMap: the named value blobs of one parameter set, in byte order of the names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HX/Binary.h"

namespace ZEM {

/// Byte order of names (unsigned bytes, a prefix first), compared inline: names are short, and a call to memcmp per
/// step of a lookup costs more than the comparison itself.
struct NameOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

/// One property: its name and its value blob. The blob may be replaced in place; the name orders the entry.
struct PropertyEntry {
  std::string first;
  mutable HX::Binary second;
  bool operator==(const PropertyEntry& other) const = default;
};

/// The entries of a set in name order. A set of a few properties, as most are (every message, every argument set),
/// keeps them in one sorted array: one allocation instead of one per name, and a lookup walks contiguous memory. The
/// names come in order from every reader and writer of the binary and JSON forms, so an insertion nearly always
/// appends; a large set that takes names out of order moves to a tree, where an insertion costs the same at any
/// size, and stays there until it is cleared.
class PropertyMap {
  using Flat = std::vector<PropertyEntry>;
  struct EntryOrder {
    using is_transparent = void;
    bool operator()(const PropertyEntry& a, const PropertyEntry& b) const { return NameOrder()(a.first, b.first); }
    bool operator()(const PropertyEntry& a, std::string_view b) const { return NameOrder()(a.first, b); }
    bool operator()(std::string_view a, const PropertyEntry& b) const { return NameOrder()(a, b.first); }
  };
  using Tree = std::set<PropertyEntry, EntryOrder>;

 public:
  using value_type = PropertyEntry;

  /// A position in either form.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PropertyEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const PropertyEntry*;
    using reference = const PropertyEntry&;

    const_iterator() = default;
    reference operator*() const { return inTree_ ? *tree_ : *flat_; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (inTree_) {
        ++tree_;
      } else {
        ++flat_;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return inTree_ ? tree_ == other.tree_ : flat_ == other.flat_; }

   private:
    friend class PropertyMap;
    explicit const_iterator(Flat::const_iterator flat) : flat_(flat) {}
    explicit const_iterator(Tree::const_iterator tree) : tree_(tree), inTree_(true) {}

    Flat::const_iterator flat_;
    Tree::const_iterator tree_;
    bool inTree_ = false;
  };
  using iterator = const_iterator;

  PropertyMap() = default;
  PropertyMap(const PropertyMap& other) : flat_(other.flat_), tree_(other.tree_), inTree_(other.inTree_) {}
  PropertyMap& operator=(const PropertyMap& other) {
    if (this != &other) {
      flat_ = other.flat_;
      tree_ = other.tree_;
      inTree_ = other.inTree_;
      ++changes_;
    }
    return *this;
  }

  const_iterator begin() const { return inTree_ ? const_iterator(tree_.begin()) : const_iterator(flat_.begin()); }
  const_iterator end() const { return inTree_ ? const_iterator(tree_.end()) : const_iterator(flat_.end()); }
  size_t size() const { return inTree_ ? tree_.size() : flat_.size(); }
  bool empty() const { return size() == 0; }
  /// The last entry; the map must not be empty.
  const PropertyEntry& back() const { return inTree_ ? *tree_.rbegin() : flat_.back(); }
  /// Counts the changes of the entries (not of their blobs): a position taken before a change may be gone.
  uint64_t Changes() const { return changes_; }

  const_iterator lower_bound(std::string_view name) const {
    if (inTree_) return const_iterator(tree_.lower_bound(name));
    return const_iterator(std::lower_bound(flat_.begin(), flat_.end(), name, EntryOrder()));
  }
  const_iterator find(std::string_view name) const {
    const_iterator found = lower_bound(name);
    return found != end() && found->first == name ? found : end();
  }

  /// Stores `blob` under `name`, replacing the blob of an entry of that name.
  void Store(std::string_view name, HX::Binary blob) {
    const_iterator position = lower_bound(name);
    if (position != end() && position->first == name) {
      position->second = std::move(blob);
      return;
    }
    ++changes_;
    if (!inTree_ && position != end() && flat_.size() >= kFlatLimit) MoveToTree();
    if (inTree_) {
      tree_.insert(PropertyEntry{std::string(name), std::move(blob)});
      return;
    }
    if (flat_.capacity() == 0) {
      flat_.reserve(kFirstCapacity);
      position = end();  // the map was empty
    }
    flat_.insert(position.flat_, PropertyEntry{std::string(name), std::move(blob)});
  }
  /// Removes the entry of `name`; false when there is none.
  bool Erase(std::string_view name) {
    const_iterator found = find(name);
    if (found == end()) return false;
    ++changes_;
    if (inTree_) {
      tree_.erase(found.tree_);
    } else {
      flat_.erase(found.flat_);
    }
    return true;
  }
  /// Back to an empty array; the array keeps its room, so that a set read again and again allocates once.
  void clear() {
    ++changes_;
    flat_.clear();
    tree_.clear();
    inTree_ = false;
  }

  bool operator==(const PropertyMap& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }

 private:
  static constexpr size_t kFirstCapacity = 8;  // a message's entries, and those of most argument sets
  static constexpr size_t kFlatLimit = 64;     // past this, an insertion before the end moves the set to the tree

  void MoveToTree() {
    for (PropertyEntry& entry : flat_) tree_.insert(tree_.end(), std::move(entry));
    Flat().swap(flat_);
    inTree_ = true;
  }

  Flat flat_;
  Tree tree_;
  bool inTree_ = false;
  uint64_t changes_ = 0;
};

}  // namespace ZEM
