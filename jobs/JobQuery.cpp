// Job queries.
#include "ZEM/JobQuery.h"

#include "HX/Result.h"
#include "ZEM/Callbacks.h"
#include "ZEM/JobField.h"
#include "jobs/JobCalls.h"
#include "jobs/JobContext.h"
#include "jobs/JobQuery.h"

namespace ZEM {
namespace {

/// The inputs of "zemQueryJobs" for `query`: "query" always; then "count" alone, or "includeJobData" and a paging.
Parameters QueryInputs(const JobContext& context, const JobSelectQuery& query) {
  Parameters inputs = JobContextImpl::Of(context).CreateInputs();
  inputs.WriteString("query", query.GetCondition().ToJSON().ToString());
  if (query.GetCount()) {
    inputs.WriteBool("count", true);
    return inputs;
  }
  if (query.GetIncludeJobData()) inputs.WriteBool("includeJobData", true);
  if (query.GetLimit() >= 1) {
    inputs.WriteInt32("limit", query.GetLimit());
    inputs.WriteInt32("offset", query.GetOffset());
  }
  return inputs;
}

JobQueryResult CallForQuery(JobContextImpl& context, const Parameters& inputs) {
  JobQueryResult result;
  bool answered = false;
  const OnSuccess onSuccess([&](const Parameters& answer) {
    answered = true;
    answer.ReadInt32("nbJobs", result.nbJobs);
    std::vector<Parameters> jobs;
    if (SUCCEEDED(answer.ReadParametersArray("jobs", "ZEMJobProperties", jobs))) {
      for (const Parameters& job : jobs) result.jobs.emplace_back(job);
    }
    return S_OK;
  });
  const OnError onError([&](const Parameters& answer) {
    answered = true;
    result.nbJobs = -1;
    answer.ReadInt32("errorCode", result.errorCode);
    answer.ReadString("error", result.error);
    return S_OK;
  });
  const long rc = context.CallQueue("zemQueryJobs", kQueueVersion, inputs, Callbacks(onSuccess, onError));
  if (!answered) {
    // No answer at all is a failure, never an empty selection.
    result.nbJobs = -1;
    result.errorCode = static_cast<int32_t>(FAILED(rc) ? rc : E_FAIL);
    result.error = kQueueUnreachable;
  }
  return result;
}

}  // namespace

JobSelectQuery::JobSelectQuery() = default;
JobSelectQuery::JobSelectQuery(const JobSelectQuery& other) = default;
JobSelectQuery& JobSelectQuery::operator=(const JobSelectQuery& other) = default;
JobSelectQuery::~JobSelectQuery() = default;

JobSelectQuery& JobSelectQuery::Where(const JobCondition& condition) {
  condition_ = condition;
  return *this;
}

JobSelectQuery& JobSelectQuery::Limit(int offset, int limit) {
  if (limit >= 1 && offset >= 0) {
    limit_ = limit;
    offset_ = offset;
    count_ = false;
  }
  return *this;
}

JobSelectQuery& JobSelectQuery::Count(bool count) {
  count_ = count;
  if (count) {
    limit_ = 0;
    offset_ = 0;
    includeJobData_ = false;
  }
  return *this;
}

JobSelectQuery& JobSelectQuery::IncludeJobData(bool includeJobData) {
  includeJobData_ = includeJobData;
  if (includeJobData) count_ = false;
  return *this;
}

JobQueryResult RunQuery(const JobContext& context, const JobSelectQuery& query) {
  return CallForQuery(JobContextImpl::Of(context), QueryInputs(context, query));
}

JobQueryRunner::JobQueryRunner(const JobContext& context) : context_(context) {}
JobQueryRunner::JobQueryRunner(const JobQueryRunner& other) = default;
JobQueryRunner& JobQueryRunner::operator=(const JobQueryRunner& other) = default;
JobQueryRunner::~JobQueryRunner() = default;

JobQueryResult JobQueryRunner::Execute(const JobSelectQuery& query) {
  if (query.IsAdmin()) {
    JobQueryResult refused;
    refused.nbJobs = -1;
    refused.errorCode = 403;
    refused.error = "query contains condition(s) on admin field(s)!";
    return refused;
  }
  using F = JobBuiltInField;
  const HX::ChannelInfos& caller = JobContextImpl::Of(context_).GetCallerInfos();
  JobCondition restricted = F::UserName == caller.CASUser() && F::TenantId == F::TenantId.Normalize(caller.TenantId());
  if (!query.GetCondition().IsEmpty()) restricted = restricted && query.GetCondition();
  JobSelectQuery own = query;
  own.Where(restricted);
  return RunQuery(context_, own);
}

}  // namespace ZEM
