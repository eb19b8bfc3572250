// ZEM::DeclarativePoolDefinition: one pool as its nodes see it: its own callables, its imports resolved into the
// callables it serves, its pool library and hooks, its events.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "HX/JSON.h"
#include "ZEM/CallableId.h"
#include "ZEM/DeclarativePoolDescription.h"
#include "repository/CallableTables.h"
#include "repository/PoolImports.h"

namespace HX {
class ChannelId;
class ChannelInfos;
class Node;
}  // namespace HX

namespace ZEM {

class Arguments;
class DeclarativeCommandDefinition;
class DeclarativeEventDefinition;
class DeclarativeFunctionDefinition;
class DeclarativePoolLibrary;
class PoolSource;
class ErrorCollector;
class Node;
class Parameters;
class Types;

struct PoolEventEntry {
  const DeclarativeEventDefinition* definition = nullptr;  // the repository's
  std::string desc;
};
using PoolEvents = std::unordered_map<std::string, PoolEventEntry>;

/// Owned by the repository for its whole life. Loading (reading callables, resolving imports) runs under the
/// repository's load lock; node threads read the definition at any time, so what loading changes sits behind a
/// short lock of the definition's own, and the hooks walk a snapshot of the imported pools.
class ZEM_INTERNAL DeclarativePoolDefinition {
 public:
  struct Source {
    std::string name;
    std::string desc;
    uint32_t grammarVersion = 1;
    std::string filepath;
    std::string filename;
    PoolImports imports;
    std::unique_ptr<DeclarativePoolLibrary> library;
    PoolEvents events;
    bool recordable = false;
  };

  explicit DeclarativePoolDefinition(Source source);
  /// The default definition: no description, file, library or event; imports all of "ZEMIntrospection" and
  /// "ZEMExecutionGraph".
  DeclarativePoolDefinition(std::string name, uint32_t grammarVersion, bool recordable);
  /// Ends the pool library first (its pool data goes with it), then the own callables.
  ~DeclarativePoolDefinition();
  DeclarativePoolDefinition(const DeclarativePoolDefinition&) = delete;
  DeclarativePoolDefinition& operator=(const DeclarativePoolDefinition&) = delete;

  // What the node runtime reads.
  const std::string& GetName() const { return name_; }
  const std::string& GetDesc() const { return desc_; }
  uint32_t GetGrammarVersion() const { return grammarVersion_; }
  bool IsRecordable() const;
  /// True when it serves at least one callable, own or imported: its imports are resolved.
  bool HasCallables() const;
  CallableTables GetCallableTables() const;
  std::vector<DeclarativePoolDefinition*> GetImportedPools() const;
  /// The description of the pool and (unless `nested`) of its imported pools.
  DeclarativePoolDescription GetDescription(bool nested = false) const;
  const DeclarativeEventDefinition* FindEvent(const std::string& event) const;
  long CheckEmittedEvent(ErrorCollector& errors, const std::string& event, const Parameters& payload) const;
  /// The pool data of this pool (empty name or its own) or of an imported pool; null when none.
  void* GetPoolData(const std::string& pool) const;
  void DeclareUsage(HX::Node& node) const;

  // Hooks, on the node's compute thread: imported pools first for nodes, the own library first for peers.
  long OnNodeCreated(Node& node, Arguments& arguments) const;
  long OnNodeDeleted(Node& node, Arguments& arguments) const;
  long OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) const;
  long OnDisconnect(Node& node, const HX::ChannelId& peer) const;

  // Own callables and imports.
  DeclarativeFunctionDefinition* FindFunction(const CallableId& id, bool searchImports) const;
  DeclarativeCommandDefinition* FindCommand(const CallableId& id, bool searchImports) const;
  /// A snapshot of the own callables, as tables.
  CallableTables GetOwnCallables() const;
  std::vector<DeclarativeFunctionDefinition*> GetFunctions() const;
  std::vector<DeclarativeCommandDefinition*> GetCommands() const;
  PoolImports GetImports() const;
  std::vector<std::string> GetImportedPoolNames(bool withoutBuiltIns) const;
  const DeclarativePoolLibrary* GetLibrary() const { return library_.get(); }
  const std::string& GetFilepath() const { return filepath_; }
  const std::string& GetFilename() const { return filename_; }

  // Loading; the repository's load lock is held.
  long AddImports(const std::vector<std::string>& pools);
  /// Replaces the callables that the pool's nodes serve and the pools that it imports (see ResolvePoolImports).
  void SetResolution(CallableTables tables, std::vector<DeclarativePoolDefinition*> importedPools);
  DeclarativeFunctionDefinition* LoadFunctionFile(ErrorCollector& errors, PoolSource& repository,
                                                  const std::string& path, const JSON::JIStream& content,
                                                  const CallableId& id);
  DeclarativeCommandDefinition* LoadCommandFile(ErrorCollector& errors, PoolSource& repository, const std::string& path,
                                                const JSON::JIStream& content, const CallableId& id);

  // The file, bundle and Parameters forms.
  static std::string FindPoolFile(const PoolSource& repository, const std::string& name);
  static std::unique_ptr<DeclarativePoolDefinition> ReadFromFile(ErrorCollector& errors, PoolSource& repository,
                                                                 const std::string& name, bool recordable);
  static std::unique_ptr<DeclarativePoolDefinition> ReadFromBundle(ErrorCollector& errors, PoolSource& repository,
                                                                   const JSON::JIStream& entry, bool recordable);
  long LoadBundleCallables(ErrorCollector& errors, PoolSource& repository, const std::vector<JSON::JIStream>& functions,
                           const std::vector<JSON::JIStream>& commands);
  void MergeBundleImports(PoolSource& repository);
  long ToJSON(JSON::JOStream& out, uint32_t grammar) const;
  long ToParameters(ErrorCollector& errors, const Types& types, Parameters& out, bool withCallables) const;
  long ToParametersV2(Parameters& out) const;
  static std::unique_ptr<DeclarativePoolDefinition> FromParametersV1(ErrorCollector& errors, const Parameters& in);
  static std::unique_ptr<DeclarativePoolDefinition> FromParametersV2(ErrorCollector& errors, const Parameters& in);

 private:
  struct Resolution {
    CallableTables tables;
    std::vector<DeclarativePoolDefinition*> importedPools;
  };

  static std::unique_ptr<DeclarativePoolDefinition> BuildFromParameters(ErrorCollector& errors, const Parameters& in,
                                                                        PoolImports imports);
  std::shared_ptr<const Resolution> Snapshot() const;
  void WriteIdentity(Parameters& out) const;

  const std::string name_;
  const std::string desc_;
  const uint32_t grammarVersion_;
  const std::string filepath_;
  const std::string filename_;
  std::unique_ptr<DeclarativePoolLibrary> library_;
  const PoolEvents events_;

  mutable std::mutex mutex_;  // guards what follows; never held across plug-in code or another pool's lock
  PoolImports imports_;
  bool recordable_;
  std::shared_ptr<const Resolution> resolution_;
  std::map<CallableId, std::unique_ptr<DeclarativeFunctionDefinition>> functions_;
  std::map<CallableId, std::unique_ptr<DeclarativeCommandDefinition>> commands_;
};

}  // namespace ZEM
