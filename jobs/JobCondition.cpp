// Condition trees and their JSON.
#include "ZEM/JobCondition.h"

#include <type_traits>
#include <utility>

#include "ZEM/JobField.h"

namespace ZEM {
namespace {

/// Where a value is written: each place has its own number forms, which are the queue's.
enum class ValueForm { Equality, Ordering, List };

constexpr const char* kComparisonOperators[] = {nullptr, "$gt", "$gte", "$lt", "$lte"};

/// The wire form of one value: statuses and priorities are unsigned in orderings, int64 values are written as their
/// unsigned two's-complement bits outside lists; everything else as it is.
template <ValueForm Form, typename T>
auto WireValue(const T& value) {
  if constexpr (std::is_same_v<T, JobStatus> || std::is_same_v<T, JobPriority>) {
    if constexpr (Form == ValueForm::Ordering) {
      return static_cast<uint32_t>(static_cast<int32_t>(value));
    } else {
      return static_cast<int32_t>(value);
    }
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if constexpr (Form == ValueForm::List) {
      return value;
    } else {
      return static_cast<uint64_t>(value);
    }
  } else {
    return value;
  }
}

template <ValueForm Form, typename T>
void AddValue(JSON::JOStream& out, const VELUnicodeString& key, const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    out.AddNull(key);
  } else {
    out.Add(key, WireValue<Form>(value));
  }
}

template <typename T>
JSON::JOStream Ordering(const VELUnicodeString& field, const char* op, const T& value) {
  JSON::JOStream comparison;
  AddValue<ValueForm::Ordering>(comparison, op, value);
  JSON::JOStream out;
  out.Add(field, comparison);
  return out;
}

}  // namespace

// ---- JobCondition -------------------------------------------------------------------------------------------------

JobCondition::JobCondition() = default;
JobCondition::JobCondition(std::shared_ptr<JobConditionImpl> node) : node_(std::move(node)) {}
JobCondition::JobCondition(const JobCondition& other) = default;
JobCondition::JobCondition(JobCondition&& other) noexcept = default;
JobCondition& JobCondition::operator=(const JobCondition& other) = default;
JobCondition& JobCondition::operator=(JobCondition&& other) noexcept = default;
JobCondition::~JobCondition() = default;

bool JobCondition::IsEmpty() const { return !node_; }
bool JobCondition::IsAdmin() const { return node_ && node_->IsAdmin(); }
JSON::JOStream JobCondition::ToJSON() const { return node_ ? node_->ToJSON() : JSON::JOStream(); }

JobCondition JobCondition::operator&&(const JobCondition& other) const {
  return JobCondition(std::make_shared<JobAndConditionImpl>(*this, other));
}

JobCondition JobCondition::operator||(const JobCondition& other) const {
  return JobCondition(std::make_shared<JobOrConditionImpl>(*this, other));
}

JobCondition operator!(const JobCondition& condition) {
  return JobCondition(std::make_shared<JobNotConditionImpl>(condition));
}

// ---- Nodes --------------------------------------------------------------------------------------------------------

JobConditionImpl::~JobConditionImpl() = default;

JSON::JOStream JobConditionImpl::makeComparison(const VELUnicodeString& field, const char* op, JobStatus value) {
  return Ordering(field, op, value);
}
JSON::JOStream JobConditionImpl::makeComparison(const VELUnicodeString& field, const char* op, JobPriority value) {
  return Ordering(field, op, value);
}
JSON::JOStream JobConditionImpl::makeComparison(const VELUnicodeString& field, const char* op, int64_t value) {
  return Ordering(field, op, value);
}

template <JobEqualityValue T>
JobComparisonCondition<T>::JobComparisonCondition(const JobField& field, T value)
    : field_(field.ToString()), value_(std::move(value)), admin_(field.IsAdmin()) {}
template <JobEqualityValue T>
JobComparisonCondition<T>::JobComparisonCondition(const JobComparisonCondition&) = default;
template <JobEqualityValue T>
JobComparisonCondition<T>& JobComparisonCondition<T>::operator=(const JobComparisonCondition&) = default;
template <JobEqualityValue T>
JobComparisonCondition<T>::~JobComparisonCondition() = default;
template <JobEqualityValue T>
bool JobComparisonCondition<T>::IsAdmin() const {
  return admin_;
}

template <JobEqualityValue T>
JSON::JOStream JobComparisonCondition<T>::Write(JobComparison comparison) const {
  if (comparison != JobComparison::Equal) {
    if constexpr (JobOrderedValue<T>) {
      return Ordering(field_, kComparisonOperators[static_cast<int>(comparison)], value_);
    }
  }
  JSON::JOStream out;
  AddValue<ValueForm::Equality>(out, field_, value_);
  return out;
}

template <JobEqualityValue T>
JobEqualCondition<T>::JobEqualCondition(const JobField& field, T value)
    : JobComparisonCondition<T>(field, std::move(value)) {}
