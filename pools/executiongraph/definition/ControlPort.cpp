#include "pools/executiongraph/definition/ControlPort.h"

#include <array>

namespace ZEM::ExecutionGraph {

namespace {

const std::array<std::string, 7> kKindNames = {"call", "success", "progress", "error", "localData", "debug", "unknown"};

}  // namespace

const std::string& PortKindName(PortKind kind) {
  const auto index = static_cast<uint32_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : kKindNames.back();
}

PortKind PortKindFromWord(std::string_view word) {
  for (size_t i = 0; i + 1 < kKindNames.size(); ++i) {
    if (kKindNames[i] == word) return static_cast<PortKind>(i);
  }
  return PortKind::Unknown;
}

ControlPort::ControlPort() {
  static const auto kEmpty = std::make_shared<const Rep>(Rep{"", PortKind::Unknown, {}, ".unknown", 8});
  rep_ = kEmpty;
}

ControlPort::ControlPort(std::string block, PortKind kind, std::vector<std::string> names) {
  std::string text = block + "." + PortKindName(kind);
  const size_t shortLength = text.size();
  for (const auto& name : names) {
    text += '.';
    text += name;
  }
  rep_ = std::make_shared<const Rep>(Rep{std::move(block), kind, std::move(names), std::move(text), shortLength});
}

ControlPort ControlPort::Parse(std::string_view text) {
  auto parts = SplitDotted(text);
  if (parts.size() < 2) return ControlPort();
  std::vector<std::string> names(std::make_move_iterator(parts.begin() + 2), std::make_move_iterator(parts.end()));
  return ControlPort(std::move(parts[0]), PortKindFromWord(parts[1]), std::move(names));
}

ControlPort ControlPort::WithName(const std::string& name) const {
  if (name.empty()) return *this;
  auto names = Names();
  names.push_back(name);
  return ControlPort(Block(), Kind(), std::move(names));
}

std::vector<std::string> SplitDotted(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      break;
    }
    parts.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement) {
  if (pattern.empty()) return replacement + text;
  const size_t at = text.find(pattern);
  if (at == std::string::npos) return text;
  std::string result = text;
  result.replace(at, pattern.size(), replacement);
  return result;
}

}  // namespace ZEM::ExecutionGraph
