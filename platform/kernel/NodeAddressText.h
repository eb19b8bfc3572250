// The text form of a node's address, one for every transport that carries it past the process: the announcements
// of a pool's nodes and a caller's hello hold it, so that a process reads what another wrote whichever way it came.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/kernel/Transport.h"

namespace HX::kernel {

/// A JSON object of the address's four fields.
nlohmann::json NodeAddressJson(const NodeAddress& node);
std::string NodeAddressText(const NodeAddress& node);

/// Reads an address; false, with `out` unusable, unless the object holds the four fields as texts and an address
/// that is not empty (it names where the node is reached and answers come back). An announcement also gives its
/// `order`, which must then be an unsigned number: it is 0 when missing.
bool ParseNodeAddress(const nlohmann::json& json, NodeAddress& out, uint64_t* order = nullptr);
bool ParseNodeAddressText(const std::string& text, NodeAddress& out, uint64_t* order = nullptr);

}  // namespace HX::kernel
