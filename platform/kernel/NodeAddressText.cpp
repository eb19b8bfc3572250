/*
 * Turns a node's address into JSON and back; writer and reader must agree on the four key names.
 */
#include "platform/kernel/NodeAddressText.h"

#include <nlohmann/json.hpp>

namespace HX::kernel {

nlohmann::json NodeAddressJson(const NodeAddress& node) {
  return {
      {"address", node.address}, {"pool", node.pool}, {"identifier", node.identifier}, {"hypervisor", node.hypervisor}};
}

std::string NodeAddressText(const NodeAddress& node) { return NodeAddressJson(node).dump(); }

bool ParseNodeAddress(const nlohmann::json& json, NodeAddress& out, uint64_t* order) {
  if (!json.is_object()) return false;
  // Paired with `names` by index: both arrays must keep the same order and length.
  std::string* const fields[] = {&out.address, &out.pool, &out.identifier, &out.hypervisor};
  const char* const names[] = {"address", "pool", "identifier", "hypervisor"};
  for (size_t i = 0; i < std::size(fields); ++i) {
    auto it = json.find(names[i]);
    if (it == json.end() || !it->is_string()) return false;
    *fields[i] = it->get<std::string>();
  }
  if (out.address.empty()) return false;
  if (order) {
    auto it = json.find("order");
    // An order of -1, 1.5 or "3" fails the whole read, with `*order` left unwritten.
    if (it != json.end() && !it->is_number_unsigned()) return false;
    *order = it == json.end() ? 0 : it->get<uint64_t>();
  }
  return true;
}

bool ParseNodeAddressText(const std::string& text, NodeAddress& out, uint64_t* order) {
  // With exceptions off, malformed text parses to a discarded value, which is no object, so the
  // result is false, not a throw.
  return ParseNodeAddress(nlohmann::json::parse(text, nullptr, false), out, order);
}

}  // namespace HX::kernel
