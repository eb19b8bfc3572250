#include "ZEM/Types.h"

#include "VEL/UnicodeString.h"
#include "ZEM/Parameters.h"
#include "definitions/TypesImpl.h"

namespace ZEM {

namespace {

long SerializeParametersType(Parameters& target, const Parameters& value) {
  return target.FromBinary(value.ToBinary(false));
}

Parameters* UnserializeParametersType(const Parameters& source) { return new Parameters(source); }

void DeclareBuiltInTypes(Types& types) {
  types.DeclareType<Parameters>("Parameters", &SerializeParametersType, &UnserializeParametersType);
}

}  // namespace

static_assert(sizeof(Types) == sizeof(void*), "the layout of Types is exported: one pointer");

Types::Types(const HX::Context& context) : impl_(std::make_unique<TypesImpl>(context, this, std::string())) {
  DeclareBuiltInTypes(*this);
}

Types::Types(const HX::Context& context, const Types& other)
    : impl_(std::make_unique<TypesImpl>(context, this, other.impl_->GetInstallPath())) {
  DeclareBuiltInTypes(*this);
}

Types::Types(const HX::Context& context, const VELUnicodeString& installPath)
    : impl_(std::make_unique<TypesImpl>(context, this, installPath.ToUTF8())) {
  DeclareBuiltInTypes(*this);
}

Types::~Types() = default;

long Types::DeclareTypePrivate(const VELUnicodeString& name, const std::type_index& type, void* serialize,
                               void* unserialize) {
  return impl_->DeclareType(name, type, serialize, unserialize);
}

void* Types::GetSerializeFunction(const VELUnicodeString& name, const std::type_index& type) const {
  return impl_->GetSerializeFunction(name, type);
}

void* Types::GetUnserializeFunction(const Parameters& value, const VELUnicodeString& name,
                                    const std::type_index& type) const {
  return impl_->GetUnserializeFunction(value, name, type);
}

void Types::PublishError(const VELUnicodeString& message) const { impl_->PublishError(message.ToUTF8()); }

}  // namespace ZEM
