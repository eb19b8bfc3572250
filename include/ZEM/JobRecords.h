// Job records: how the queue describes a job, and the creation parameters that a creator writes.
#pragma once

#include <cstdint>
#include <memory>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/JobStatus.h"
#include "ZEM/Parameters.h"

namespace ZEM {

/// A job's data: its inputs, its last progress and its answer, each absent when the job has none. Held by the job
/// records that share it; never copied.
class ZEM_API JobData {
 public:
  /// Reads "inputs", "progress" and "answer" from an object of type "ZEMJobData".
  explicit JobData(const Parameters& data);
  JobData(const JobData&) = delete;
  JobData& operator=(const JobData&) = delete;
  ~JobData();

  const Parameters* GetInputs() const { return inputs_.get(); }
  const Parameters* GetProgress() const { return progress_.get(); }
  const Parameters* GetAnswer() const { return answer_.get(); }
  /// Writes the parts that are present, each as an untyped nested object.
  void ToParameters(Parameters& out) const;

 private:
  std::unique_ptr<Parameters> inputs_;
  std::unique_ptr<Parameters> progress_;
  std::unique_ptr<Parameters> answer_;
};

/// A job as the queue describes it: an object of type "ZEMJobProperties". Times are carried as the queue sends
/// them. Copies share the job data.
class ZEM_API JobProperties {
 public:
  /// Empty texts, zero numbers, false and no job data.
  JobProperties();
  /// Reads a record; a missing key, or one of another value type, leaves its field at the default.
  explicit JobProperties(const Parameters& record);
  JobProperties(const JobProperties& other);
  JobProperties(JobProperties&& other) noexcept;
  JobProperties& operator=(const JobProperties& other);
  JobProperties& operator=(JobProperties&& other) noexcept;
  ~JobProperties();

  /// Writes every field into `out` ("customProperties" only when not empty, "jobData" only when present) and
  /// declares it as an object of type "ZEMJobProperties". Returns the first failure of a write, else S_OK.
  long ToParameters(Parameters& out) const;

  VELUnicodeString GetJobID() const { return jobId_; }
  VELUnicodeString GetTenant() const { return tenant_; }
  VELUnicodeString GetPool() const { return pool_; }
  VELUnicodeString GetNodeIdentifier() const { return nodeIdentifier_; }
  VELUnicodeString GetFunctionName() const { return functionName_; }
  VELUnicodeString GetCASUser() const { return casUser_; }
  VELUnicodeString GetCASUserUUID() const { return casUserUUID_; }
  VELUnicodeString GetCustomProperties() const { return customProperties_; }
  int64_t GetCreationTime() const { return creationTime_; }
  int64_t GetSubmissionTime() const { return submissionTime_; }
  int64_t GetStartingTime() const { return startingTime_; }
  int64_t GetCompletionTime() const { return completionTime_; }
  int GetFunctionVersion() const { return functionVersion_; }
  int GetTTK() const { return ttk_; }
  int GetTTL() const { return ttl_; }
  JobStatus GetStatus() const { return status_; }
  JobPriority GetPriority() const { return priority_; }
  short GetRetryCount() const { return retryCount_; }
  bool GetKeepProgress() const { return keepProgress_; }
  /// The job's data; null when the record carries none.
  const JobData* GetJobData() const { return jobData_.get(); }
  /// Completion time minus starting time, wrapping rather than overflowing for times far apart.
  int64_t GetExecutionDuration() const;

 private:
  friend struct JobRecordFields;

  VELUnicodeString jobId_;
  VELUnicodeString tenant_;
  VELUnicodeString pool_;
  VELUnicodeString nodeIdentifier_;
  VELUnicodeString functionName_;
  VELUnicodeString casUser_;
  VELUnicodeString casUserUUID_;
  VELUnicodeString customProperties_;
  std::shared_ptr<const JobData> jobData_;
  int64_t creationTime_ = 0;
  int64_t submissionTime_ = 0;
  int64_t startingTime_ = 0;
  int64_t completionTime_ = 0;
  int32_t functionVersion_ = 0;
  int32_t ttk_ = 0;
  int32_t ttl_ = 0;
  JobStatus status_{0};
  JobPriority priority_{0};
  int16_t retryCount_ = 0;
  bool keepProgress_ = false;
};

/// A job's creation parameters as a creator wrote them (the keys that the job builder writes).
class ZEM_API JobCreationProperties {
 public:
  explicit JobCreationProperties(const Parameters& creation);
  JobCreationProperties(const JobCreationProperties& other);
  JobCreationProperties& operator=(const JobCreationProperties& other);
  ~JobCreationProperties();

  VELUnicodeString GetPool() const { return pool_; }
  VELUnicodeString GetNodeIdentifier() const { return nodeIdentifier_; }
  VELUnicodeString GetFunctionName() const { return functionName_; }
  VELUnicodeString GetTenant() const { return tenant_; }
  VELUnicodeString GetCustomProperties() const { return customProperties_; }
  int GetFunctionVersion() const { return functionVersion_; }
  int GetTTK() const { return ttk_; }
  int GetTTL() const { return ttl_; }
  int GetEstimatedMemoryInMB() const { return estimatedMemoryInMB_; }
  int GetCustomMetric() const { return customMetric_; }
  JobPriority GetPriority() const { return priority_; }
  JobStatus GetStatus() const { return status_; }
  /// A copy of the inputs; empty when the creator gave none.
  Parameters GetInputs() const { return inputs_; }
  bool GetKeepProgress() const { return keepProgress_; }
  bool HasInputs() const { return hasInputs_; }
  bool HasCustomProperties() const { return hasCustomProperties_; }

 private:
  VELUnicodeString pool_;
  VELUnicodeString nodeIdentifier_;
  VELUnicodeString functionName_;
  VELUnicodeString tenant_;
  int32_t functionVersion_ = 0;
  int32_t ttk_ = 2147483647;
  int32_t ttl_ = 60;
  JobPriority priority_{2};
  JobStatus status_{0};
  int32_t estimatedMemoryInMB_ = 0;
  int32_t customMetric_ = 0;
  Parameters inputs_;
  VELUnicodeString customProperties_;
  bool hasInputs_ = false;
  bool keepProgress_ = false;
  bool hasCustomProperties_ = false;
};

/// One progress answer of a job and when the queue received it.
struct ZEM_API JobProgress {
  Parameters progress;
  int64_t timestamp = 0;
};

}  // namespace ZEM
