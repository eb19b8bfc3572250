// Conditions on job fields: the selection of a job query, written as the condition JSON that the queue reads.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "HX/JSON.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/JobStatus.h"

namespace ZEM {

class JobField;
class JobConditionImpl;

/// A condition on jobs: a tree of comparisons of job fields with values, joined by and, or and not. A value handle:
/// copies share one immutable tree, so a condition may be copied and read from any thread. The empty condition
/// selects every job and is written as {}.
///
///     using F = ZEM::JobBuiltInField;
///     ZEM::JobCondition c = F::Pool == "Render" && (F::Status == ZEM::JobStatus{3} || !(F::TTL > 10));
class ZEM_API JobCondition {
 public:
  /// The empty condition.
  JobCondition();
  JobCondition(const JobCondition& other);
  JobCondition(JobCondition&& other) noexcept;
  JobCondition& operator=(const JobCondition& other);
  JobCondition& operator=(JobCondition&& other) noexcept;
  ~JobCondition();

  bool IsEmpty() const;
  /// Whether the tree compares an administrative field (user, user id, tenant) anywhere; false when empty.
  bool IsAdmin() const;
  /// The condition JSON of the tree; an empty object for the empty condition.
  JSON::JOStream ToJSON() const;

  /// {"$and": [this, other]}. Neither side is examined: an empty side is written {}.
  JobCondition operator&&(const JobCondition& other) const;
  /// {"$or": [this, other]}.
  JobCondition operator||(const JobCondition& other) const;

 protected:
  /// Takes over `node` as the root of the tree; null gives the empty condition.
  explicit JobCondition(std::shared_ptr<JobConditionImpl> node);

 private:
  friend class JobField;
  friend ZEM_API JobCondition operator!(const JobCondition& condition);

  std::shared_ptr<const JobConditionImpl> node_;
};

/// {"$not": condition}.
ZEM_API JobCondition operator!(const JobCondition& condition);

/// One node of a condition tree. Nodes are immutable once built.
class ZEM_API JobConditionImpl {
 public:
  virtual ~JobConditionImpl();
  virtual JSON::JOStream ToJSON() const = 0;
  virtual bool IsAdmin() const = 0;

 protected:
  JobConditionImpl() = default;
  JobConditionImpl(const JobConditionImpl&) = default;
  JobConditionImpl& operator=(const JobConditionImpl&) = default;

  /// {field: {op: value}}, the ordering form. A status or priority is written as an unsigned 32-bit integer, an
  /// int64 as the unsigned 64-bit integer of its two's-complement bits, which is the queue's format.
  static JSON::JOStream makeComparison(const VELUnicodeString& field, const char* op, JobStatus value);
  static JSON::JOStream makeComparison(const VELUnicodeString& field, const char* op, JobPriority value);
  static JSON::JOStream makeComparison(const VELUnicodeString& field, const char* op, int64_t value);
};

/// The value types that a condition can compare a field with.
template <typename T>
concept JobEqualityValue = std::same_as<T, int> || std::same_as<T, unsigned int> || std::same_as<T, int64_t> ||
    std::same_as<T, uint64_t> || std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, bool> ||
    std::same_as<T, const char*> || std::same_as<T, VELUnicodeString> || std::same_as<T, JobStatus> ||
    std::same_as<T, JobPriority> || std::same_as<T, std::nullptr_t>;

/// The value types that can be ordered: every equality type but bool and null.
template <typename T>
concept JobOrderedValue = JobEqualityValue<T> && !std::same_as<T, bool> && !std::same_as<T, std::nullptr_t>;

/// The value types of a membership list: every ordered type but C strings.
template <typename T>
concept JobListValue = JobOrderedValue<T> && !std::same_as<T, const char*>;

/// The operator of a comparison node.
enum class JobComparison { Equal, Greater, GreaterOrEqual, Less, LessOrEqual };

/// A comparison of one field with one value. The field's name and whether it is administrative are taken when the
/// node is built; a C string is copied (a null one is the empty text), so the node never refers to the caller's data.
template <JobEqualityValue T>
class ZEM_API JobComparisonCondition : public JobConditionImpl {
 public:
  JobComparisonCondition(const JobComparisonCondition& other);
  JobComparisonCondition& operator=(const JobComparisonCondition& other);
  ~JobComparisonCondition() override;
  bool IsAdmin() const override;

 protected:
  using Stored = std::conditional_t<std::same_as<T, const char*>, VELUnicodeString, T>;

  JobComparisonCondition(const JobField& field, T value);
  /// The JSON of this comparison with `comparison`.
  JSON::JOStream Write(JobComparison comparison) const;

