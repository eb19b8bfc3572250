#include "repository/FunctionFactoryHolder.h"

#include "HX/Result.h"
#include "VEL/UnicodeString.h"
#include "ZEM/CallId.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/FunctionInterface.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DefinitionSource.h"

namespace ZEM {

FunctionFactoryHolder::FunctionFactoryHolder(const DeclarativeFunctionDefinition& definition)
    : definition_(std::shared_ptr<const DeclarativeFunctionDefinition>(), &definition) {}

FunctionFactoryHolder::FunctionFactoryHolder(std::shared_ptr<const DeclarativeFunctionDefinition> definition)
    : definition_(std::move(definition)) {}

FunctionFactoryHolder::~FunctionFactoryHolder() {
  if (FunctionFactory* factory = factory_.load(std::memory_order_acquire))
    definition_->GetCustomImplementation().DeleteFunctionFactory(factory);
}

FunctionInterface* FunctionFactoryHolder::CreateFunctionInstance(ErrorCollector& errors, Node& node, const CallId& call,
                                                                 bool debug) {
  FunctionFactory* factory = factory_.load(std::memory_order_acquire);
  if (!factory) {
    // Held across the custom implementation's load and entry point, so concurrent first calls make one factory;
    // a factory that could not be made is tried again by the next call.
    std::lock_guard lock(mutex_);
    factory = factory_.load(std::memory_order_relaxed);
    if (!factory) {
      factory = definition_->GetCustomImplementation().CreateFunctionFactory(
          errors, definition_->GetSettings(), VELUnicodeString(definition_->GetPoolName()),
          VELUnicodeString(definition_->GetName()), definition_->GetVersion());
      factory_.store(factory, std::memory_order_release);
    }
  }
  if (!factory) {
    errors.AddError("Unable to create factory for function <" + call.ToString() + "> from pool " +
                    definition_->GetPoolName());
    return nullptr;
  }
  FunctionInterface* instance = factory->CreateFunctionInstance(node, debug, errors);
  if (!instance) {
    errors.AddError("Unable to instantiate function <" + call.ToString() + "> from pool " + definition_->GetPoolName());
    return nullptr;
  }
  inUse_.fetch_add(1);
  return instance;
}

long FunctionFactoryHolder::DeleteFunctionInstance(FunctionInterface* instance, bool debug) {
  FunctionFactory* factory = factory_.load(std::memory_order_acquire);
  if (!factory || FAILED(factory->DeleteFunctionInstance(instance, debug))) return E_FAIL;
  inUse_.fetch_sub(1);
  return S_OK;
}

}  // namespace ZEM
