/*
 * Forwards the public root and pool objects to their implementations, turning names into UTF-8 on
 * the way. The root's constructors differ only in the defaults they fill in, and node creation on
 * the root goes through the named pool, which is read on first use.
 */
#include "ZEM/Commands.h"

#include "ZEM/Parameters.h"
#include "ZEM/Pool.h"
#include "runtime/root/CommandsImpl.h"
#include "runtime/root/PoolImpl.h"

namespace ZEM {

Commands::Commands() : Commands(VELUnicodeString()) {}

// `impl_` is set only once the `CommandsImpl` constructor has returned, so that constructor may
// store the reference to this object but must not call back through it.
Commands::Commands(const VELUnicodeString& roots)
    : impl_(std::make_unique<CommandsImpl>(*this, HX::Context(), 0, nullptr, roots)) {}

Commands::Commands(const HX::Context& context, const VELUnicodeString& roots)
    : impl_(std::make_unique<CommandsImpl>(*this, context, 0, nullptr, roots)) {}

Commands::Commands(const HX::Context& context, int argc, char** argv, const VELUnicodeString& roots)
    : impl_(std::make_unique<CommandsImpl>(*this, context, argc, argv, roots)) {}

Commands::~Commands() = default;

Pool& Commands::GetPool(const VELUnicodeString& name) { return impl_->GetPool(name.ToUTF8()); }

// Null comes back when the pool could not be read or its description fails its check; `GetPool`
// itself still returns a pool then.
Node* Commands::CreateNode(const VELUnicodeString& pool) { return GetPool(pool).CreateNode(); }

Node* Commands::CreateNode(const VELUnicodeString& pool, const HX::NodeSettings& settings) {
  return GetPool(pool).CreateNode(settings);
}

Pool* Commands::CreateRecordablePool(const VELUnicodeString& name) {
  return impl_->CreateRecordablePool(name.ToUTF8());
}

// The new set is bound to this root's type registry.
Parameters Commands::CreateParameters() const { return Parameters(impl_->GetTypes()); }

Response& Commands::GetDefaultResponse() { return impl_->GetDefaultResponse(); }

Types& Commands::GetTypes() const { return impl_->GetTypes(); }

long Commands::WaitAll() { return impl_->WaitAll(); }

Pool::Pool(std::unique_ptr<PoolImpl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;

// The first argument tells an ordinary node (false) from a callback node (true); null settings
// mean that the caller gave none.
Node* Pool::CreateNode(void* data) { return impl_->CreateNode(false, nullptr, data); }
Node* Pool::CreateNode(const HX::NodeSettings& settings, void* data) {
  return impl_->CreateNode(false, &settings, data);
}
Node* Pool::CreateCallbackNode(void* data) { return impl_->CreateNode(true, nullptr, data); }
Node* Pool::CreateCallbackNode(const HX::NodeSettings& settings, void* data) {
  return impl_->CreateNode(true, &settings, data);
}
long Pool::ImportDeclarativePool(const VELUnicodeString& name) { return impl_->ImportDeclarativePool(name.ToUTF8()); }

}  // namespace ZEM
