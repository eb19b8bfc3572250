#include "ZEM/ParametersIterator.h"

#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {

/// The current entry, which stays where it is while it exists, and its position in the set's index, which is found
/// again from the entry's name when the set's entries changed since it was taken.
class ParametersIteratorImpl {
 public:
  ParametersIteratorImpl(const ParametersImpl& owner, bool begin) : owner(&owner) {
    const ParametersImpl::PropertyMap& properties = owner.Properties();
    if (begin && !properties.empty()) MoveTo(properties.begin());
  }
  ParametersIteratorImpl(const ParametersIteratorImpl& other)
      : owner(other.owner),
        entry(other.entry),
        position(other.position),
        changes(other.changes),
        nested(other.nested ? std::make_unique<Parameters>(*other.nested) : nullptr) {}

  const HX::Binary& Value() const { return entry->second; }
  void Next() {
    if (entry == nullptr) return;  // past the end
    const ParametersImpl::PropertyMap& properties = owner->Properties();
    if (changes != properties.Changes()) position = properties.lower_bound(entry->first);
    ParametersImpl::PropertyMap::const_iterator next = std::next(position);
    if (next != properties.end()) {
      MoveTo(next);
    } else {
      entry = nullptr;
    }
  }

  const ParametersImpl* owner;
  const PropertyEntry* entry = nullptr;                  // null past the end
  ParametersImpl::PropertyMap::const_iterator position;  // valid while the set's `Changes` equal `changes`
  uint64_t changes = 0;
  std::unique_ptr<Parameters> nested;  // the current property's set, between IsObject and the next move

 private:
  void MoveTo(ParametersImpl::PropertyMap::const_iterator to) {
    position = to;
    changes = owner->Properties().Changes();
    entry = &*to;
  }
};

ParametersIterator::ParametersIterator() = default;
ParametersIterator::ParametersIterator(const ParametersImpl& owner, bool begin)
    : impl_(std::make_unique<ParametersIteratorImpl>(owner, begin)) {}
ParametersIterator::ParametersIterator(const ParametersIterator& other)
    : impl_(other.impl_ ? std::make_unique<ParametersIteratorImpl>(*other.impl_) : nullptr) {}
ParametersIterator::ParametersIterator(ParametersIterator&& other) noexcept = default;
ParametersIterator::~ParametersIterator() = default;
ParametersIterator& ParametersIterator::operator=(const ParametersIterator& other) {
  if (this != &other) impl_ = other.impl_ ? std::make_unique<ParametersIteratorImpl>(*other.impl_) : nullptr;
  return *this;
}
ParametersIterator& ParametersIterator::operator=(ParametersIterator&& other) noexcept {
  if (this != &other) impl_ = std::move(other.impl_);
  return *this;
}

bool ParametersIterator::operator==(const ParametersIterator& other) const {
  if (impl_ == other.impl_) return true;
  if (!impl_ || !other.impl_) return false;
  return impl_->owner == other.impl_->owner && impl_->entry == other.impl_->entry;
}

ParametersIterator& ParametersIterator::operator++() {
  if (impl_) {
    impl_->nested.reset();
    impl_->Next();
  }
  return *this;
}

ParametersIterator ParametersIterator::operator++(int) {
  ParametersIterator before(*this);
  ++*this;
  return before;
}

VELUnicodeString ParametersIterator::GetName() const { return VELUnicodeString(impl_->entry->first); }
const std::string& ParametersIterator::GetNameAsString() const { return impl_->entry->first; }
uint64_t ParametersIterator::GetSize() const { return ValueType::GetSize(impl_->Value()); }
std::string ParametersIterator::GetTypeAsString() const {
  return impl_ ? ValueType::GetTypeName(impl_->Value()) : std::string();
}
VELUnicodeString ParametersIterator::GetType() const { return VELUnicodeString(GetTypeAsString()); }

long ParametersIterator::GetValueAsString(VELUnicodeString& text, const VELUnicodeString& quote) const {
  if (!impl_) return E_FAIL;
  text = ValueType::ToText(impl_->Value(), quote, impl_->owner->GetRegistry());
  return S_OK;
}
long ParametersIterator::GetValueAsString(VELUnicodeString& text) const {
  return GetValueAsString(text, VELUnicodeString("\""));
}

bool ParametersIterator::IsObject() const {
  if (!impl_ || !ValueType::IsObject(impl_->Value())) return false;
  impl_->nested.reset(impl_->owner->NewEmptyParameters());
  if (FAILED(ParametersImpl::Of(*impl_->nested).FromBinary(impl_->Value()))) {
    impl_->nested.reset();  // so a JSON text answers false
    return false;
  }
  return true;
}

bool ParametersIterator::IsObjectArray() const { return impl_ && ValueType::IsObjectArray(impl_->Value()); }

ParametersIterator ParametersIterator::ObjectBegin() const {
  return impl_ && impl_->nested ? impl_->nested->Begin() : ParametersIterator();
}
ParametersIterator ParametersIterator::ObjectEnd() const {
  return impl_ && impl_->nested ? impl_->nested->End() : ParametersIterator();
}

bool ParametersIterator::CheckType(const std::string& type, bool isArray) const {
  return impl_ && ValueType::CheckType(impl_->Value(), type, isArray);
}

}  // namespace ZEM
