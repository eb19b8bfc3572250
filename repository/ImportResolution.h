// The resolution of a pool's import records into the callables its nodes serve.
#pragma once

#include "ZEM/Export.h"

namespace ZEM {

class DeclarativePoolDefinition;
class ErrorCollector;
class PoolSource;

/// Sets the callable tables and imported pools of `pool`: its own callables first, then those of its records,
/// following whole imports of imported pools when `recursive`.
ZEM_INTERNAL void ResolvePoolImports(DeclarativePoolDefinition& pool, ErrorCollector& errors, PoolSource& pools,
                                     bool recursive);

}  // namespace ZEM
