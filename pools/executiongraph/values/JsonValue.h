// Reads a value given in JSON as a named value type, and writes it into a parameter set.
#pragma once

#include <string>

#include "ZEM/Parameters.h"

namespace ZEM::ExecutionGraph {

/// Parses `text` as {"type" | "basic" | "basicArray": <value type>, "value": <value>} and writes the value under
/// `property` of `target` with that type. False when the text does not parse, names no known type, or the value
/// does not read as that type.
bool WriteTypedJsonValue(const std::string& text, const std::string& property, Parameters& target);

}  // namespace ZEM::ExecutionGraph