  VELUnicodeString field_;
  Stored value_;
  bool admin_ = false;
};

/// {field: value}.
template <JobEqualityValue T>
class ZEM_API JobEqualCondition final : public JobComparisonCondition<T> {
 public:
  JobEqualCondition(const JobField& field, T value);
  JSON::JOStream ToJSON() const override;
};

/// {field: {"$gt" | "$gte" | "$lt" | "$lte": value}}.
template <JobOrderedValue T, JobComparison Comparison>
class ZEM_API JobOrderingCondition final : public JobComparisonCondition<T> {
 public:
  JobOrderingCondition(const JobField& field, T value);
  JSON::JOStream ToJSON() const override;
};

template <typename T>
using JobGTCondition = JobOrderingCondition<T, JobComparison::Greater>;
template <typename T>
using JobGTECondition = JobOrderingCondition<T, JobComparison::GreaterOrEqual>;
template <typename T>
using JobLTCondition = JobOrderingCondition<T, JobComparison::Less>;
template <typename T>
using JobLTECondition = JobOrderingCondition<T, JobComparison::LessOrEqual>;

/// {field: {"$in": [value, ...]}}, in the order of the list.
template <JobListValue T>
class ZEM_API JobInCondition final : public JobConditionImpl {
 public:
  JobInCondition(const JobField& field, const std::vector<T>& values);
  JobInCondition(const JobField& field, std::vector<T>&& values);
  JobInCondition(const JobInCondition& other);
  JobInCondition& operator=(const JobInCondition& other);
  ~JobInCondition() override;
  bool IsAdmin() const override;
  JSON::JOStream ToJSON() const override;

 private:
  VELUnicodeString field_;
  std::vector<T> values_;
  bool admin_ = false;
};

/// A node with two operands, shared with the conditions given; administrative when either side is.
class ZEM_API JobLogicalConditionImpl : public JobConditionImpl {
 public:
  bool IsAdmin() const override;

 protected:
  JobLogicalConditionImpl(const JobCondition& left, const JobCondition& right);
  JSON::JOStream Write(const char* op) const;

  JobCondition left_;
  JobCondition right_;
};

/// {"$and": [left, right]}.
class ZEM_API JobAndConditionImpl final : public JobLogicalConditionImpl {
 public:
  JobAndConditionImpl(const JobCondition& left, const JobCondition& right);
  JSON::JOStream ToJSON() const override;
};

/// {"$or": [left, right]}.
class ZEM_API JobOrConditionImpl final : public JobLogicalConditionImpl {
 public:
  JobOrConditionImpl(const JobCondition& left, const JobCondition& right);
  JSON::JOStream ToJSON() const override;
};

/// {"$not": condition}; administrative when its operand is.
class ZEM_API JobNotConditionImpl final : public JobConditionImpl {
 public:
  explicit JobNotConditionImpl(const JobCondition& condition);
  bool IsAdmin() const override;
  JSON::JOStream ToJSON() const override;

 private:
  JobCondition condition_;
};

// The library holds one instance of each node template per value type.
#define ZEM_JOB_CONDITION_EXTERN(T)                \
  extern template class JobComparisonCondition<T>; \
  extern template class JobEqualCondition<T>;
#define ZEM_JOB_ORDERING_EXTERN(T)                                              \
  extern template class JobOrderingCondition<T, JobComparison::Greater>;        \
  extern template class JobOrderingCondition<T, JobComparison::GreaterOrEqual>; \
  extern template class JobOrderingCondition<T, JobComparison::Less>;           \
  extern template class JobOrderingCondition<T, JobComparison::LessOrEqual>;
#define ZEM_JOB_LIST_EXTERN(T) extern template class JobInCondition<T>;

ZEM_JOB_CONDITION_EXTERN(bool)
ZEM_JOB_CONDITION_EXTERN(std::nullptr_t)
ZEM_JOB_CONDITION_EXTERN(const char*)
ZEM_JOB_ORDERING_EXTERN(const char*)
#define ZEM_JOB_ALL_EXTERN(T) ZEM_JOB_CONDITION_EXTERN(T) ZEM_JOB_ORDERING_EXTERN(T) ZEM_JOB_LIST_EXTERN(T)
ZEM_JOB_ALL_EXTERN(int)
ZEM_JOB_ALL_EXTERN(unsigned int)
ZEM_JOB_ALL_EXTERN(int64_t)
ZEM_JOB_ALL_EXTERN(uint64_t)
ZEM_JOB_ALL_EXTERN(float)
ZEM_JOB_ALL_EXTERN(double)
ZEM_JOB_ALL_EXTERN(VELUnicodeString)
ZEM_JOB_ALL_EXTERN(JobStatus)
ZEM_JOB_ALL_EXTERN(JobPriority)
#undef ZEM_JOB_ALL_EXTERN
#undef ZEM_JOB_LIST_EXTERN
#undef ZEM_JOB_ORDERING_EXTERN
#undef ZEM_JOB_CONDITION_EXTERN

}  // namespace ZEM
