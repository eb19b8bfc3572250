// ZEM::PropertyMap: the named value blobs of one parameter set, in byte order of the names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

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

/// The entries of a set in name order, one node per name. An entry never moves while it exists: its name and its
/// position stay valid through insertions and removals of other names, which the iterators and the stored names
/// they hand out rely on; and a removal costs the same at any size.
class PropertyMap {
  using Nodes = std::map<std::string, HX::Binary, NameOrder>;

 public:
  using value_type = Nodes::value_type;
  using const_iterator = Nodes::const_iterator;
  using iterator = const_iterator;

  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }
  size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  /// The last entry; the map must not be empty.
  const value_type& back() const { return *nodes_.rbegin(); }
  /// Counts the changes of the entries (not of their blobs).
  uint64_t Changes() const { return changes_; }

  const_iterator lower_bound(std::string_view name) const { return nodes_.lower_bound(name); }
  const_iterator find(std::string_view name) const { return nodes_.find(name); }

  /// Stores `blob` under `name`, replacing the blob of an entry of that name. Readers and writers of the forms give
  /// names in order, so a name after the last one goes straight to the end.
  void Store(std::string_view name, HX::Binary blob) {
    Nodes::iterator position =
        nodes_.empty() || NameOrder()(nodes_.rbegin()->first, name) ? nodes_.end() : nodes_.lower_bound(name);
    if (position != nodes_.end() && position->first == name) {
      position->second = std::move(blob);
      return;
    }
    ++changes_;
    nodes_.emplace_hint(position, std::string(name), std::move(blob));
  }
  /// Removes the entry of `name`; false when there is none.
  bool Erase(std::string_view name) {
    Nodes::iterator found = nodes_.find(name);
    if (found == nodes_.end()) return false;
    ++changes_;
    nodes_.erase(found);
    return true;
  }
  void clear() {
    ++changes_;
    nodes_.clear();
  }

  bool operator==(const PropertyMap& other) const { return nodes_ == other.nodes_; }

 private:
  Nodes nodes_;
  uint64_t changes_ = 0;
};

}  // namespace ZEM
