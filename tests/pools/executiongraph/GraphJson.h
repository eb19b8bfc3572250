// Test helpers: parameter sets written as JSON, and the registry they are bound to.
#pragma once

#include <string>

#include "ZEM/Parameters.h"

namespace ZEM {
class Types;
}

namespace ZEM::ExecutionGraph::Testing {

/// The registry of the shipped installation root, shared by the suite.
const Types& SharedTypes();
/// An empty set on that registry.
Parameters NewSet();

/// An untyped parameter set from a JSON object. Strings, bools, objects and arrays keep their kind; an integer is a
/// uint32 under the keys that definitions read as uint32 ("version", "nbPorts", "timeout", "maxInstanceCount",
/// "defaultTimeout", "debugId"), an int32 elsewhere, and any other number a double. A key "name:type" gives the
/// value that type explicitly ("count:int64": 5).
Parameters FromJson(const std::string& json);

/// A "ZEMExecGraphBlock" from JSON, as a graph function receives it.
Parameters BlockFromJson(const std::string& json);

}  // namespace ZEM::ExecutionGraph::Testing
