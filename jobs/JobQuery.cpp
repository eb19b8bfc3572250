// Job queries.
#include "ZEM/JobQuery.h"

#include "ZEM/JobField.h"
#include "jobs/JobCalls.h"
#include "jobs/JobContextImpl.h"
#include "jobs/JobQueryInputs.h"

namespace ZEM {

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
  return CallForQuery(JobContextImpl::Of(context_), QueryInputs(context_, own));
}

}  // namespace ZEM
