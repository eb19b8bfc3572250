// ZEM::DeclarativeRepository: the definitions deployed under the installation roots, read on first use and kept.
#pragma once

#include "ZEM/Export.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZEM/Arguments.h"
#include "repository/PoolSource.h"

namespace HX {
class Context;
}

namespace ZEM {

class CustomImplementationDefinition;
class DeclarativeCommandDefinition;
class DeclarativeEventDefinition;
class DeclarativeFunctionDefinition;
class DeclarativePoolDefinition;
class Commands;
class ErrorCollector;
class Parameters;
class Types;

/// What a pool lookup reads and does beyond finding the pool's definition; nothing by default.
struct PoolLookup {
  /// The pool's callables too, with its imports resolved.
  bool withCallables = false;
  /// With `withCallables`: the imports of the imported pools resolved as well.
  bool resolveNestedImports = false;
  /// The type registry's translatable types linked afterwards.
  bool linkTranslatableTypes = false;
  /// A bundle holding the pool read even without `withCallables`.
  bool searchBundles = false;
  /// A definition read now is recordable unless its file says otherwise.
  bool recordableByDefault = false;
};

/// Pools (with their callables), custom implementations and events, found under the roots of the registry's
/// installation path. Entries are only ever added: nothing is re-read until the repository is destroyed.
///
/// Threads: one lock serialises all loading (pools asked for by the root object, imports added at run time,
/// listings); a second, short lock guards the tables for the lookups that node threads make. Neither is held
/// across another pool's hooks.
class ZEM_INTERNAL DeclarativeRepository final : public PoolSource {
 public:
  /// The root object's repository; its pool libraries receive these arguments.
  DeclarativeRepository(Types& types, Commands& commands, const HX::Context& context, int argc, char** argv);
  /// A repository that only describes: pools read from files or bundles load no library.
  DeclarativeRepository(Types& types, bool descriptionOnly);
  /// Deletes the pools, then the custom implementations, then the events.
  ~DeclarativeRepository() override;
  DeclarativeRepository(const DeclarativeRepository&) = delete;
  DeclarativeRepository& operator=(const DeclarativeRepository&) = delete;

  /// The pool's definition, read on first use; never null (a pool deployed nowhere gets the default definition).
  DeclarativePoolDefinition* GetPool(ErrorCollector& errors, const std::string& name, const PoolLookup& lookup = {});
  DeclarativePoolDefinition* FindLoadedPool(const std::string& name) const override;
  /// Adds `pool` to the imports of a pool that already serves callables, and resolves them again.
  long ImportDeclarativePool(DeclarativePoolDefinition& definition, const std::string& pool, ErrorCollector& errors);
  const DeclarativeEventDefinition* FindLoadedEvent(const std::string& name) const;
  long LoadCustomImplementations(ErrorCollector& errors);

  // Listings.
  std::vector<DeclarativeCommandDefinition*> GetAllCommands(ErrorCollector& errors,
                                                            const std::vector<std::string>& poolFilter);
  std::vector<DeclarativeFunctionDefinition*> GetAllFunctions(ErrorCollector& errors,
                                                              const std::vector<std::string>& poolFilter);
  std::vector<DeclarativePoolDefinition*> LoadPools(ErrorCollector& errors, const std::vector<std::string>& poolFilter);
  void GetDeployedPoolNames(std::vector<std::string>& names,
                            const std::function<void(const std::string&)>& onName = {}) const;
  void GetCallableFiles(ErrorCollector& errors, const std::string& pool, std::vector<std::string>& commandFiles,
                        std::vector<std::string>& functionFiles) const;
  DeclarativeCommandDefinition* FindCommand(ErrorCollector& errors, const std::string& pool, const std::string& name,
                                            uint32_t version);
  DeclarativeFunctionDefinition* FindFunction(ErrorCollector& errors, const std::string& pool, const std::string& name,
                                              uint32_t version);
  std::vector<CustomImplementationDefinition*> GetAllCustomImplementations(ErrorCollector& errors);
  std::vector<std::unique_ptr<Parameters>> GetAllEvents(ErrorCollector& errors) const;
  void GetPoolDefinitionParameters(const std::vector<std::string>& poolNames,
                                   std::vector<std::unique_ptr<Parameters>>& results, uint32_t formatVersion,
                                   const std::function<void(const Parameters&)>& onResult = {});

