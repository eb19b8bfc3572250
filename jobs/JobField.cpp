// Job fields and the built-in ones.
#include "ZEM/JobField.h"

#include <utility>

namespace ZEM {

JobField::JobField(VELUnicodeString name) : name_(std::move(name)) {}
JobField::JobField(const JobField& other) = default;
JobField& JobField::operator=(const JobField& other) = default;
JobField::~JobField() = default;
VELUnicodeString JobField::ToString() const { return name_; }
bool JobField::IsAdmin() const { return false; }

JobTenantField::JobTenantField(VELUnicodeString name) : JobValueField<VELUnicodeString>(std::move(name)) {}
bool JobTenantField::IsAdmin() const { return true; }
VELUnicodeString JobTenantField::Normalize(const VELUnicodeString& value) const { return value.ToUpper(); }

JobCustomField::JobCustomField(VELUnicodeString name) : JobField(std::move(name)) {}
JobCustomField::JobCustomField(const JobCustomField& other) = default;
JobCustomField& JobCustomField::operator=(const JobCustomField& other) = default;
JobCustomField::~JobCustomField() = default;
VELUnicodeString JobCustomField::ToString() const { return "$custom." + JobField::ToString(); }

const JobTypedField<VELUnicodeString> JobBuiltInField::JobId("jobId");
const JobTypedField<VELUnicodeString> JobBuiltInField::Pool("pool");
const JobTypedField<VELUnicodeString> JobBuiltInField::FunctionName("functionName");
const JobTypedField<int> JobBuiltInField::FunctionVersion("functionVersion");
const JobTypedField<VELUnicodeString> JobBuiltInField::Identifier("criterion");
const JobAdminField<VELUnicodeString> JobBuiltInField::UserName("casUser");
const JobAdminField<VELUnicodeString> JobBuiltInField::UserUUID("casUserUUID");
const JobTenantField JobBuiltInField::TenantId("tenantId");
const JobTypedField<JobStatus> JobBuiltInField::Status("jobStatus");
const JobTypedField<int> JobBuiltInField::TTK("TTK");
const JobTypedField<int> JobBuiltInField::TTL("TTL");
const JobTypedField<JobPriority> JobBuiltInField::Priority("priority");
const JobTypedField<int64_t> JobBuiltInField::CreationTime("creationTime");
const JobTypedField<int64_t> JobBuiltInField::ExpectedTime("expectedTime");
const JobTypedField<int64_t> JobBuiltInField::SubmissionTime("submissionTime");
const JobTypedField<int64_t> JobBuiltInField::StartingTime("startingTime");
const JobTypedField<int64_t> JobBuiltInField::CompletionTime("completionTime");

}  // namespace ZEM
