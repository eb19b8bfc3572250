// HX::NodeSettings: how a node presents itself to the nodes that select it.
#pragma once

#include <string>

#include "HX/StringView.h"

namespace HX {

/// A plain value. The identifier is what `Criterion::Identifier` matches; empty by default.
class NodeSettings {
 public:
  NodeSettings() = default;
  explicit NodeSettings(StringView identifier) : identifier_(identifier.ToString()) {}

  void SetIdentifier(StringView identifier) { identifier_ = identifier.ToString(); }
  const std::string& GetIdentifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace HX
