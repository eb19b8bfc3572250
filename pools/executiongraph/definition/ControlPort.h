// Ports of an execution graph: a block id, a kind word and a path of names, written "block.kind.name...".
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ZEM::ExecutionGraph {

/// What a port is for. The values index the kind words of `PortKindName`.
enum class PortKind : uint32_t { Call = 0, Success, Progress, Error, LocalData, Debug, Unknown };

/// The kind word of a kind ("call", "success", ...); a value beyond the table reads "unknown".
ZEM_INTERNAL const std::string& PortKindName(PortKind kind);

/// The kind whose word is exactly `word`, or Unknown.
ZEM_INTERNAL PortKind PortKindFromWord(std::string_view word);

/// The selector of the engine's own node.
inline const std::string kLocalSelector = "_";

/// One port. A value: cheap to compare, since its full text is kept beside its parts.
class ZEM_INTERNAL ControlPort {
 public:
  ControlPort() : kind_(PortKind::Unknown) { Rebuild(); }
  ControlPort(std::string block, PortKind kind, std::vector<std::string> names = {});

  /// Parses "block.kind.name..."; what cannot be parsed gives an empty block and the unknown kind.
  static ControlPort Parse(std::string_view text);
  /// The same without the names: the port key (block, kind).
  static ControlPort ParseKey(std::string_view text) { return Parse(text).Key(); }

  const std::string& Block() const { return block_; }
  PortKind Kind() const { return kind_; }
  const std::vector<std::string>& Names() const { return names_; }

  /// "block.kind".
  std::string ShortText() const { return std::string(ShortView()); }
  std::string_view ShortView() const { return std::string_view(text_).substr(0, shortLength_); }
  /// "block.kind" followed by ".name" for each name.
  const std::string& Text() const { return text_; }

  /// The same block and kind without names.
  ControlPort Key() const { return ControlPort(block_, kind_); }
  /// The same block and kind with one more name at the end (none when `name` is empty).
  ControlPort WithName(const std::string& name) const;
  /// True when both have the same block and kind.
  bool SameKey(const ControlPort& other) const { return kind_ == other.kind_ && block_ == other.block_; }

  friend bool operator==(const ControlPort& a, const ControlPort& b) { return a.text_ == b.text_; }
  friend bool operator<(const ControlPort& a, const ControlPort& b) { return a.text_ < b.text_; }

 private:
  void Rebuild();

  std::string block_;
  PortKind kind_;
  std::vector<std::string> names_;
  std::string text_;
  size_t shortLength_ = 0;
};

/// Splits at every "."; an empty text gives no parts and a final dot adds no part after it.
ZEM_INTERNAL std::vector<std::string> SplitDotted(std::string_view text);

/// `text` with the first occurrence of `pattern` replaced; an empty pattern puts the replacement in front.
ZEM_INTERNAL std::string ReplaceFirst(const std::string& text, const std::string& pattern,
                                      const std::string& replacement);

}  // namespace ZEM::ExecutionGraph
