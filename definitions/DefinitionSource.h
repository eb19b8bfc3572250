// What the definition readers need of the repository, which implements these interfaces.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
#include <string>

#include "HX/JSON.h"

class VELUnicodeString;

namespace ZEM {

class CommandFactory;
class DeclarativeEventDefinition;
class ErrorCollector;
class FunctionFactory;
class Parameters;
class Types;

/// A named, versioned implementation kind of functions ("library_v1"): its settings grammar and its factories.
class ZEM_INTERNAL CustomImplementation {
 public:
  virtual ~CustomImplementation() = default;
  /// Name + "_v" + version.
  virtual const std::string& GetKey() const = 0;
  /// The settings object read strictly against the kind's settings definition; null with texts.
  virtual std::unique_ptr<Parameters> ParseSettings(ErrorCollector& errors, const Types& types,
                                                    const JSON::JIStream& settings) = 0;
  /// A factory for one function, loading the kind's library once; null with texts.
  virtual FunctionFactory* CreateFunctionFactory(ErrorCollector& errors, const Parameters& settings,
                                                 const VELUnicodeString& pool, const VELUnicodeString& function,
                                                 uint32_t version) = 0;
  virtual void DeleteFunctionFactory(FunctionFactory* factory) = 0;
  /// Writes "name", "version" (uint32) and "settings" (nested, unchecked).
  virtual long WriteReference(const Parameters& settings, Parameters& out) = 0;
  /// The kind's own signature of error answers: S_FALSE when it declares none.
  virtual long CheckErrorAnswer(ErrorCollector& errors, Parameters& error) = 0;
  virtual std::unique_ptr<Parameters> ErrorAnswerFromJSON(const JSON::JIStream& json, ErrorCollector& errors,
                                                          const Types& types) = 0;
  /// The kind's own signature of progress answers: S_FALSE when it declares none.
  virtual long CheckProgressAnswer(ErrorCollector& errors, Parameters& progress) = 0;
  virtual std::unique_ptr<Parameters> ProgressAnswerFromJSON(const JSON::JIStream& json, ErrorCollector& errors,
                                                             const Types& types) = 0;
};

/// The repository as the command, function and event readers see it.
class ZEM_INTERNAL DefinitionSource {
 public:
  virtual ~DefinitionSource() = default;
  virtual Types& GetTypes() = 0;
  /// The event of that name, loaded from the event files when needed; null with "Event <name> declarative file
  /// not found." when no root holds it. The repository owns it.
  virtual DeclarativeEventDefinition* GetEvent(ErrorCollector& errors, const std::string& name) = 0;
  virtual CustomImplementation* FindCustomImplementation(const std::string& key) = 0;
  /// A command's "implementation" object (library, debugLibrary, version, workflow) made into its factory; null
  /// with texts when the object is refused or names nothing that makes a factory.
  virtual std::unique_ptr<CommandFactory> ReadCommandImplementation(ErrorCollector& errors,
                                                                    const JSON::JIStream& implementation,
                                                                    const std::string& pool, const std::string& command,
                                                                    uint32_t version) = 0;
  /// The grammar-1 "library" shorthand.
  virtual std::unique_ptr<CommandFactory> CommandImplementationFromLibrary(ErrorCollector& errors,
                                                                           const std::string& library,
                                                                           const std::string& pool,
                                                                           const std::string& command,
                                                                           uint32_t version) = 0;
  /// A library command factory of implementation version 1 or 2; null for any other version.
  virtual std::unique_ptr<CommandFactory> MakeLibraryCommandFactory(const std::string& pool, const std::string& command,
                                                                    uint32_t version, uint32_t implementationVersion,
                                                                    const std::string& library,
                                                                    const std::string& debugLibrary) = 0;
  /// The older implementation object of a function: its kind's key ("library_v1", "java_v1") and the settings
  /// object it stands for. False, with the reader's texts, when no key results.
  virtual bool ReadFunctionImplementation(ErrorCollector& errors, const JSON::JIStream& implementation,
                                          std::string& key, JSON::JIStream& settings) = 0;
};

/// Makes a workflow command factory from a "workflow" object; the workflow engine installs it.
using WorkflowFactoryMaker = std::unique_ptr<CommandFactory> (*)(const JSON::JIStream& workflow,
                                                                 ErrorCollector& errors);
ZEM_INTERNAL void SetWorkflowCommandFactoryMaker(WorkflowFactoryMaker maker);
/// Null with a text when no workflow engine is installed or it refuses the definition.
ZEM_INTERNAL std::unique_ptr<CommandFactory> CreateWorkflowCommandFactory(const JSON::JIStream& workflow,
                                                                          ErrorCollector& errors);

}  // namespace ZEM
