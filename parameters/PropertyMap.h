// ZEM::PropertyMap: the named value blobs of one parameter set, in byte order of the names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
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

/// The entries of a set in name order. An entry never moves while it exists, so that its name and its blob stay valid
/// through any change to other entries. Entries live in chunks of a few slots, a freed slot serving the next entry;
/// an index of the entries in name order points into them. A set of a few properties, as most are (every message,
/// every argument set), takes one chunk and one sorted array of pointers, and a set that is cleared and read again
/// keeps both, up to a bound. Past that size the index moves to a tree (the entries stay where they are), where an
/// insertion or a removal costs the same at any size, and stays there until the set is cleared.
class PropertyMap {
  struct EntryOrder {
    using is_transparent = void;
    bool operator()(const PropertyEntry* a, const PropertyEntry* b) const { return NameOrder()(a->first, b->first); }
    bool operator()(const PropertyEntry* a, std::string_view b) const { return NameOrder()(a->first, b); }
    bool operator()(std::string_view a, const PropertyEntry* b) const { return NameOrder()(a, b->first); }
  };
  using Flat = std::vector<PropertyEntry*>;
  using Tree = std::set<PropertyEntry*, EntryOrder>;

 public:
  using value_type = PropertyEntry;

  /// A position in either index. A position in the array ends at any change of the entries; one in the tree only
  /// with its own entry.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PropertyEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const PropertyEntry*;
    using reference = const PropertyEntry&;

    const_iterator() = default;
    reference operator*() const { return inTree_ ? **tree_ : **flat_; }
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
  PropertyMap(const PropertyMap& other) {
    for (const PropertyEntry& entry : other) Store(entry.first, entry.second);
  }
  PropertyMap(PropertyMap&& other) noexcept { Swap(other); }
  PropertyMap& operator=(const PropertyMap& other) {
    if (this != &other) {
      PropertyMap copy(other);
      Swap(copy);
      ++changes_;
    }
    return *this;
  }
  PropertyMap& operator=(PropertyMap&& other) noexcept {
    if (this != &other) {
      clear();
      Swap(other);
    }
    return *this;
  }
  ~PropertyMap() {
    DestroyEntries();
    FreeChunks(0);
  }

  const_iterator begin() const { return inTree_ ? const_iterator(tree_.begin()) : const_iterator(flat_.begin()); }
  const_iterator end() const { return inTree_ ? const_iterator(tree_.end()) : const_iterator(flat_.end()); }
  size_t size() const { return inTree_ ? tree_.size() : flat_.size(); }
  bool empty() const { return size() == 0; }
  /// The last entry; the map must not be empty.
  const PropertyEntry& back() const { return inTree_ ? **tree_.rbegin() : *flat_.back(); }
  /// Counts the changes of the entries (not of their blobs): a position taken before a change may be gone, the
  /// entry itself is not.
  uint64_t Changes() const { return changes_; }

  const_iterator lower_bound(std::string_view name) const {
    if (inTree_) return const_iterator(tree_.lower_bound(name));
    return const_iterator(std::lower_bound(flat_.begin(), flat_.end(), name, EntryOrder()));
  }
  const_iterator find(std::string_view name) const {
    if (inTree_) return const_iterator(tree_.find(name));
    // Most sets hold a few names, each looked up many times: a scan that compares the length and the first byte
    // before the rest costs less than a search through the order.
    if (flat_.size() <= kSlots) {
      for (auto it = flat_.begin(); it != flat_.end(); ++it) {
        const std::string& key = (*it)->first;
        if (key.size() == name.size() && (name.empty() || (key[0] == name[0] && key == name))) {
          return const_iterator(it);
        }
      }
      return const_iterator(flat_.end());
    }
    auto found = std::lower_bound(flat_.begin(), flat_.end(), name, EntryOrder());
    return const_iterator(found != flat_.end() && (*found)->first == name ? found : flat_.end());
  }

