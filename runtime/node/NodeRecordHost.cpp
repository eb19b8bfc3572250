#include "runtime/node/NodeRecordHost.h"

#include "HX/Multiplexer.h"
#include "HX/Node.h"
#include "HX/Result.h"
#include "ZEM/Types.h"
#include "repository/DeclarativePoolDefinition.h"
#include "runtime/call/CallResults.h"
#include "runtime/channel/NodeMessages.h"

namespace ZEM {

bool NodeRecordHost::IsRecordablePool() const { return pool_ && pool_->IsRecordable(); }

TypesImpl& NodeRecordHost::GetRecordTypes() const { return types_.GetImpl(); }

long NodeRecordHost::SendRecordControl(const HX::NodeId& target, const std::string& operation, uint32_t version,
                                       const Parameters* parameters,
                                       std::function<void(Parameters& answer, const char* text)> callback) {
  HX::Node* kernel = kernel_.load(std::memory_order_acquire);
  if (!kernel) return E_FAIL;
  const HX::Binary message = MessageWriter::RecordControl(operation, version, parameters);
  HX::Multiplexer multiplexer(std::make_unique<RecordControlResults>(*kernel, types_, std::move(callback)));
  return multiplexer.SendBinary(target, message);
}

}  // namespace ZEM
