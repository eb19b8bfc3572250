// Job controller and administration: one queue call per operation, under the control convention.
#include "ZEM/JobController.h"

#include <utility>

#include "HX/Result.h"
#include "jobs/JobCalls.h"
#include "jobs/JobContext.h"
#include "jobs/JobQuery.h"

namespace ZEM {
namespace {

/// Inputs that start with "jobId".
Parameters ForJob(const JobContext& context, const VELUnicodeString& jobId) {
  Parameters inputs = JobContextImpl::Of(context).CreateInputs();
  inputs.WriteString("jobId", jobId);
  return inputs;
}

Parameters ForJobs(const JobContext& context, const std::vector<VELUnicodeString>& jobIds) {
  Parameters inputs = JobContextImpl::Of(context).CreateInputs();
  inputs.WriteStringArray("jobIds", jobIds);
  return inputs;
}

long Control(const JobContext& context, const char* function, const Parameters& inputs, VELUnicodeString& error,
             const JobAnswerReader& read = nullptr) {
  return CallForControl(JobContextImpl::Of(context), function, inputs, read, error);
}

}  // namespace

JobController::JobController(const JobContext& context) : context_(context) {}
JobController::~JobController() = default;

long JobController::CancelJob(const VELUnicodeString& jobId, VELUnicodeString& error) {
  return Control(context_, "zemCancelJob", ForJob(context_, jobId), error);
}

long JobController::Submit(const VELUnicodeString& jobId, VELUnicodeString& error) {
  return Control(context_, "zemSubmitJob", ForJob(context_, jobId), error);
}

long JobController::CreateFrom(const VELUnicodeString& jobId, VELUnicodeString& newJobId, VELUnicodeString& error) {
  return Control(context_, "zemCreateFrom", ForJob(context_, jobId), error,
                 [&newJobId](const Parameters& answer) { answer.ReadString("createdJobId", newJobId); });
}

long JobController::CreateAndSubmitFrom(const VELUnicodeString& jobId, VELUnicodeString& newJobId,
                                        VELUnicodeString& error) {
  return Control(context_, "zemCreateAndSubmitFrom", ForJob(context_, jobId), error,
                 [&newJobId](const Parameters& answer) { answer.ReadString("submittedJobId", newJobId); });
}

long JobController::ExtendTTK(const VELUnicodeString& jobId, int ttk, VELUnicodeString& error) {
  Parameters inputs = ForJob(context_, jobId);
  inputs.WriteInt32("ttk", ttk);
  return Control(context_, "zemExtendTTK", inputs, error);
}

long JobController::ExtendTTL(const VELUnicodeString& jobId, int ttl, VELUnicodeString& error) {
  Parameters inputs = ForJob(context_, jobId);
  inputs.WriteInt32("ttl", ttl);
  return Control(context_, "zemExtendTTL", inputs, error);
}

long JobController::SetJobPriority(const VELUnicodeString& jobId, const JobPriority& priority,
                                   VELUnicodeString& error) {
  Parameters inputs = ForJob(context_, jobId);
  inputs.WriteInt32("priority", static_cast<int32_t>(priority));
  return Control(context_, "zemSetPriority", inputs, error);
}

long JobController::SetInputs(const VELUnicodeString& jobId, const Parameters& inputs, VELUnicodeString& error) {
  Parameters call = ForJob(context_, jobId);
  call.WriteParameters("functionInput", inputs);
  return Control(context_, "zemPushInputs", call, error);
}

long JobController::SetCustomProperties(const VELUnicodeString& jobId, const JSON::JIStream& properties,
                                        VELUnicodeString& error) {
  Parameters inputs = ForJob(context_, jobId);
  inputs.WriteString("customProperties", JSON::JOStream(properties).ToString());
  return Control(context_, "zemSetCustomProperties", inputs, error);
}

long JobController::GetCustomProperties(const VELUnicodeString& jobId, JSON::JIStream& properties,
                                        VELUnicodeString& error) {
  return Control(context_, "zemGetCustomProperties", ForJob(context_, jobId), error,
                 [&properties](const Parameters& answer) {
                   VELUnicodeString text;
                   answer.ReadString("customProperties", text);
                   properties.Parse(text, true);
                 });
}

long JobController::GetInput(const VELUnicodeString& jobId, Parameters& input, VELUnicodeString& error) {
  return Control(context_, "zemGetInput", ForJob(context_, jobId), error,
                 [&input](const Parameters& answer) { answer.ReadParameters("input", input); });
}

long JobController::GetAnswer(const VELUnicodeString& jobId, Parameters& answer, VELUnicodeString& error) {
  return Control(context_, "zemGetAnswer", ForJob(context_, jobId), error,
                 [&answer](const Parameters& reply) { reply.ReadParameters("answer", answer); });
}

long JobController::GetProgress(const VELUnicodeString& jobId, Parameters& progress, int64_t& timestamp,
                                VELUnicodeString& error) {
  return Control(context_, "zemGetProgress", ForJob(context_, jobId), error, [&](const Parameters& answer) {
    answer.ReadParameters("progress", progress);
    answer.ReadInt64("timestamp", timestamp);
  });
}

long JobController::GetAllProgress(const VELUnicodeString& jobId, std::vector<JobProgress>& progresses,
                                   VELUnicodeString& error, int offset, int limit) {
  Parameters inputs = ForJob(context_, jobId);
  if (limit >= 1 && offset >= 0) {
    inputs.WriteInt32("limit", limit);
    inputs.WriteInt32("offset", offset);
  }
  return Control(context_, "zemGetAllProgress", inputs, error, [&progresses](const Parameters& answer) {
    std::vector<Parameters> entries;
    std::vector<int> timestamps;
    answer.ReadParametersArray("progresses", "Parameters", entries);
    answer.ReadInt32Array("timestamps", timestamps);
    for (size_t i = 0; i < entries.size(); ++i) {
      progresses.push_back(JobProgress{std::move(entries[i]), i < timestamps.size() ? timestamps[i] : 0});
    }
  });
}

long JobController::GetJobs(std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error, int offset, int limit) {
  Parameters inputs = JobContextImpl::Of(context_).CreateInputs();
  inputs.WriteInt32("offset", offset);
  inputs.WriteInt32("limit", limit);
  return Control(context_, "zemGetAllJobs", inputs, error,
                 [&jobIds](const Parameters& answer) { answer.ReadStringArray("jobIds", jobIds); });
}

long JobController::ReadProperties(const std::vector<VELUnicodeString>& jobIds, bool includeJobData,
                                   std::vector<JobProperties>& jobs, VELUnicodeString& error) {
  Parameters inputs = ForJobs(context_, jobIds);
  inputs.WriteBool("includeJobData", includeJobData);
  return Control(context_, "zemGetProperties", inputs, error, [&jobs](const Parameters& answer) {
    std::vector<Parameters> records;
    answer.ReadParametersArray("jobs", "ZEMJobProperties", records);
    for (const Parameters& record : records) jobs.emplace_back(record);
  });
}

long JobController::GetProperties(const std::vector<VELUnicodeString>& jobIds, std::vector<JobProperties>& jobs,
                                  VELUnicodeString& error) {
  return ReadProperties(jobIds, false, jobs, error);
}

long JobController::GetPropertiesAndData(const std::vector<VELUnicodeString>& jobIds, std::vector<JobProperties>& jobs,
                                         VELUnicodeString& error) {
  return ReadProperties(jobIds, true, jobs, error);
}

long JobController::GetProperties(const VELUnicodeString& jobId, JobProperties& job, VELUnicodeString& error) {
  std::vector<JobProperties> jobs;
  const long rc = ReadProperties({jobId}, false, jobs, error);
  if (!jobs.empty()) job = std::move(jobs.front());
  return rc;
}

long JobController::GetPropertiesAndData(const VELUnicodeString& jobId, JobProperties& job, VELUnicodeString& error) {
  std::vector<JobProperties> jobs;
  const long rc = ReadProperties({jobId}, true, jobs, error);
  if (!jobs.empty()) job = std::move(jobs.front());
  return rc;
}

long JobController::RemoveJob(const std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error) {
  return Control(context_, "zemRemoveJob", ForJobs(context_, jobIds), error);
}

long JobController::RemoveJob(const VELUnicodeString& jobId, VELUnicodeString& error) {
  return RemoveJob(std::vector<VELUnicodeString>{jobId}, error);
}

JobAdministration::JobAdministration(const JobContext& context) : context_(context) {}
JobAdministration::~JobAdministration() = default;

long JobAdministration::RemoveJob(const std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error) {
  return Control(context_, "zemAdminRemoveJob", ForJobs(context_, jobIds), error);
}

JobQueryResult JobAdministration::ExecuteAsAdmin(const JobSelectQuery& query) { return RunQuery(context_, query); }

}  // namespace ZEM
