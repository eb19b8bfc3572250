// ZEM::DeclarativeEventDefinition: an event's name and the declared shape of its payload.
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

class ZEM_INTERNAL DeclarativeEventDefinition {
 public:
  DeclarativeEventDefinition(std::string name, std::string desc, std::string filepath, std::string filename,
                             std::shared_ptr<ParametersDefinition> definition);

  const std::string& GetName() const { return name_; }
  const std::string& GetDesc() const { return desc_; }
  const std::string& GetFilepath() const { return filepath_; }
  const std::string& GetFilename() const { return filename_; }
  const ParametersDefinition* GetDefinition() const { return definition_.get(); }

  /// Without a definition only an empty payload passes (E_FAIL, no text, otherwise).
  long CheckParameters(ErrorCollector& errors, const Parameters& payload) const;
  std::unique_ptr<Parameters> ParametersFromJSON(ErrorCollector& errors, const Types& types,
                                                 const JSON::JIStream& json) const;
  long ToParameters(const Types& types, Parameters& out) const;

  /// The file `folder` + `fileName` (event name + ".json"); null with texts under the path when refused. An event
  /// may be built with texts: the caller decides by the collector.
  static std::unique_ptr<DeclarativeEventDefinition> ReadFromFile(ErrorCollector& errors, const Types& types,
                                                                  const std::string& folder,
                                                                  const std::string& fileName);
  /// A bundle entry {"name", "desc", "definition"}; never null.
  static std::unique_ptr<DeclarativeEventDefinition> ReadFromBundle(ErrorCollector& errors, const Types& types,
                                                                    const JSON::JIStream& entry);

 private:
  std::string name_;
  std::string desc_;
  std::string filepath_;
  std::string filename_;
  std::shared_ptr<ParametersDefinition> definition_;
};

}  // namespace ZEM
