// ZEM::DeclarativeCommandDefinition: a command's stage signatures, error signature and factory.
#pragma once

#include "ZEM/Export.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "HX/JSON.h"
#include "definitions/CommandSignatureDefinition.h"
#include "definitions/DeclarativeDefinition.h"

namespace ZEM {

class CommandFactory;
class DefinitionSource;

/// The heading of a stage's check texts: "Command name_vN has received an erroneous parameters on stage
/// OnCommand():" (inputs) or "... has answered an erroneous parameters to Channel::AnswerSuccess() on stage ..."
ZEM_INTERNAL std::string FormatCommandStageError(const std::string& name, uint32_t version, bool answered, int stage);

class ZEM_INTERNAL DeclarativeCommandDefinition : public DeclarativeDefinition {
 public:
  using Signature = std::unique_ptr<CommandSignatureDefinition>;
  /// Stage signatures by stage: [stage] = {in, answers}; any may be absent.
  struct Stages {
    std::array<Signature, 3> in;
    std::array<Signature, 3> answers;
  };

  DeclarativeCommandDefinition(std::string pool, std::string name, uint32_t version, std::string filepath,
                               std::string filename, Stages stages, Signature throwError,
                               std::unique_ptr<CommandFactory> factory, std::string desc);
  ~DeclarativeCommandDefinition() override;

  const std::string& GetDesc() const { return desc_; }
  const std::string& GetFilepath() const { return filepath_; }
  const std::string& GetFilename() const { return filename_; }
  const CommandSignatureDefinition* GetInSignature(int stage) const;
  const CommandSignatureDefinition* GetAnswersSignature(int stage) const;
  const CommandSignatureDefinition* GetThrowError() const { return throwError_.get(); }

  CommandFactory* GetImplementation() const override { return factory_.get(); }
  long CheckInputs(ErrorCollector& errors, int stage, Parameters& inputs) const override;
  long CheckAnswers(ErrorCollector& errors, int stage, Parameters& answers) const override;
  long CheckError(ErrorCollector& errors, Parameters& error) const override;
  /// The content of a grammar-2 command file.
  long ToJSON(JSON::JOStream& out) const override;
  long ToParameters(const Types& types, Parameters& out) const override;
  /// "filename" and "content" (pretty JSON); nothing is written when the definition cannot be written.
  long ToFileRecord(Parameters& out) const;

  static std::unique_ptr<DeclarativeCommandDefinition> FromParameters(ErrorCollector& errors, DefinitionSource& source,
                                                                      const Parameters& form, const std::string& pool);
  /// Reads a command file or bundle entry; `bundleEntry` makes "name", "version" and "filename" members ignored.
  static std::unique_ptr<DeclarativeCommandDefinition> ReadGrammar2(ErrorCollector& errors, DefinitionSource& source,
                                                                    const std::string& pool, const std::string& name,
                                                                    uint32_t version, const std::string& filepath,
                                                                    const std::string& filename,
                                                                    const JSON::JIStream& object, bool bundleEntry);
  static std::unique_ptr<DeclarativeCommandDefinition> ReadGrammar1(ErrorCollector& errors, DefinitionSource& source,
                                                                    const std::string& pool, const std::string& name,
                                                                    uint32_t version, const std::string& filepath,
                                                                    const std::string& filename,
                                                                    const JSON::JIStream& object, bool bundleEntry);

 private:
  long CheckStage(ErrorCollector& errors, int stage, Parameters& set, bool answered) const;

  std::unique_ptr<CommandFactory> factory_;
  Stages stages_;
  Signature throwError_;
  std::string desc_;
  std::string filepath_;
  std::string filename_;
};

}  // namespace ZEM