  /// Stores `blob` under `name`, replacing the blob of an entry of that name. Readers and writers of the forms give
  /// names in order, so a name after the last one goes straight to the end.
  void Store(std::string_view name, HX::Binary blob) {
    if (inTree_) {
      Tree::iterator position = tree_.lower_bound(name);
      if (position != tree_.end() && (*position)->first == name) {
        (*position)->second = std::move(blob);
        return;
      }
      PropertyEntry* entry = NewEntry(name, std::move(blob));
      ++changes_;
      IndexInTree(position, entry);
      return;
    }
    const bool last = flat_.empty() || NameOrder()(flat_.back()->first, name);
    const size_t at =
        last ? flat_.size()
             : static_cast<size_t>(std::lower_bound(flat_.begin(), flat_.end(), name, EntryOrder()) - flat_.begin());
    if (at < flat_.size() && flat_[at]->first == name) {
      flat_[at]->second = std::move(blob);
      return;
    }
    if (flat_.size() >= kFlatLimit) {
      PropertyEntry* entry = NewEntry(name, std::move(blob));
      ++changes_;
      MoveToTree();
      IndexInTree(tree_.end(), entry);
      return;
    }
    // The room first, so that the entry, once made, goes in the index without fail.
    if (flat_.size() == flat_.capacity()) flat_.reserve(flat_.empty() ? kSlots : 2 * flat_.capacity());
    PropertyEntry* entry = NewEntry(name, std::move(blob));
    ++changes_;
    flat_.insert(flat_.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }
  /// Stores what `Store` stores for an entry that a reader of a form found, `size` bytes at `offset` of `source`
  /// for its blob. Writers give names in order: a name after the last one is made in place at the end of the index,
  /// when the index has room for it, with no search and no move of its blob.
  void StoreRead(std::string_view name, const HX::Binary& source, size_t offset, size_t size) {
    if (inTree_ || flat_.size() == flat_.capacity() || flat_.size() >= kFlatLimit ||
        (!flat_.empty() && !NameOrder()(flat_.back()->first, name))) {
      Store(name, source.Slice(offset, size));
      return;
    }
    if (free_ == nullptr) AddChunk();
    Slot* slot = free_;
    Slot* next = slot->next;
    try {
      ::new (static_cast<void*>(&slot->entry)) PropertyEntry{std::string(name), source.Slice(offset, size)};
    } catch (...) {
      slot->next = next;
      throw;
    }
    free_ = next;
    ++changes_;
    flat_.push_back(&slot->entry);  // within the room checked above: it cannot fail
  }
  /// Removes the entry of `name`; false when there is none.
  bool Erase(std::string_view name) {
    PropertyEntry* entry = nullptr;
    if (inTree_) {
      Tree::iterator found = tree_.find(name);
      if (found == tree_.end()) return false;
      entry = *found;
      tree_.erase(found);
    } else {
      Flat::iterator found = std::lower_bound(flat_.begin(), flat_.end(), name, EntryOrder());
      if (found == flat_.end() || (*found)->first != name) return false;
      entry = *found;
      flat_.erase(found);
    }
    ++changes_;
    DeleteEntry(entry);
    return true;
  }
  /// No entry; the room of a small set stays, so that a set read again and again allocates once, and what a large
  /// set took goes.
  void clear() {
    ++changes_;
    // A kept set cleared again: no entry to give back, no room to trim.
    if (!inTree_ && flat_.empty() && chunkCount_ <= kKeptChunks) return;
    if (chunkCount_ <= kKeptChunks) {
      // Each entry's room back on the free list, so that the next entries take the same rooms.
      if (inTree_) {
        for (PropertyEntry* entry : tree_) DeleteEntry(entry);
      } else {
        for (PropertyEntry* entry : flat_) DeleteEntry(entry);
      }
    } else {
      DestroyEntries();
      FreeChunks(kKeptChunks);
    }
    flat_.clear();
    tree_.clear();
    inTree_ = false;
  }

  bool operator==(const PropertyMap& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }

 private:
  static constexpr size_t kSlots = 8;       // a chunk's entries: a message's, and those of most argument sets
  static constexpr size_t kFlatLimit = 64;  // past this, the index moves to the tree
  static constexpr size_t kKeptChunks = kFlatLimit / kSlots;  // what a cleared set keeps

  /// The room of one entry: the entry while it exists, else the next free room.
  union Slot {
    Slot() : next(nullptr) {}
    ~Slot() {}
    PropertyEntry entry;
    Slot* next;
  };
  struct Chunk {
    Slot slots[kSlots];
    Chunk* older = nullptr;
  };

  PropertyEntry* NewEntry(std::string_view name, HX::Binary blob) {
    std::string owned(name);
    if (free_ == nullptr) AddChunk();
    Slot* slot = free_;
    free_ = slot->next;
    return ::new (static_cast<void*>(&slot->entry)) PropertyEntry{std::move(owned), std::move(blob)};
  }
  /// Puts a new entry in the tree at `hint`; should that fail, the entry goes again.
  void IndexInTree(Tree::const_iterator hint, PropertyEntry* entry) {
    try {
      tree_.insert(hint, entry);
    } catch (...) {
      DeleteEntry(entry);
      throw;
    }
  }
  void DeleteEntry(PropertyEntry* entry) {
    Slot* slot = reinterpret_cast<Slot*>(entry);  // the entry is the slot's first member
    std::destroy_at(entry);
    slot->next = free_;
    free_ = slot;
  }
  void AddChunk() {
    auto* chunk = new Chunk;
    chunk->older = chunks_;
    chunks_ = chunk;
    ++chunkCount_;
    for (size_t i = kSlots; i-- > 0;) {
      chunk->slots[i].next = free_;
      free_ = &chunk->slots[i];
    }
  }
  /// Every entry ends; the index still points at them, so it is emptied next.
  void DestroyEntries() {
    if (inTree_) {
      for (PropertyEntry* entry : tree_) std::destroy_at(entry);
    } else {
      for (PropertyEntry* entry : flat_) std::destroy_at(entry);
    }
  }
  /// With no entry left: keeps the newest `keep` chunks, all their rooms free, and frees the others.
  void FreeChunks(size_t keep) {
    free_ = nullptr;
    Chunk** link = &chunks_;
    size_t kept = 0;
    while (*link != nullptr && kept < keep) {
      Chunk* chunk = *link;
      for (size_t i = kSlots; i-- > 0;) {
        chunk->slots[i].next = free_;
        free_ = &chunk->slots[i];
      }
      link = &chunk->older;
      ++kept;
    }
    for (Chunk* chunk = *link; chunk != nullptr;) {
      Chunk* older = chunk->older;
      delete chunk;
      chunk = older;
    }
    *link = nullptr;
    chunkCount_ = kept;
  }
  void MoveToTree() {
    for (PropertyEntry* entry : flat_) tree_.insert(tree_.end(), entry);
    Flat().swap(flat_);
    inTree_ = true;
  }
  void Swap(PropertyMap& other) noexcept {
    flat_.swap(other.flat_);
    tree_.swap(other.tree_);
    std::swap(inTree_, other.inTree_);
    std::swap(chunks_, other.chunks_);
    std::swap(chunkCount_, other.chunkCount_);
    std::swap(free_, other.free_);
    ++changes_;
    ++other.changes_;
  }

  Flat flat_;
  Tree tree_;
  bool inTree_ = false;
  Chunk* chunks_ = nullptr;  // the newest first, each owning the next older
  size_t chunkCount_ = 0;
  Slot* free_ = nullptr;  // the free rooms of the chunks, linked
  uint64_t changes_ = 0;
};

}  // namespace ZEM
