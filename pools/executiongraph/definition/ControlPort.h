// Ports of an execution graph: a block id, a kind word and a path of names, written "block.kind.name...".
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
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

/// One port. A value: its parts and full text are built once and shared by its copies, so copying and comparing
/// are cheap.
class ZEM_INTERNAL ControlPort {
 public:
  ControlPort();
  ControlPort(std::string block, PortKind kind, std::vector<std::string> names = {});

  /// Parses "block.kind.name..."; what cannot be parsed gives an empty block and the unknown kind.
  static ControlPort Parse(std::string_view text);
  /// The same without the names: the port key (block, kind).
  static ControlPort ParseKey(std::string_view text) { return Parse(text).Key(); }

  const std::string& Block() const { return rep_->block; }
  PortKind Kind() const { return rep_->kind; }
  const std::vector<std::string>& Names() const { return rep_->names; }

  /// "block.kind".
  std::string ShortText() const { return std::string(ShortView()); }
  std::string_view ShortView() const { return std::string_view(rep_->text).substr(0, rep_->shortLength); }
  /// "block.kind" followed by ".name" for each name.
  const std::string& Text() const { return rep_->text; }

  /// The same block and kind without names.
  ControlPort Key() const { return rep_->names.empty() ? *this : ControlPort(rep_->block, rep_->kind); }
  /// The same block and kind with one more name at the end (none when `name` is empty).
  ControlPort WithName(const std::string& name) const;
  /// True when both have the same block and kind.
  bool SameKey(const ControlPort& other) const { return Kind() == other.Kind() && Block() == other.Block(); }

  friend bool operator==(const ControlPort& a, const ControlPort& b) {
    return a.rep_ == b.rep_ || a.rep_->text == b.rep_->text;
  }
  friend bool operator<(const ControlPort& a, const ControlPort& b) { return a.rep_->text < b.rep_->text; }

 private:
  struct Rep {
    std::string block;
    PortKind kind;
    std::vector<std::string> names;
    std::string text;
    size_t shortLength;
  };

  std::shared_ptr<const Rep> rep_;
};

/// Splits at every "."; an empty text gives no parts and a final dot adds no part after it.
ZEM_INTERNAL std::vector<std::string> SplitDotted(std::string_view text);

/// `text` with the first occurrence of `pattern` replaced; an empty pattern puts the replacement in front.
ZEM_INTERNAL std::string ReplaceFirst(const std::string& text, const std::string& pattern,
                                      const std::string& replacement);

}  // namespace ZEM::ExecutionGraph