template <JobEqualityValue T>
JSON::JOStream JobEqualCondition<T>::ToJSON() const {
  return this->Write(JobComparison::Equal);
}

template <JobOrderedValue T, JobComparison Comparison>
JobOrderingCondition<T, Comparison>::JobOrderingCondition(const JobField& field, T value)
    : JobComparisonCondition<T>(field, std::move(value)) {}
template <JobOrderedValue T, JobComparison Comparison>
JSON::JOStream JobOrderingCondition<T, Comparison>::ToJSON() const {
  return this->Write(Comparison);
}

template <JobListValue T>
JobInCondition<T>::JobInCondition(const JobField& field, const std::vector<T>& values)
    : field_(field.ToString()), values_(values), admin_(field.IsAdmin()) {}
template <JobListValue T>
JobInCondition<T>::JobInCondition(const JobField& field, std::vector<T>&& values)
    : field_(field.ToString()), values_(std::move(values)), admin_(field.IsAdmin()) {}
template <JobListValue T>
JobInCondition<T>::JobInCondition(const JobInCondition&) = default;
template <JobListValue T>
JobInCondition<T>& JobInCondition<T>::operator=(const JobInCondition&) = default;
template <JobListValue T>
JobInCondition<T>::~JobInCondition() = default;
template <JobListValue T>
bool JobInCondition<T>::IsAdmin() const {
  return admin_;
}

template <JobListValue T>
JSON::JOStream JobInCondition<T>::ToJSON() const {
  using Wire = decltype(WireValue<ValueForm::List>(std::declval<T>()));
  std::vector<Wire> wire;
  wire.reserve(values_.size());
  for (const T& value : values_) wire.push_back(WireValue<ValueForm::List>(value));
  JSON::JOStream membership;
  membership.Add("$in", wire);
  JSON::JOStream out;
  out.Add(field_, membership);
  return out;
}

JobLogicalConditionImpl::JobLogicalConditionImpl(const JobCondition& left, const JobCondition& right)
    : left_(left), right_(right) {}
bool JobLogicalConditionImpl::IsAdmin() const { return left_.IsAdmin() || right_.IsAdmin(); }

JSON::JOStream JobLogicalConditionImpl::Write(const char* op) const {
  JSON::JOStream out;
  out.Add(op, std::vector<JSON::JOStream>{left_.ToJSON(), right_.ToJSON()});
  return out;
}

JobAndConditionImpl::JobAndConditionImpl(const JobCondition& left, const JobCondition& right)
    : JobLogicalConditionImpl(left, right) {}
JSON::JOStream JobAndConditionImpl::ToJSON() const { return Write("$and"); }

JobOrConditionImpl::JobOrConditionImpl(const JobCondition& left, const JobCondition& right)
    : JobLogicalConditionImpl(left, right) {}
JSON::JOStream JobOrConditionImpl::ToJSON() const { return Write("$or"); }

JobNotConditionImpl::JobNotConditionImpl(const JobCondition& condition) : condition_(condition) {}
bool JobNotConditionImpl::IsAdmin() const { return condition_.IsAdmin(); }
JSON::JOStream JobNotConditionImpl::ToJSON() const {
  JSON::JOStream out;
  out.Add("$not", condition_.ToJSON());
  return out;
}

// ---- Instances ----------------------------------------------------------------------------------------------------

#define ZEM_JOB_CONDITION_INSTANCE(T)       \
  template class JobComparisonCondition<T>; \
  template class JobEqualCondition<T>;
#define ZEM_JOB_ORDERING_INSTANCE(T)                                     \
  template class JobOrderingCondition<T, JobComparison::Greater>;        \
  template class JobOrderingCondition<T, JobComparison::GreaterOrEqual>; \
  template class JobOrderingCondition<T, JobComparison::Less>;           \
  template class JobOrderingCondition<T, JobComparison::LessOrEqual>;
#define ZEM_JOB_ALL_INSTANCES(T) \
  ZEM_JOB_CONDITION_INSTANCE(T) ZEM_JOB_ORDERING_INSTANCE(T) template class JobInCondition<T>;

ZEM_JOB_CONDITION_INSTANCE(bool)
ZEM_JOB_CONDITION_INSTANCE(std::nullptr_t)
ZEM_JOB_CONDITION_INSTANCE(const char*)
ZEM_JOB_ORDERING_INSTANCE(const char*)
ZEM_JOB_ALL_INSTANCES(int)
ZEM_JOB_ALL_INSTANCES(unsigned int)
ZEM_JOB_ALL_INSTANCES(int64_t)
ZEM_JOB_ALL_INSTANCES(uint64_t)
ZEM_JOB_ALL_INSTANCES(float)
ZEM_JOB_ALL_INSTANCES(double)
ZEM_JOB_ALL_INSTANCES(VELUnicodeString)
ZEM_JOB_ALL_INSTANCES(JobStatus)
ZEM_JOB_ALL_INSTANCES(JobPriority)

}  // namespace ZEM
