/*
 * Owns what all pools of one root share: the type registry, the repository of definitions, the
 * launcher and the optional profiler. A pool is read from the repository on first request and then
 * kept by name until the root goes. Errors are collected in the registry and wait there until a
 * flush publishes them on a node or on the context. Teardown runs in a fixed order, because pools
 * use definitions that the repository owns.
 */
#include "runtime/root/CommandsImpl.h"

#include "HX/Sync.h"
#include "HX/System.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Pool.h"
#include "ZEM/Types.h"
#include "definitions/TypesImpl.h"
#include "record/RecordHooks.h"
#include "repository/DeclarativeRepository.h"
#include "runtime/root/PoolImpl.h"

namespace ZEM {

CommandsImpl::CommandsImpl(Commands& owner, const HX::Context& context, int argc, char** argv,
                           const VELUnicodeString& roots)
    : context_(context),
      owner_(owner),
      types_(std::make_unique<Types>(context_, roots)),
      repository_(std::make_unique<DeclarativeRepository>(*types_, owner, context_, argc, argv)),
      launcher_(std::make_unique<HX::NodesLauncher>(context_)),
      arguments_(argc, argv, context_, owner) {
  const std::string profile = HX::getEnv("ZEM_PROFILING");
  // Without the variable, or with an empty one, there is no profiler and `GetProfiler` returns
  // null.
  if (!profile.empty()) profiler_ = std::make_unique<CallProfiler>(context_, profile);
}

CommandsImpl::~CommandsImpl() {
  // Flushed while the registry still exists; null sends the errors to the context, since no node
  // is at hand.
  PublishPendingErrors(nullptr);
  launcher_.reset();  // Stops and joins every node before the pools and their nodes go.
  {
    HX::ScopedLock lock(mutex_);
    // Pools hold plain pointers to definitions owned by the repository, so they must go before it.
    pools_.clear();
  }
  profiler_.reset();
  repository_.reset();
  types_.reset();
}

// Call with `mutex_` held.
Pool& CommandsImpl::AddPool(const std::string& name, bool recordable) {
  ErrorCollector errors;
  DeclarativePoolDefinition* definition = repository_->GetPool(errors, name,
                                                               {.withCallables = true,
                                                                .resolveNestedImports = true,
                                                                .linkTranslatableTypes = true,
                                                                .recordableByDefault = recordable});
  // A failed read still yields a pool, with a null definition. It is kept under its name, so later
  // requests find it without reading again, and its `CreateNode` returns null.
  if (errors.HasErrors()) PublishError(errors.Join());
  auto pool = std::make_unique<Pool>(std::make_unique<PoolImpl>(owner_, definition, name));
  Pool& result = *pool;
  pools_.emplace(name, std::move(pool));
  return result;
}

Pool& CommandsImpl::GetPool(const std::string& name) {
  // Recursive: a pool library's pool data may ask for another pool while this one is read.
  HX::ScopedLock lock(mutex_);
  if (auto it = pools_.find(name); it != pools_.end()) return *it->second;
  return AddPool(name, false);
}

Pool* CommandsImpl::CreateRecordablePool(const std::string& name) {
  HX::ScopedLock lock(mutex_);
  // Recordability is chosen when the pool is read, so a name that `GetPool` has already loaded
  // cannot become recordable and gives null.
  if (pools_.count(name)) return nullptr;
  return &AddPool(name, true);
}

long CommandsImpl::Launch(std::unique_ptr<HX::Node> adapter) { return launcher_->Launch(std::move(adapter)); }

long CommandsImpl::UnblockNode(HX::Node& node) { return launcher_->Unblock(node); }

long CommandsImpl::WaitAll() { return launcher_->WaitAll(); }

void CommandsImpl::PublishPendingErrors(HX::Node* node) { types_->GetImpl().FlushErrors(node); }

long CommandsImpl::PublishError(const std::string& text) { return types_->GetImpl().PublishError(text); }

}  // namespace ZEM
