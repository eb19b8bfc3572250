// Job queries: a condition with paging, counting and data options, run for the caller or as administrator.
#pragma once

#include <cstdint>
#include <vector>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/JobCondition.h"
#include "ZEM/JobContext.h"
#include "ZEM/JobRecords.h"

namespace ZEM {

/// What to select, and how much of it. The setters return the query for chaining:
///
///     ZEM::JobSelectQuery query;
///     query.Where(ZEM::JobBuiltInField::Pool == "Render").Limit(0, 50).IncludeJobData(true);
class ZEM_API JobSelectQuery {
 public:
  JobSelectQuery();
  JobSelectQuery(const JobSelectQuery& other);
  JobSelectQuery& operator=(const JobSelectQuery& other);
  ~JobSelectQuery();

  /// The jobs to select; the empty condition selects every job that the queue lets the caller see.
  JobSelectQuery& Where(const JobCondition& condition);
  /// At most `limit` jobs after skipping `offset`, when limit is at least 1 and offset at least 0; clears the count.
  /// Other values change nothing.
  JobSelectQuery& Limit(int offset, int limit);
  /// Asks for the number of matching jobs only; true also clears the limit, the offset and the job data.
  JobSelectQuery& Count(bool count);
  /// Asks for each job's inputs, last progress and answer too; true also clears the count.
  JobSelectQuery& IncludeJobData(bool includeJobData);

  const JobCondition& GetCondition() const { return condition_; }
  int GetLimit() const { return limit_; }
  int GetOffset() const { return offset_; }
  bool GetCount() const { return count_; }
  bool GetIncludeJobData() const { return includeJobData_; }
  /// Whether the condition compares an administrative field.
  bool IsAdmin() const { return condition_.IsAdmin(); }

 private:
  JobCondition condition_;
  int32_t limit_ = 0;
  int32_t offset_ = 0;
  bool count_ = false;
  bool includeJobData_ = false;
};

/// The answer to a query.
struct ZEM_API JobQueryResult {
  /// The selected jobs, in the order of the answer.
  std::vector<JobProperties> jobs;
  /// The number of matching jobs as the queue reports it; -1 after any failure.
  int32_t nbJobs = 0;
  /// The failure's code: the queue's, 403 for a refused query, or the call's result when the queue could not be
  /// reached; 0 without failure.
  int32_t errorCode = 0;
  /// The failure's text; empty without failure.
  VELUnicodeString error;
};

/// Runs queries for the caller of its context: only on the caller's own jobs (its user, and its tenant in upper
/// case), and never with a condition on an administrative field.
class ZEM_API JobQueryRunner {
 public:
  explicit JobQueryRunner(const JobContext& context);
  JobQueryRunner(const JobQueryRunner& other);
  JobQueryRunner& operator=(const JobQueryRunner& other);
  ~JobQueryRunner();

  /// A query with an administrative condition is refused without a call: nbJobs -1, errorCode 403.
  JobQueryResult Execute(const JobSelectQuery& query);

 private:
  JobContext context_;
};

}  // namespace ZEM
