// ZEM::CommandsImpl: the root object's state.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "HX/Context.h"
#include "HX/Node.h"
#include "HX/NodesLauncher.h"
#include "VEL/Mutex.h"
#include "ZEM/Commands.h"
#include "ZEM/Response.h"

namespace ZEM {

class CallProfiler;
class DeclarativeRepository;
class Pool;
class Types;

class CommandsImpl {
 public:
  CommandsImpl(Commands& owner, const HX::Context& context, int argc, char** argv, const VELUnicodeString& roots);
  ~CommandsImpl();

  Pool& GetPool(const std::string& name);
  Pool* CreateRecordablePool(const std::string& name);

  /// Launches an adapter; its raw pointer stays valid while the launcher lives. E_FAIL when refused (the adapter is
  /// then destroyed).
  long Launch(std::unique_ptr<HX::Node> adapter);
  long UnblockNode(HX::Node& node);
  long WaitAll();

  const HX::Context& GetContext() const { return context_; }
  Types& GetTypes() const { return *types_; }
  DeclarativeRepository& GetDeclarativeRepository() const { return *repository_; }
  Arguments& GetArguments() { return arguments_; }
  Response& GetDefaultResponse() { return defaultResponse_; }
  CallProfiler* GetProfiler() const { return profiler_.get(); }
  /// Publishes the type registry's pending errors on the node, or on the context for null.
  void PublishPendingErrors(HX::Node* node);
  /// Adds a text to the registry's pending errors; returns E_FAIL.
  long PublishError(const std::string& text);

 private:
  Pool& AddPool(const std::string& name, bool recordable);

  // Declared first so that it is destroyed last: the repository's pool-data deleters and the registry's error
  // publisher still use it.
  HX::Context context_;
  Commands& owner_;
  std::unique_ptr<Types> types_;
  std::unique_ptr<DeclarativeRepository> repository_;
  std::unique_ptr<HX::NodesLauncher> launcher_;
  Response defaultResponse_;
  std::unique_ptr<CallProfiler> profiler_;
  // Recursive; guards pools_. Held while a pool is made: its pool library may ask for another pool meanwhile.
  VELMutex mutex_;
  std::map<std::string, std::unique_ptr<Pool>> pools_;  // guarded by mutex_
  Arguments arguments_;
};

}  // namespace ZEM
