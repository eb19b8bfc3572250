// Job records and their parameter-set form.
#include "ZEM/JobRecords.h"

#include <utility>
#include <variant>

#include "HX/Result.h"

namespace ZEM {
namespace {

constexpr const char* kJobDataParts[] = {"inputs", "progress", "answer"};

long FirstFailure(long sofar, long rc) { return FAILED(sofar) ? sofar : (FAILED(rc) ? rc : S_OK); }

}  // namespace

/// The keys of a job record and the fields they fill, in the order in which they are written.
struct JobRecordFields {
  using P = JobProperties;
  using Field = std::variant<VELUnicodeString P::*, int32_t P::*, JobStatus P::*, JobPriority P::*, bool P::*,
                             int16_t P::*, int64_t P::*>;
  struct Entry {
    const char* key;
    Field field;
  };
  static constexpr Entry kFields[] = {
      {"jobId", &P::jobId_},
      {"tenantId", &P::tenant_},
      {"pool", &P::pool_},
      {"nodeIdentifier", &P::nodeIdentifier_},
      {"functionName", &P::functionName_},
      {"casUser", &P::casUser_},
      {"casUserUUID", &P::casUserUUID_},
      {"functionVersion", &P::functionVersion_},
      {"ttk", &P::ttk_},
      {"ttl", &P::ttl_},
      {"status", &P::status_},
      {"priority", &P::priority_},
      {"keepProgress", &P::keepProgress_},
      {"retryCount", &P::retryCount_},
      {"creationTime", &P::creationTime_},
      {"submissionTime", &P::submissionTime_},
      {"startingTime", &P::startingTime_},
      {"completionTime", &P::completionTime_},
  };

  static void Read(const Parameters& record, const char* key, VELUnicodeString& value) {
    record.ReadString(key, value);
  }
  static void Read(const Parameters& record, const char* key, int32_t& value) { record.ReadInt32(key, value); }
  static void Read(const Parameters& record, const char* key, bool& value) { record.ReadBool(key, value); }
  static void Read(const Parameters& record, const char* key, int16_t& value) { record.ReadInt16(key, value); }
  static void Read(const Parameters& record, const char* key, int64_t& value) { record.ReadInt64(key, value); }
  template <typename Enum>
  requires std::is_enum_v<Enum>
  static void Read(const Parameters& record, const char* key, Enum& value) {
    int32_t number = 0;
    if (SUCCEEDED(record.ReadInt32(key, number))) value = Enum{number};
  }

  static long Write(Parameters& out, const char* key, const VELUnicodeString& value) {
    return out.WriteString(key, value);
  }
  static long Write(Parameters& out, const char* key, int32_t value) { return out.WriteInt32(key, value); }
  static long Write(Parameters& out, const char* key, bool value) { return out.WriteBool(key, value); }
  static long Write(Parameters& out, const char* key, int16_t value) { return out.WriteInt16(key, value); }
  static long Write(Parameters& out, const char* key, int64_t value) { return out.WriteInt64(key, value); }
  template <typename Enum>
  requires std::is_enum_v<Enum>
  static long Write(Parameters& out, const char* key, Enum value) {
    return out.WriteInt32(key, static_cast<int32_t>(value));
  }

  static void ReadAll(const Parameters& record, JobProperties& job) {
    for (const Entry& entry : kFields) {
      std::visit([&](auto member) { Read(record, entry.key, job.*member); }, entry.field);
    }
    if (record.Exists("customProperties")) record.ReadString("customProperties", job.customProperties_);
    if (record.Exists("jobData")) {
      Parameters data = record.CreateEmptyParameters();
      record.ReadParameters("jobData", "ZEMJobData", data);  // a refused value gives job data holding nothing
      job.jobData_ = std::make_shared<const JobData>(data);
    }
  }

