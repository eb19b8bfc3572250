// ZEM::CustomImplementationDefinition: a named, versioned implementation kind of functions: the library that
// exports its factory entry points, the settings its functions must give, and its own answer signatures.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HX/Library.h"
#include "ZEM/FunctionInterface.h"
#include "definitions/DefinitionSource.h"

namespace ZEM {

class CommandSignatureDefinition;
class ParametersDefinition;

/// Immutable once built, except for its module and entry points, set once under its mutex on the first factory.
/// Every factory it made must be given back before it is destroyed.
class CustomImplementationDefinition final : public CustomImplementation {
 public:
  /// From a file's content or a bundle entry: "library", "desc" and a non-empty "definition" are required. Null,
  /// with the texts under "Parsing custom implementation " + name, when it cannot be built.
  static std::unique_ptr<CustomImplementationDefinition> CreateFromJSON(ErrorCollector& errors, const Types& types,
                                                                        const std::string& name, uint32_t version,
                                                                        const JSON::JIStream& json);
  ~CustomImplementationDefinition() override;

  const std::string& GetKey() const override { return key_; }
  const std::string& GetName() const { return name_; }
  uint32_t GetVersion() const { return version_; }
  const std::string& GetDesc() const { return desc_; }
  const std::string& GetLibrary() const { return library_; }

  std::unique_ptr<Parameters> ParseSettings(ErrorCollector& errors, const Types& types,
                                            const JSON::JIStream& settings) override;
  FunctionFactory* CreateFunctionFactory(ErrorCollector& errors, const Parameters& settings,
                                         const VELUnicodeString& pool, const VELUnicodeString& function,
                                         uint32_t version) override;
  void DeleteFunctionFactory(FunctionFactory* factory) override;
  long WriteReference(const Parameters& settings, Parameters& out) override;
  long CheckErrorAnswer(ErrorCollector& errors, Parameters& error) override;
  std::unique_ptr<Parameters> ErrorAnswerFromJSON(const JSON::JIStream& json, ErrorCollector& errors,
                                                  const Types& types) override;
  long CheckProgressAnswer(ErrorCollector& errors, Parameters& progress) override;
  std::unique_ptr<Parameters> ProgressAnswerFromJSON(const JSON::JIStream& json, ErrorCollector& errors,
                                                     const Types& types) override;
  /// The "ZEMCustomImplementationDefinition" form.
  long ToParameters(const Types& types, Parameters& out) const;

 private:
  CustomImplementationDefinition(std::string name, uint32_t version, std::string desc, std::string library,
                                 std::shared_ptr<ParametersDefinition> settings,
                                 std::unique_ptr<CommandSignatureDefinition> errorAnswer,
                                 std::unique_ptr<CommandSignatureDefinition> progressAnswer);

  std::string name_;
  uint32_t version_;
  std::string key_;
  std::string desc_;
  std::string library_;
  std::shared_ptr<ParametersDefinition> settings_;
  std::unique_ptr<CommandSignatureDefinition> errorAnswer_;
  std::unique_ptr<CommandSignatureDefinition> progressAnswer_;

  std::mutex mutex_;  // guards the module and the entry points
  std::unique_ptr<HX::Library> module_;
  CreateFunctionFactoryEntry create_ = nullptr;
  DeleteFunctionFactoryEntry release_ = nullptr;
};

}  // namespace ZEM
