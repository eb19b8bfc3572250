// Creating jobs in the remote queue: one job, or a batch of jobs of one function.
#pragma once

#include <vector>

#include "HX/JSON.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/JobContext.h"
#include "ZEM/JobStatus.h"
#include "ZEM/Parameters.h"

namespace ZEM {

class JobBuilder;
class JobBatcher;

/// The creation parameters that a builder and a batcher share. Each setter replaces an earlier value of its key and
/// returns the builder or batcher for chaining.
template <typename Self>
class ZEM_API JobCreationSetters {
 public:
  /// The node identifier that the job's runner is chosen by ("nodeIdentifier").
  Self& Identifier(const VELUnicodeString& identifier);
  /// Keeps every progress of the job, not just the last ("keepProgress").
  Self& KeepAllProgress();
  Self& Priority(JobPriority priority);
  /// Time to keep the job ("ttk").
  Self& TTK(int ttk);
  /// Time to live of the job ("ttl").
  Self& TTL(int ttl);
  /// The job's custom properties, stored as their JSON text ("customProperties").
  Self& CustomProperties(const JSON::JIStream& properties);

 protected:
  explicit JobCreationSetters(Parameters creation);
  Self& self() { return static_cast<Self&>(*this); }

  Parameters creation_;
};

/// Assembles one job and creates it with "zemPushJob":
///
///     ZEM::JobBuilder job(context, "Render", "renderFrame", 1);
///     long rc = job.Inputs(frame).TTL(600).KeepAllProgress().CreateAndSubmit(jobId, error);
class ZEM_API JobBuilder : public JobCreationSetters<JobBuilder> {
 public:
  JobBuilder(const JobContext& context, const VELUnicodeString& pool, const VELUnicodeString& functionName,
             int functionVersion);
  ~JobBuilder();

  /// The job's inputs, as one nested object ("functionInput").
  JobBuilder& Inputs(const Parameters& inputs);
  JobBuilder& CustomMetric(int metric);
  JobBuilder& EstimatedMemoryInMB(int megabytes);

  /// Creates the job with the status held (0, or 1 after `CreateAndSubmit`). S_OK with `jobId` once the queue
  /// answered with success; E_FAIL with `error` otherwise.
  long Create(VELUnicodeString& jobId, VELUnicodeString& error);
  /// Creates and submits the job (status 1). Without inputs nothing is sent: S_FALSE with "Impossible to submit a job
  /// without inputs".
  long CreateAndSubmit(VELUnicodeString& jobId, VELUnicodeString& error);

 private:
  JobContext context_;
  VELUnicodeString functionName_;
  int functionVersion_;
  VELUnicodeString pool_;
};

/// Assembles jobs of one function and creates them in one call of "zemPushJobBatch". Array values give one entry
/// per job; single values apply to every job of the batch.
class ZEM_API JobBatcher : public JobCreationSetters<JobBatcher> {
 public:
  JobBatcher(const JobContext& context, const VELUnicodeString& pool, const VELUnicodeString& functionName,
             int functionVersion);
  ~JobBatcher();

  /// One job per element ("functionInput", an array of untyped objects).
  JobBatcher& Inputs(const std::vector<Parameters>& inputs);
  JobBatcher& CustomMetric(const std::vector<int>& metrics);
  JobBatcher& EstimatedMemoryInMB(const std::vector<int>& megabytes);

  /// Creates and submits the jobs. S_OK with `jobIds` once the queue answered with success; E_FAIL with `error`
  /// otherwise; without inputs nothing is sent: S_FALSE with "Impossible to submit a job without inputs".
  long CreateAndSubmit(std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error);

 private:
  JobContext context_;
};

extern template class JobCreationSetters<JobBuilder>;
extern template class JobCreationSetters<JobBatcher>;

}  // namespace ZEM
