// The plain-named entry points through which the repository loads pool ZEMExecutionGraph and the implementation
// kind executionGraph from the system's own module.
#include "ZEM/Export.h"
#include "ZEM/FunctionInterface.h"
#include "pools/executiongraph/pool/ExecutionGraphFactory.h"
#include "pools/executiongraph/pool/GraphFunctions.h"
#include "pools/executiongraph/pool/PoolData.h"

namespace ZEM {
class Arguments;
}

using ZEM::ExecutionGraph::DirectDataFunction;
using ZEM::ExecutionGraph::DirectDataStep;

#define ZEM_EG_FUNCTION_EXPORTS(Name, Make)                                                            \
  ZEM_ENTRY ZEM::FunctionInterface* CFI_ZEMExecutionGraph_##Name##1(ZEM::Node & node) { return Make; } \
  ZEM_ENTRY void DFI_ZEMExecutionGraph_##Name##1(ZEM::FunctionInterface * instance) { delete instance; }

ZEM_EG_FUNCTION_EXPORTS(zemExecutionGraphFunction, new ZEM::ExecutionGraph::ZEMFunction(node))
ZEM_EG_FUNCTION_EXPORTS(zemExecutionGraphDebugger, new ZEM::ExecutionGraph::DebuggerFunction(node))
ZEM_EG_FUNCTION_EXPORTS(zemInternalArrayMap, new ZEM::ExecutionGraph::ArrayMapFunction(node))
ZEM_EG_FUNCTION_EXPORTS(zemInternalSendOutputData, new DirectDataFunction(node, DirectDataStep::SendOutputData))
ZEM_EG_FUNCTION_EXPORTS(zemInternalReceiveInputData, new DirectDataFunction(node, DirectDataStep::ReceiveInputData))
ZEM_EG_FUNCTION_EXPORTS(zemInternalPrepareExecute, new DirectDataFunction(node, DirectDataStep::PrepareExecute))
ZEM_EG_FUNCTION_EXPORTS(zemInternalExecuteBlock, new DirectDataFunction(node, DirectDataStep::ExecuteBlock))

#undef ZEM_EG_FUNCTION_EXPORTS

ZEM_ENTRY void* CPD_ZEMExecutionGraph(const ZEM::Arguments&) { return new ZEM::ExecutionGraph::PoolData(); }

ZEM_ENTRY void DPD_ZEMExecutionGraph(void* poolData) { delete static_cast<ZEM::ExecutionGraph::PoolData*>(poolData); }

ZEM_ENTRY ZEM::FunctionFactory* CFFI_executionGraph1(const VELUnicodeString& pool, const VELUnicodeString& function,
                                                     unsigned int version, const ZEM::Parameters& settings,
                                                     VELUnicodeString& error) {
  return ZEM::ExecutionGraph::CreateExecutionGraphFactory(settings, error);
}

ZEM_ENTRY void DFFI_executionGraph1(ZEM::FunctionFactory* factory) { delete factory; }
