// ZEM::DeclarativeDefinition: the base of a callable declared by a definition rather than by code.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <string>

#include "HX/Result.h"

namespace JSON {
class JOStream;
}

namespace ZEM {

class CommandFactory;
class ErrorCollector;
class Parameters;
class Types;

/// Stages: 0 begin, 1 command, 2 end. The checks return S_OK or E_FAIL with every reason in `errors`; they may
/// complete the set they are given (defaults, object type).
class ZEM_INTERNAL DeclarativeDefinition {
 public:
  DeclarativeDefinition(std::string pool, std::string name, uint32_t version)
      : pool_(std::move(pool)), name_(std::move(name)), version_(version) {}
  virtual ~DeclarativeDefinition() = default;
  DeclarativeDefinition(const DeclarativeDefinition&) = delete;
  DeclarativeDefinition& operator=(const DeclarativeDefinition&) = delete;

  const std::string& GetPoolName() const { return pool_; }
  const std::string& GetName() const { return name_; }
  uint32_t GetVersion() const { return version_; }

  virtual long ToParameters(const Types& types, Parameters& out) const = 0;
  virtual long ToJSON(JSON::JOStream& /*out*/) const { return E_NOTIMPL; }
  /// Stays owned by the definition.
  virtual CommandFactory* GetImplementation() const = 0;
  virtual long CheckInputs(ErrorCollector& errors, int stage, Parameters& inputs) const = 0;
  virtual long CheckAnswers(ErrorCollector& errors, int stage, Parameters& answers) const = 0;
  virtual long CheckError(ErrorCollector& errors, Parameters& error) const = 0;

 private:
  std::string pool_;
  std::string name_;
  uint32_t version_;
};

}  // namespace ZEM
