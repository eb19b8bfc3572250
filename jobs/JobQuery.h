// What a query of the administration shares with a query of the caller: its inputs and its call.
#pragma once

#include "ZEM/JobContext.h"
#include "ZEM/JobQuery.h"

namespace ZEM {

/// Calls "zemQueryJobs" with the inputs of `query` as it stands, without restricting it to the caller: the jobs and
/// count of a success answer; nbJobs -1 with the error's code and text after an error answer, or with the call's
/// code and `kQueueUnreachable` when no answer came.
JobQueryResult RunQuery(const JobContext& context, const JobSelectQuery& query);

}  // namespace ZEM
