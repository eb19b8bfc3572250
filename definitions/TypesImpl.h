// The body of ZEM::Types: roots, native and declared types, parameters files, the error publisher.
#pragma once

#include "ZEM/Export.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "HX/Context.h"
#include "HX/JSON.h"
#include "definitions/DefinitionLookup.h"
#include "definitions/ErrorPublisher.h"

class VELUnicodeString;
namespace HX {
class Node;
}

namespace ZEM {

class DeclarativeTypeDefinition;
class ErrorCollector;
class Parameters;
class ParametersFileDefinition;
class Types;

/// Folders below an installation root.
inline constexpr const char* kDeployedCommandsFolder = "/resources/ZEMDeployedCommands/";
inline constexpr const char* kDeployedTypesFolder = "/resources/ZEMDeployedTypes/";
inline constexpr const char* kEventsFolder = "/resources/ZEMEvents/";
inline constexpr const char* kBundlesFolder = "/resources/ZEMBundles/";
inline constexpr const char* kCustomImplementationsFolder = "/resources/ZEMCustomImplementations/";

/// Splits a path at its first "/resources/ZEMDeployedCommands/": `root` up to and including it, `relative` after.
/// False, outputs unchanged, when the marker is absent.
ZEM_INTERNAL bool SplitDeployedCommandsPath(const std::string& path, std::string& root, std::string& relative);

/// Lock order: native lock, then declarative lock, then the leaves (native tables, a type library's mutex, the
/// publisher). No operation takes the native lock while it holds the declarative lock.
class ZEM_INTERNAL TypesImpl : public DefinitionLookup {
 public:
  TypesImpl(const HX::Context& context, Types* owner, const std::string& installPath);
  ~TypesImpl() override;
  TypesImpl(const TypesImpl&) = delete;
  TypesImpl& operator=(const TypesImpl&) = delete;

  const HX::Context& GetContext() const { return context_; }
  Types* GetTypes() const override { return owner_; }
  /// The whole roots text, backslashes turned into "/".
  const std::string& GetInstallPath() const { return installPath_; }
  /// The roots, in list order.
  std::vector<std::string> GetRoots() const;
  /// The first root whose `folder` holds the file `name`, as root + folder; empty when none does, or when `name`
  /// could leave the folder (it holds "/", "\" or NUL).
  std::string FindFolderHolding(const std::string& folder, const std::string& name) const;

  // What a parameter set asks of its registry.
  long CheckParametersConsistency(ErrorCollector& errors, const Parameters& set,
                                  const std::string& typeName) const override;
  void LoadDeclaredType(const std::string& typeName) const override;
  std::shared_ptr<const DeclaredDefinition> FindDeclaredTypeDefinition(const std::string& typeName) const override;
  long PublishError(const std::string& text) const override;
  void LogError(const std::string& text) const override;
  void* GetSerializeFunction(const VELUnicodeString& name, const std::type_index& type) const override;
  void* GetUnserializeFunction(const Parameters& value, const VELUnicodeString& name,
                               const std::type_index& type) const override;

  // Native types.
  long DeclareType(const VELUnicodeString& name, const std::type_index& type, void* serialize, void* unserialize);
  /// True for a declared native type; takes only the tables' leaf lock.
  bool IsNativeType(const std::string& name) const;

  // Errors outside calls.
  /// Logs the pending texts on `node`, or on the context when it is null.
  void FlushErrors(HX::Node* node);
  ErrorPublisher& GetPublisher() { return publisher_; }

