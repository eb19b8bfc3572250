// ZEM::ParametersFileDefinition: a named, shareable list of property definitions that signatures refer to by path.
#pragma once

#include "ZEM/Export.h"

#include <memory>
#include <string>

#include "HX/JSON.h"
#include "definitions/ParametersDefinition.h"

namespace ZEM {

class ErrorCollector;
class Parameters;
class Types;

class ZEM_INTERNAL ParametersFileDefinition {
 public:
  ParametersFileDefinition(std::string filepath, std::string name, std::shared_ptr<ParametersDefinition> definition);

  /// The deployed-commands folder of the root it was found under; empty for bundle entries and uploads.
  const std::string& GetFilepath() const { return filepath_; }
  /// The path below that folder (pool, "/Parameters/", file name), or the bundle entry's "__parameter_name".
  const std::string& GetName() const { return name_; }
  ParametersDefinition* GetDefinition() const { return definition_.get(); }
  const std::shared_ptr<ParametersDefinition>& GetSharedDefinition() const { return definition_; }

  long ToJSON(JSON::JOStream& out) const;
  long ToParameters(const Types& types, Parameters& out) const;

  static std::unique_ptr<ParametersFileDefinition> ReadFromFile(ErrorCollector& errors, const Types& types,
                                                                const std::string& filepath, const std::string& name);
  static std::unique_ptr<ParametersFileDefinition> ReadFromBundle(ErrorCollector& errors, const Types& types,
                                                                  const JSON::JIStream& entry);
  static std::unique_ptr<ParametersFileDefinition> FromParameters(const Types& types, ErrorCollector& errors,
                                                                  const Parameters& in);

 private:
  std::string filepath_;
  std::string name_;
  std::shared_ptr<ParametersDefinition> definition_;
};

}  // namespace ZEM
