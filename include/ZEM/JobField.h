// Job fields: what a condition compares. Each field makes the conditions on itself with the ordinary operators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/JobCondition.h"
#include "ZEM/JobStatus.h"

namespace ZEM {

/// A field of a job as the queue's queries name it.
class ZEM_API JobField {
 public:
  JobField(const JobField& other);
  JobField& operator=(const JobField& other);
  virtual ~JobField();

  /// The name by which the condition JSON refers to the field.
  virtual VELUnicodeString ToString() const;
  /// Whether conditions on the field are reserved to administrators.
  virtual bool IsAdmin() const;

 protected:
  explicit JobField(VELUnicodeString name);
  /// Wraps a new node into a condition.
  static JobCondition MakeCondition(std::shared_ptr<JobConditionImpl> node) { return JobCondition(std::move(node)); }

  template <typename T>
  JobCondition Equal(T value) const {
    return MakeCondition(std::make_shared<JobEqualCondition<T>>(*this, std::move(value)));
  }
  template <typename T, JobComparison Comparison>
  JobCondition Order(T value) const {
    return MakeCondition(std::make_shared<JobOrderingCondition<T, Comparison>>(*this, std::move(value)));
  }
  template <typename T>
  JobCondition List(std::vector<T> values) const {
    return MakeCondition(std::make_shared<JobInCondition<T>>(*this, std::move(values)));
  }

 private:
  VELUnicodeString name_;
};

/// A field whose conditions take values of type T.
template <typename T>
class JobValueField : public JobField {
 public:
  JobCondition operator==(const T& value) const { return Equal<T>(value); }
  /// {field: null}.
  JobCondition operator==(std::nullptr_t) const { return Equal<std::nullptr_t>(nullptr); }
  JobCondition operator>(const T& value) const { return Order<T, JobComparison::Greater>(value); }
  JobCondition operator>=(const T& value) const { return Order<T, JobComparison::GreaterOrEqual>(value); }
  JobCondition operator<(const T& value) const { return Order<T, JobComparison::Less>(value); }
  JobCondition operator<=(const T& value) const { return Order<T, JobComparison::LessOrEqual>(value); }
  /// Membership of the field's value in `values`, in their order.
  JobCondition In(std::vector<T> values) const { return List<T>(std::move(values)); }

 protected:
  using JobField::JobField;
};

/// A field open to every caller.
template <typename T>
class JobTypedField : public JobValueField<T> {
 public:
  explicit JobTypedField(VELUnicodeString name) : JobValueField<T>(std::move(name)) {}
};

/// A field whose conditions only an administrator may send.
template <typename T>
class JobAdminField : public JobValueField<T> {
 public:
  explicit JobAdminField(VELUnicodeString name) : JobValueField<T>(std::move(name)) {}
  bool IsAdmin() const override { return true; }
};

/// The tenant of a job: administrative, and written in upper case when a query is restricted to the caller's tenant.
class ZEM_API JobTenantField : public JobValueField<VELUnicodeString> {
 public:
  explicit JobTenantField(VELUnicodeString name);
  bool IsAdmin() const override;
  /// `value` in upper case.
  VELUnicodeString Normalize(const VELUnicodeString& value) const;
};

/// The value type that a condition on a custom field takes for an argument of type V: texts and C-string literals
/// become C strings, `long long` becomes int64_t.
template <typename V>
using JobValueOf = std::conditional_t<
    std::is_convertible_v<std::decay_t<V>, const char*> && !std::is_same_v<std::decay_t<V>, std::nullptr_t>,
    const char*,
    std::conditional_t<
        std::is_same_v<std::decay_t<V>, long long>, int64_t,
        std::conditional_t<std::is_same_v<std::decay_t<V>, unsigned long long>, uint64_t, std::decay_t<V>>>>;

/// A custom property of jobs, written "$custom." + name; its conditions take any value type.
///
///     ZEM::JobCustomField("color") == "red"      // {"$custom.color": "red"}
class ZEM_API JobCustomField : public JobField {
 public:
  explicit JobCustomField(VELUnicodeString name);
  JobCustomField(const JobCustomField& other);
  JobCustomField& operator=(const JobCustomField& other);
  ~JobCustomField() override;
  VELUnicodeString ToString() const override;

  template <typename V>
  requires JobEqualityValue<JobValueOf<V>> JobCondition operator==(V&& value) const {
    return Equal<JobValueOf<V>>(std::forward<V>(value));
  }
  template <typename V>
  requires JobOrderedValue<JobValueOf<V>> JobCondition operator>(V&& value) const {
    return Order<JobValueOf<V>, JobComparison::Greater>(std::forward<V>(value));
  }
  template <typename V>
  requires JobOrderedValue<JobValueOf<V>> JobCondition operator>=(V&& value) const {
    return Order<JobValueOf<V>, JobComparison::GreaterOrEqual>(std::forward<V>(value));
  }
  template <typename V>
  requires JobOrderedValue<JobValueOf<V>> JobCondition operator<(V&& value) const {
    return Order<JobValueOf<V>, JobComparison::Less>(std::forward<V>(value));
  }
  template <typename V>
  requires JobOrderedValue<JobValueOf<V>> JobCondition operator<=(V&& value) const {
    return Order<JobValueOf<V>, JobComparison::LessOrEqual>(std::forward<V>(value));
  }
  template <JobListValue T>
  JobCondition In(std::vector<T> values) const {
    return List<T>(std::move(values));
  }
};

/// The fields that every job has.
class ZEM_API JobBuiltInField {
 public:
  JobBuiltInField& operator=(const JobBuiltInField&) { return *this; }
  JobBuiltInField& operator=(JobBuiltInField&&) noexcept { return *this; }

  static const JobTypedField<VELUnicodeString> JobId;         // "jobId"
  static const JobTypedField<VELUnicodeString> Pool;          // "pool"
  static const JobTypedField<VELUnicodeString> FunctionName;  // "functionName"
  static const JobTypedField<int> FunctionVersion;            // "functionVersion"
  static const JobTypedField<VELUnicodeString> Identifier;    // "criterion": the creator's node identifier
  static const JobAdminField<VELUnicodeString> UserName;      // "casUser"
  static const JobAdminField<VELUnicodeString> UserUUID;      // "casUserUUID"
  static const JobTenantField TenantId;                       // "tenantId"
  static const JobTypedField<JobStatus> Status;               // "jobStatus"
  static const JobTypedField<int> TTK;                        // "TTK"
  static const JobTypedField<int> TTL;                        // "TTL"
  static const JobTypedField<JobPriority> Priority;           // "priority"
  static const JobTypedField<int64_t> CreationTime;           // "creationTime"
  static const JobTypedField<int64_t> ExpectedTime;           // "expectedTime"
  static const JobTypedField<int64_t> SubmissionTime;         // "submissionTime"
  static const JobTypedField<int64_t> StartingTime;           // "startingTime"
  static const JobTypedField<int64_t> CompletionTime;         // "completionTime"
};

}  // namespace ZEM