  static long WriteAll(const JobProperties& job, Parameters& out) {
    long rc = S_OK;
    for (const Entry& entry : kFields) {
      std::visit([&](auto member) { rc = FirstFailure(rc, Write(out, entry.key, job.*member)); }, entry.field);
    }
    if (!job.customProperties_.IsEmpty())
      rc = FirstFailure(rc, out.WriteString("customProperties", job.customProperties_));
    if (job.jobData_) {
      Parameters data = out.CreateEmptyParameters();
      job.jobData_->ToParameters(data);
      rc = FirstFailure(rc, out.WriteParameters("jobData", "ZEMJobData", data));
    }
    return FirstFailure(rc, out.DeclareAsObject("ZEMJobProperties"));
  }
};

// ---- JobData ------------------------------------------------------------------------------------------------------

JobData::JobData(const Parameters& data) {
  std::unique_ptr<Parameters>* parts[] = {&inputs_, &progress_, &answer_};
  for (size_t i = 0; i < std::size(kJobDataParts); ++i) {
    if (!data.Exists(kJobDataParts[i])) continue;
    std::unique_ptr<Parameters> part(data.NewEmptyParameters());
    if (SUCCEEDED(data.ReadParameters(kJobDataParts[i], *part))) *parts[i] = std::move(part);
  }
}

JobData::~JobData() = default;

void JobData::ToParameters(Parameters& out) const {
  const Parameters* parts[] = {inputs_.get(), progress_.get(), answer_.get()};
  for (size_t i = 0; i < std::size(kJobDataParts); ++i) {
    if (parts[i]) out.WriteParameters(kJobDataParts[i], "Parameters", *parts[i]);
  }
}

// ---- JobProperties ------------------------------------------------------------------------------------------------

JobProperties::JobProperties() = default;
JobProperties::JobProperties(const Parameters& record) { JobRecordFields::ReadAll(record, *this); }
JobProperties::JobProperties(const JobProperties& other) = default;
JobProperties::JobProperties(JobProperties&& other) noexcept = default;
JobProperties& JobProperties::operator=(const JobProperties& other) = default;
JobProperties& JobProperties::operator=(JobProperties&& other) noexcept = default;
JobProperties::~JobProperties() = default;

long JobProperties::ToParameters(Parameters& out) const { return JobRecordFields::WriteAll(*this, out); }

int64_t JobProperties::GetExecutionDuration() const {
  return static_cast<int64_t>(static_cast<uint64_t>(completionTime_) - static_cast<uint64_t>(startingTime_));
}

// ---- JobCreationProperties ----------------------------------------------------------------------------------------

JobCreationProperties::JobCreationProperties(const Parameters& creation) : inputs_(creation.CreateEmptyParameters()) {
  creation.ReadString("pool", pool_);
  creation.ReadString("nodeIdentifier", nodeIdentifier_);
  creation.ReadString("functionName", functionName_);
  creation.ReadInt32("functionVersion", functionVersion_);
  creation.ReadString("tenantId", tenant_);
  if (creation.Exists("ttk")) creation.ReadInt32("ttk", ttk_);
  if (creation.Exists("ttl")) creation.ReadInt32("ttl", ttl_);
  JobRecordFields::Read(creation, "priority", priority_);
  JobRecordFields::Read(creation, "status", status_);
  creation.ReadBool("keepProgress", keepProgress_);
  creation.ReadInt32("estimatedMemoryInMB", estimatedMemoryInMB_);
  creation.ReadInt32("customMetric", customMetric_);
  hasInputs_ = SUCCEEDED(creation.ReadParameters("functionInput", inputs_));
  hasCustomProperties_ = SUCCEEDED(creation.ReadString("customProperties", customProperties_));
}

JobCreationProperties::JobCreationProperties(const JobCreationProperties& other) = default;
JobCreationProperties& JobCreationProperties::operator=(const JobCreationProperties& other) = default;
JobCreationProperties::~JobCreationProperties() = default;

}  // namespace ZEM