  const std::string& GetInstallPath() const { return installPath_; }

  // What the pool definitions need.
  DeclarativePoolDefinition* LoadPool(ErrorCollector& errors, const std::string& name) override {
    return GetPool(errors, name);
  }
  const std::vector<std::string>& GetRoots() const override { return roots_; }
  Arguments& GetArguments() override { return arguments_; }
  bool IsDescriptionOnly() const override { return descriptionOnly_; }

  // What the definition readers need.
  Types& GetTypes() override { return *types_; }
  DeclarativeEventDefinition* GetEvent(ErrorCollector& errors, const std::string& name) override;
  CustomImplementation* FindCustomImplementation(const std::string& key) override;
  std::unique_ptr<CommandFactory> ReadCommandImplementation(ErrorCollector& errors,
                                                            const JSON::JIStream& implementation,
                                                            const std::string& pool, const std::string& command,
                                                            uint32_t version) override;
  std::unique_ptr<CommandFactory> CommandImplementationFromLibrary(ErrorCollector& errors, const std::string& library,
                                                                   const std::string& pool, const std::string& command,
                                                                   uint32_t version) override;
  std::unique_ptr<CommandFactory> MakeLibraryCommandFactory(const std::string& pool, const std::string& command,
                                                            uint32_t version, uint32_t implementationVersion,
                                                            const std::string& library,
                                                            const std::string& debugLibrary) override;
  bool ReadFunctionImplementation(ErrorCollector& errors, const JSON::JIStream& implementation, std::string& key,
                                  JSON::JIStream& settings) override;

 private:
  bool FindBundleFile(const std::string& pool, std::string& bundlePath) const;
  long ReadBundle(ErrorCollector& errors, const std::string& path, DeclarativePoolDefinition*& requested,
                  const std::string& pool, bool recordableByDefault);
  long ReadBundleCustomImplementations(ErrorCollector& errors, const std::vector<JSON::JIStream>& entries);
  /// Stores `definition` under `name` unless one is stored; returns the stored one.
  DeclarativePoolDefinition* StorePool(const std::string& name, std::unique_ptr<DeclarativePoolDefinition> definition);
  bool HasCustomImplementation(const std::string& key) const;
  void StoreCustomImplementation(const std::string& key, std::unique_ptr<CustomImplementationDefinition> definition);
  bool FolderExists(const std::string& pool) const;
  std::vector<DeclarativePoolDefinition*> LoadDeployedPools(ErrorCollector& errors,
                                                            const std::vector<std::string>& filter, bool nested,
                                                            bool linkTypes);

  Types* types_;
  std::string installPath_;
  std::vector<std::string> roots_;
  Arguments arguments_;
  bool descriptionOnly_;

  std::recursive_mutex loadMutex_;  // serialises loading; a pool library may ask for a pool while it is made
  mutable std::mutex tableMutex_;   // guards the tables below, held only for a lookup or an insertion
  std::map<std::string, std::unique_ptr<DeclarativePoolDefinition>> pools_;
  // A stored definition that a later read of the same pool replaced as the answer stays alive here: others
  // may point at it.
  std::vector<std::unique_ptr<DeclarativePoolDefinition>> displacedPools_;
  std::map<std::string, std::unique_ptr<CustomImplementationDefinition>> customImplementations_;
  bool swept_ = false;  // a folder sweep has stored a custom implementation
  // Pools answered from their bundle: asked for again, they are merged anew, never read again, so that a pool
  // without callables keeps one definition and one pool data.
  std::set<std::string> bundled_;
  std::unordered_map<std::string, std::unique_ptr<DeclarativeEventDefinition>> events_;
  std::set<std::string> missingEvents_;
};

}  // namespace ZEM
