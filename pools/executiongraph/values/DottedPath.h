// Values at dotted paths: what travels along a data flow, and where it lands.
#pragma once

#include "ZEM/Export.h"

#include <functional>
#include <string>
#include <vector>

#include "ZEM/Parameters.h"
#include "pools/executiongraph/definition/ControlPort.h"

namespace ZEM::ExecutionGraph {

/// Takes out of `data` the part that travels along the flow `from` -> `to`. 0 when `out` holds it; 1 when the
/// from-path is absent (nothing travels), also when a name before the last holds no object; E_FAIL when the
/// to-path is empty and the value found is not an object.
ZEM_INTERNAL long ReadAtPath(const ControlPort& from, const Parameters& data, const ControlPort& to, Parameters& out);

/// Puts a travelling `value` (as `ReadAtPath` gives it) at the to-path inside `target`, creating the objects on the
/// way. 0, or the failure of the final copy.
ZEM_INTERNAL long WriteAtPath(const ControlPort& from, const Parameters& value, const ControlPort& to,
                              Parameters& target);

/// Runs `store` on the object at `path` inside `target` (existing objects are read, missing ones or non-objects
/// start empty), then writes every level back into its parent, innermost first. The result is `store`'s.
ZEM_INTERNAL long UpdateNested(Parameters& target, const std::vector<std::string>& path,
                               const std::function<long(Parameters& level)>& store);

}  // namespace ZEM::ExecutionGraph
