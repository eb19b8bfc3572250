#include "runtime/node/UploadedFunctions.h"

#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "repository/DeclarativeRepository.h"
#include "repository/FunctionFactoryHolder.h"
#include "repository/PeerDefinitions.h"
#include "runtime/node/NodeCallableTables.h"

namespace ZEM {

long UploadedFunctions::Upload(ErrorCollector& errors, const Parameters& upload, std::unique_ptr<CallableId>& id) {
  Parameters source(upload);
  if (id) {
    source.WriteString("name", id->GetName());
    source.WriteUint32("version", static_cast<uint32_t>(id->GetVersion()));
  }
  std::shared_ptr<const DeclarativeFunctionDefinition> definition =
      DeclarativeFunctionDefinition::FromParameters(errors, repository_, source, poolName_);
  if (!definition) return E_FAIL;
  // An upload comes from a peer: it may name only what the host configured.
  if (FAILED(CheckPeerFunction(errors, *definition, poolName_, repository_.GetInstallPath()))) {
    return E_FAIL;
  }
  const CallableId callable = definition->GetCallableId();
  if (!tables_.AddUploadedFunction(callable, std::make_shared<FunctionFactoryHolder>(std::move(definition)))) {
    return errors.AddErrorResult("Unable to add uploaded Function");
  }
  if (!id) id = std::make_unique<CallableId>(callable);
  return S_OK;
}

long UploadedFunctions::Remove(ErrorCollector& errors, const std::string& name, int version) {
  if (tables_.RemoveUploadedFunction(CallableId(name, version))) return S_OK;
  return errors.AddErrorResult("Unable to remove uploaded Function <" + name + "_v" + std::to_string(version) +
                               "> in Pool <" + poolName_ + ">");
}

}  // namespace ZEM
