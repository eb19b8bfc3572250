#pragma once

#include "ZEM/JobContext.h"
#include "ZEM/JobQuery.h"
#include "ZEM/Parameters.h"

namespace ZEM {

/// The inputs of "zemQueryJobs" for `query`: "query" always; then "count" alone, or "includeJobData" and a paging.
Parameters QueryInputs(const JobContext& context, const JobSelectQuery& query);

}  // namespace ZEM
