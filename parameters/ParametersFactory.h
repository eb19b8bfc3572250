// ZEM::ParametersFactory: parameter sets built from JSON under a declared definition.
#pragma once

#include <memory>

#include "ZEM/Export.h"

namespace JSON {
class JIStream;
}

namespace ZEM {

class DeclaredDefinition;
class ErrorCollector;
class Parameters;
class TypeRegistry;

namespace ParametersFactory {

/// Reads every member of `json` as a property of `definition`, which must declare it with a type that fits the
/// member's JSON kind (numbers converted to the declared number type, refused when out of its range). An untyped
/// definition accepts every member, inferring its type. Every fault adds a text under "ParametersFactory::
/// FromJSONStrict" to `errors`, and any fault makes the result null. The result is an untyped set on `types`;
/// declared members that `json` lacks are not reported and get no value.
ZEM_INTERNAL std::unique_ptr<Parameters> FromJSONStrict(ErrorCollector& errors, const TypeRegistry& types,
                                                        const DeclaredDefinition& definition,
                                                        const JSON::JIStream& json);

/// Reads each declared property of `definition` from the member of the same name, as the JSON streams convert it;
/// undeclared members are ignored, absent ones skipped, nothing is reported. Null only when `definition` holds an
/// untyped "Parameters" property. The result is an untyped set on `types`.
ZEM_INTERNAL std::unique_ptr<Parameters> FromJSON(const TypeRegistry& types, const DeclaredDefinition& definition,
                                                  const JSON::JIStream& json);

}  // namespace ParametersFactory
}  // namespace ZEM
