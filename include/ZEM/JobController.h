// Acting on existing jobs of the remote queue, and what only an administrator may do.
#pragma once

#include <cstdint>
#include <vector>

#include "HX/JSON.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/JobContext.h"
#include "ZEM/JobQuery.h"
#include "ZEM/JobRecords.h"
#include "ZEM/JobStatus.h"
#include "ZEM/Parameters.h"

namespace ZEM {

/// Every operation is one call of the queue. Each empties `error` first and returns:
/// - S_FALSE (1) when the queue answered with an error (its "error" text is in `error`, and may be empty); also when
///   the connection to the queue closed before any answer (code 500 and its text);
/// - the call's failure code, with an empty `error`, when the call could not be made at all (for instance from the
///   node's compute thread);
/// - the call's own success code otherwise. A success answer without the expected key leaves the output unchanged.
class ZEM_API JobController {
 public:
  explicit JobController(const JobContext& context);
  ~JobController();

  long CancelJob(const VELUnicodeString& jobId, VELUnicodeString& error);
  long Submit(const VELUnicodeString& jobId, VELUnicodeString& error);
  /// Creates a copy of a job; `newJobId` receives its id.
  long CreateFrom(const VELUnicodeString& jobId, VELUnicodeString& newJobId, VELUnicodeString& error);
  /// Creates and submits a copy of a job; `newJobId` receives its id.
  long CreateAndSubmitFrom(const VELUnicodeString& jobId, VELUnicodeString& newJobId, VELUnicodeString& error);
  long ExtendTTK(const VELUnicodeString& jobId, int ttk, VELUnicodeString& error);
  long ExtendTTL(const VELUnicodeString& jobId, int ttl, VELUnicodeString& error);
  long SetJobPriority(const VELUnicodeString& jobId, const JobPriority& priority, VELUnicodeString& error);
  long SetInputs(const VELUnicodeString& jobId, const Parameters& inputs, VELUnicodeString& error);
  long SetCustomProperties(const VELUnicodeString& jobId, const JSON::JIStream& properties, VELUnicodeString& error);
  long GetCustomProperties(const VELUnicodeString& jobId, JSON::JIStream& properties, VELUnicodeString& error);
  long GetInput(const VELUnicodeString& jobId, Parameters& input, VELUnicodeString& error);
  long GetAnswer(const VELUnicodeString& jobId, Parameters& answer, VELUnicodeString& error);
  /// The job's last progress and when it came.
  long GetProgress(const VELUnicodeString& jobId, Parameters& progress, int64_t& timestamp, VELUnicodeString& error);
  /// Appends the job's progresses to `progresses`; paged when limit is at least 1 and offset at least 0. A progress
  /// that the queue gives no timestamp for has timestamp 0.
  long GetAllProgress(const VELUnicodeString& jobId, std::vector<JobProgress>& progresses, VELUnicodeString& error,
                      int offset = 0, int limit = 0);
  /// The ids of the caller's jobs.
  long GetJobs(std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error, int offset = 0, int limit = 0);
  /// Appends the records of the jobs to `jobs`.
  long GetProperties(const std::vector<VELUnicodeString>& jobIds, std::vector<JobProperties>& jobs,
                     VELUnicodeString& error);
  /// The same, with each job's data.
  long GetPropertiesAndData(const std::vector<VELUnicodeString>& jobIds, std::vector<JobProperties>& jobs,
                            VELUnicodeString& error);
  /// The record of one job; `job` is left unchanged when the queue returns none.
  long GetProperties(const VELUnicodeString& jobId, JobProperties& job, VELUnicodeString& error);
  long GetPropertiesAndData(const VELUnicodeString& jobId, JobProperties& job, VELUnicodeString& error);
  long RemoveJob(const std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error);
  long RemoveJob(const VELUnicodeString& jobId, VELUnicodeString& error);

 private:
  long ReadProperties(const std::vector<VELUnicodeString>& jobIds, bool includeJobData,
                      std::vector<JobProperties>& jobs, VELUnicodeString& error);

  JobContext context_;
};

/// What only an administrator may do. The queue receives the caller's identity with every call and decides.
class ZEM_API JobAdministration {
 public:
  explicit JobAdministration(const JobContext& context);
  ~JobAdministration();

  /// Removes jobs of any user; results as for `JobController`.
  long RemoveJob(const std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error);
  /// Runs the query as it stands: no refusal, no restriction to the caller's user and tenant.
  JobQueryResult ExecuteAsAdmin(const JobSelectQuery& query);

 private:
  JobContext context_;
};

}  // namespace ZEM