  // Declared types.
  static bool IsBasicTypeName(const std::string& name, bool scalarsOnly);
  static bool IsParametersTypeName(const std::string& name, bool scalarsOnly);
  bool EnsureTypeLoaded(ErrorCollector& errors, const std::string& name, bool exact) override;
  DeclarativeTypeDefinition* FindDeclarativeType(const std::string& name, bool exact) const;
  DeclarativeTypeDefinition* GetDeclarativeType(ErrorCollector& errors, const std::string& name, bool exact) override;
  std::shared_ptr<ParametersDefinition> GetDeclarativeTypeDefinition(ErrorCollector& errors, const std::string& name,
                                                                     bool exact) override;
  ParametersDefinition* FindDeclarativeTypeDefinition(const std::string& name, bool exact) const override;
  bool LoadTypeFromBundle(ErrorCollector& errors, const std::string& name);
  bool LoadTypeFromFile(ErrorCollector& errors, const std::string& name);
  void RegisterBundleTypes(ErrorCollector& errors, const std::vector<JSON::JIStream>& entries);
  /// Adds or replaces an uploaded type. A replaced type stays alive with the registry (other threads and parameter
  /// sets may still point at it), unlinked from its translation partner.
  void AddDeclarativeType(std::unique_ptr<DeclarativeTypeDefinition> definition);
  std::set<DeclarativeTypeDefinition*> GetDeclarativeTypes(const std::vector<std::string>* categories) const;
  std::set<DeclarativeTypeDefinition*> ListDeployedTypes(ErrorCollector& errors,
                                                         const std::vector<std::string>& categories);

  // Parameters files.
  ParametersFileDefinition* GetParametersFile(ErrorCollector& errors, const std::string& relativePath);
  std::shared_ptr<ParametersDefinition> GetParametersFileDefinition(ErrorCollector& errors,
                                                                    const std::string& relativePath,
                                                                    std::string& name) override;
  ParametersFileDefinition* LoadParametersFile(ErrorCollector& errors, const std::string& fullPath);
  std::set<ParametersFileDefinition*> ListParametersFiles(ErrorCollector& errors,
                                                          const std::vector<VELUnicodeString>& pools);
  void RegisterBundleParametersFiles(ErrorCollector& errors, const std::vector<JSON::JIStream>& entries);

  // Whole parameter sets.
  long LinkTranslatableTypes(ErrorCollector& errors);
  /// Links one type to its translation target, under the declarative lock.
  long LinkTranslatableType(ErrorCollector& errors, DeclarativeTypeDefinition& type);
  long TranslateParameters(Parameters& value);
  long UntranslateParameters(Parameters& value);
  bool IsAnyTranslatable() const { return anyTranslatable_.load(std::memory_order_acquire); }

  /// The declarative lock, for the few callers outside that must change a shared definition.
  std::recursive_mutex& GetDeclarativeLock() const { return declarativeLock_; }

 private:
  struct NativeEntry {
    std::type_index type;
    void* function;
  };
  enum class Direction { Translate, Untranslate };

  void DeclareLazily(const std::string& name);
  /// The entry of `key`, declaring the type's library types first when it is missing. Call under the native lock.
  const NativeEntry* FindNative(const std::map<std::string, NativeEntry>& table, const std::string& key) const;
  bool FinishLoad(const std::string& name, std::unique_ptr<DeclarativeTypeDefinition> definition, size_t mark);
  void PurgeSince(size_t mark);
  long TranslateWalk(Parameters& value, Direction direction, int depth);
  void RetireLocked(std::unique_ptr<DeclarativeTypeDefinition> definition);

  HX::Context context_;
  mutable ErrorPublisher publisher_;
  Types* owner_;
  std::string installPath_;

  mutable std::recursive_mutex nativeLock_;  // held across DeclareType and the lookups, including the lazy declaration
  mutable std::shared_mutex tablesLock_;     // leaf: guards serialize_ and unserialize_
  std::map<std::string, NativeEntry> serialize_;
  std::map<std::string, NativeEntry> unserialize_;

  mutable std::recursive_mutex declarativeLock_;  // guards everything below
  std::map<std::string, std::unique_ptr<ParametersFileDefinition>> parametersFiles_;
  std::set<std::string> parametersFilesInProgress_;
  std::deque<std::string> loadingStack_;
  std::set<std::string> failedTypes_;
  std::map<std::string, std::unique_ptr<DeclarativeTypeDefinition>> declarativeTypes_;
  std::vector<std::unique_ptr<DeclarativeTypeDefinition>> retiredTypes_;
  const std::vector<JSON::JIStream>* bundleTypeEntries_ = nullptr;
  std::atomic<bool> anyTranslatable_{false};
};

}  // namespace ZEM
