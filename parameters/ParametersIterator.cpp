#include "ZEM/ParametersIterator.h"

#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {

/// The position and the current property's name: when the set's entries changed since the position was taken, the
/// name finds the property again wherever it went.
class ParametersIteratorImpl {
 public:
  ParametersIteratorImpl(const ParametersImpl& owner, bool begin) : owner(&owner) {
    const ParametersImpl::PropertyMap& properties = owner.Properties();
    if (begin && !properties.empty()) MoveTo(properties.begin());
  }
  ParametersIteratorImpl(const ParametersIteratorImpl& other)
      : owner(other.owner),
        position(other.position),
        changes(other.changes),
        name(other.name),
        atEnd(other.atEnd),
        nested(other.nested ? std::make_unique<Parameters>(*other.nested) : nullptr) {}

  /// The current entry, found again by its name when the set changed since it was last looked at.
  const ParametersImpl::PropertyMap::value_type& Entry() const {
    const ParametersImpl::PropertyMap& properties = owner->Properties();
    if (changes != properties.Changes()) {
      position = properties.lower_bound(name);
      changes = properties.Changes();
    }
    return *position;
  }
  const HX::Binary& Value() const { return Entry().second; }
  void Next() {
    Entry();
    ParametersImpl::PropertyMap::const_iterator next = std::next(position);
    if (next != owner->Properties().end()) {
      MoveTo(next);
    } else {
      atEnd = true;
      name.clear();
    }
  }

  const ParametersImpl* owner;
  mutable ParametersImpl::PropertyMap::const_iterator position;  // valid while the set's `Changes` equal `changes`
  mutable uint64_t changes = 0;
  std::string name;
  bool atEnd = true;
  std::unique_ptr<Parameters> nested;  // the current property's set, between IsObject and the next move

 private:
  void MoveTo(ParametersImpl::PropertyMap::const_iterator to) {
    position = to;
    changes = owner->Properties().Changes();
    name = to->first;
    atEnd = false;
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
  return impl_->owner == other.impl_->owner && impl_->atEnd == other.impl_->atEnd && impl_->name == other.impl_->name;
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

VELUnicodeString ParametersIterator::GetName() const { return VELUnicodeString(impl_->name); }
const std::string& ParametersIterator::GetNameAsString() const { return impl_->name; }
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
