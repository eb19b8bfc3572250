// ZEM::DeclarativeFunctionDefinition: a function's signatures, implementation kind and settings, events, REST path.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "HX/JSON.h"
#include "ZEM/CallableId.h"
#include "definitions/CommandSignatureDefinition.h"

namespace ZEM {

class CustomImplementation;
class DeclarativeEventDefinition;
class DefinitionSource;
class ErrorCollector;
class Parameters;
class Types;

/// Only read once built, so every node's thread may check against it at once.
class ZEM_INTERNAL DeclarativeFunctionDefinition {
 public:
  using Signature = std::unique_ptr<CommandSignatureDefinition>;
  struct EmittedEvent {
    const DeclarativeEventDefinition* event = nullptr;
    std::string desc;
  };
  struct Fields {
    std::string pool;
    std::string name;
    uint32_t version = 0;
    std::string filepath;
    std::string filename;
    Signature in;
    Signature out;
    Signature progress;
    Signature throwError;
    CustomImplementation* customImplementation = nullptr;  // the repository's
    std::unique_ptr<Parameters> settings;                  // never null in a built definition
    std::string desc;
    std::vector<std::pair<std::string, EmittedEvent>> emittedEvents;  // in declaration order
    std::string restPath;
    std::string restMethod;
  };

  explicit DeclarativeFunctionDefinition(Fields fields);
  ~DeclarativeFunctionDefinition();
  DeclarativeFunctionDefinition(const DeclarativeFunctionDefinition&) = delete;
  DeclarativeFunctionDefinition& operator=(const DeclarativeFunctionDefinition&) = delete;

  const std::string& GetPoolName() const { return f_.pool; }
  const std::string& GetName() const { return f_.name; }
  uint32_t GetVersion() const { return f_.version; }
  CallableId GetCallableId() const { return CallableId(f_.name, static_cast<int32_t>(f_.version)); }
  const std::string& GetDesc() const { return f_.desc; }
  const std::string& GetFilepath() const { return f_.filepath; }
  const std::string& GetFilename() const { return f_.filename; }
  const CommandSignatureDefinition& GetIn() const { return *f_.in; }
  const CommandSignatureDefinition& GetOut() const { return *f_.out; }
  const CommandSignatureDefinition* GetProgress() const { return f_.progress.get(); }
  const CommandSignatureDefinition* GetThrowError() const { return f_.throwError.get(); }
  CustomImplementation& GetCustomImplementation() const { return *f_.customImplementation; }
  const Parameters& GetSettings() const { return *f_.settings; }
  const std::vector<std::pair<std::string, EmittedEvent>>& GetEmittedEvents() const { return f_.emittedEvents; }
  const EmittedEvent* FindEmittedEvent(const std::string& name) const;
  const std::string& GetRestPath() const { return f_.restPath; }
  const std::string& GetRestMethod() const { return f_.restMethod; }

  // Checks of a call; texts under the headings the channel reports.
  long CheckInputs(ErrorCollector& errors, Parameters& inputs) const;
  std::unique_ptr<Parameters> InputsFromJSON(ErrorCollector& errors, const Types& types,
                                             const JSON::JIStream& json) const;
  long CheckAnswerSuccess(ErrorCollector& errors, Parameters& answer) const;
  /// The same check of an answer that goes to another node as it is (see `CommandSignatureDefinition::
  /// CheckUnchanged`); nothing when only a check of a copy can tell.
  std::optional<long> CheckAnswerSuccessUnchanged(ErrorCollector& errors, const Parameters& answer) const;
  long CheckAnswerError(ErrorCollector& errors, Parameters& answer) const;
  long CheckAnswerProgress(ErrorCollector& errors, Parameters& answer) const;
  /// `event` is the emitted name up to its first "/".
  long CheckEmit(ErrorCollector& errors, const std::string& event, const Parameters& data) const;
  std::unique_ptr<Parameters> AnswerSuccessFromJSON(ErrorCollector& errors, const Types& types,
                                                    const JSON::JIStream& json) const;
  std::unique_ptr<Parameters> AnswerErrorFromJSON(ErrorCollector& errors, const Types& types,
                                                  const JSON::JIStream& json) const;
  std::unique_ptr<Parameters> AnswerProgressFromJSON(ErrorCollector& errors, const Types& types,
                                                     const JSON::JIStream& json) const;
  std::unique_ptr<Parameters> EmitParametersFromJSON(ErrorCollector& errors, const Types& types,
                                                     const std::string& event, const JSON::JIStream& json) const;

  // Written forms.
  long ToJSON(uint32_t grammarVersion, ErrorCollector& errors, JSON::JOStream& out) const;
  long ToJSONV3(ErrorCollector& errors, JSON::JOStream& out) const { return ToJSON(3, errors, out); }
  /// "filename" and "content"; nothing is written when the definition cannot be written.
  long ToFileRecord(ErrorCollector& errors, Parameters& out) const;
  long ToParameters(ErrorCollector& errors, const Types& types, Parameters& out) const;
  long ToParametersV3(ErrorCollector& errors, const Types& types, Parameters& out) const;

  // Readers.
  static std::unique_ptr<DeclarativeFunctionDefinition> ReadFromFile(ErrorCollector& errors, DefinitionSource& source,
                                                                     const std::string& pool, const std::string& name,
                                                                     uint32_t version, const std::string& filepath,
                                                                     const std::string& filename,
                                                                     const JSON::JIStream& json);
  static std::unique_ptr<DeclarativeFunctionDefinition> ReadFromBundle(ErrorCollector& errors, DefinitionSource& source,
                                                                       const std::string& pool, const std::string& name,
                                                                       uint32_t version, const JSON::JIStream& entry);
  static std::unique_ptr<DeclarativeFunctionDefinition> FromParameters(ErrorCollector& errors, DefinitionSource& source,
                                                                       const Parameters& uploaded,
                                                                       const std::string& pool);

 private:
  std::string Heading(const char* tail) const;

  Fields f_;
};

}  // namespace ZEM
