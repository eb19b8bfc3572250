// Job builder and batcher.
#include "ZEM/JobBuilder.h"

#include <utility>

#include "HX/Result.h"
#include "jobs/JobCalls.h"
#include "jobs/JobContext.h"

namespace ZEM {
namespace {

constexpr const char* kNoInputs = "Impossible to submit a job without inputs";

Parameters NewCreation(const JobContext& context) { return JobContextImpl::Of(context).CreateInputs(); }

void WriteFunction(Parameters& creation, const VELUnicodeString& pool, const VELUnicodeString& functionName,
                   int functionVersion) {
  creation.WriteString("pool", pool);
  creation.WriteString("functionName", functionName);
  creation.WriteInt32("functionVersion", functionVersion);
}

}  // namespace

template <typename Self>
JobCreationSetters<Self>::JobCreationSetters(Parameters creation) : creation_(std::move(creation)) {}

template <typename Self>
Self& JobCreationSetters<Self>::Identifier(const VELUnicodeString& identifier) {
  creation_.WriteString("nodeIdentifier", identifier);
  return self();
}

template <typename Self>
Self& JobCreationSetters<Self>::KeepAllProgress() {
  creation_.WriteBool("keepProgress", true);
  return self();
}

template <typename Self>
Self& JobCreationSetters<Self>::Priority(JobPriority priority) {
  creation_.WriteInt32("priority", static_cast<int32_t>(priority));
  return self();
}

template <typename Self>
Self& JobCreationSetters<Self>::TTK(int ttk) {
  creation_.WriteInt32("ttk", ttk);
  return self();
}

template <typename Self>
Self& JobCreationSetters<Self>::TTL(int ttl) {
  creation_.WriteInt32("ttl", ttl);
  return self();
}

template <typename Self>
Self& JobCreationSetters<Self>::CustomProperties(const JSON::JIStream& properties) {
  creation_.WriteString("customProperties", JSON::JOStream(properties).ToString());
  return self();
}

template class JobCreationSetters<JobBuilder>;
template class JobCreationSetters<JobBatcher>;

JobBuilder::JobBuilder(const JobContext& context, const VELUnicodeString& pool, const VELUnicodeString& functionName,
                       int functionVersion)
    : JobCreationSetters<JobBuilder>(NewCreation(context)),
      context_(context),
      functionName_(functionName),
      functionVersion_(functionVersion),
      pool_(pool) {
  creation_.WriteInt32("status", 0);
}

JobBuilder::~JobBuilder() = default;

JobBuilder& JobBuilder::Inputs(const Parameters& inputs) {
  creation_.WriteParameters("functionInput", inputs);
  return *this;
}

JobBuilder& JobBuilder::CustomMetric(int metric) {
  creation_.WriteInt32("customMetric", metric);
  return *this;
}

JobBuilder& JobBuilder::EstimatedMemoryInMB(int megabytes) {
  creation_.WriteInt32("estimatedMemoryInMB", megabytes);
  return *this;
}

long JobBuilder::Create(VELUnicodeString& jobId, VELUnicodeString& error) {
  WriteFunction(creation_, pool_, functionName_, functionVersion_);
  return CallForCreation(
      JobContextImpl::Of(context_), "zemPushJob", creation_,
      [&jobId](const Parameters& answer) { answer.ReadString("jobId", jobId); }, error);
}

long JobBuilder::CreateAndSubmit(VELUnicodeString& jobId, VELUnicodeString& error) {
  if (!creation_.Exists("functionInput")) {
    error = kNoInputs;
    return S_FALSE;
  }
  creation_.WriteInt32("status", 1);
  return Create(jobId, error);
}

JobBatcher::JobBatcher(const JobContext& context, const VELUnicodeString& pool, const VELUnicodeString& functionName,
                       int functionVersion)
    : JobCreationSetters<JobBatcher>(NewCreation(context)), context_(context) {
  WriteFunction(creation_, pool, functionName, functionVersion);
}

JobBatcher::~JobBatcher() = default;

JobBatcher& JobBatcher::Inputs(const std::vector<Parameters>& inputs) {
  creation_.WriteParametersArray("functionInput", "Parameters", inputs);
  return *this;
}

JobBatcher& JobBatcher::CustomMetric(const std::vector<int>& metrics) {
  creation_.WriteInt32Array("customMetric", metrics);
  return *this;
}

JobBatcher& JobBatcher::EstimatedMemoryInMB(const std::vector<int>& megabytes) {
  creation_.WriteInt32Array("estimatedMemoryInMB", megabytes);
  return *this;
}

long JobBatcher::CreateAndSubmit(std::vector<VELUnicodeString>& jobIds, VELUnicodeString& error) {
  error = VELUnicodeString();
  if (!creation_.Exists("functionInput")) {
    error = kNoInputs;
    return S_FALSE;
  }
  return CallForCreation(
      JobContextImpl::Of(context_), "zemPushJobBatch", creation_,
      [&jobIds](const Parameters& answer) { answer.ReadStringArray("jobId", jobIds); }, error);
}

}  // namespace ZEM
