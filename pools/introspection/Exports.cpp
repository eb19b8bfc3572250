// The plain-named entry points through which the repository loads pool ZEMIntrospection from the system's own
// module: one create and one delete entry per callable, the pool data and the connection hooks.
#include <new>

#include "HX/Result.h"
#include "ZEM/Export.h"
#include "pools/introspection/Bodies.h"
#include "pools/introspection/Memoize.h"
#include "pools/introspection/OpenAPI.h"
#include "repository/EntryPoints.h"

namespace ZEM {
class Arguments;
}

namespace {

using namespace ZEM::Introspection;

template <class Object, class... Args>
Object* Make(Args&&... args) {
  return new (std::nothrow) Object(std::forward<Args>(args)...);
}

}  // namespace

#define ZEM_COMMAND_ENTRIES(Name, Version, Create)                                                          \
  ZEM_ENTRY ZEM::CommandInterface* CCI_ZEMIntrospection_##Name##Version(ZEM::Node& node) { return Create; } \
  ZEM_ENTRY void DCI_ZEMIntrospection_##Name##Version(ZEM::CommandInterface* object) {                      \
    ZEM::DeleteThroughEntry(object);                                                                        \
  }
#define ZEM_FUNCTION_ENTRIES(Name, Version, Create)                                                          \
  ZEM_ENTRY ZEM::FunctionInterface* CFI_ZEMIntrospection_##Name##Version(ZEM::Node& node) { return Create; } \
  ZEM_ENTRY void DFI_ZEMIntrospection_##Name##Version(ZEM::FunctionInterface* object) {                      \
    ZEM::DeleteThroughEntry(object);                                                                         \
  }
#define ZEM_PLAIN_COMMAND(Name, Version, Body) ZEM_COMMAND_ENTRIES(Name, Version, Make<ZEM::PlainCommand>(node, &Body))
#define ZEM_PLAIN_FUNCTION(Name, Version, Body) \
  ZEM_FUNCTION_ENTRIES(Name, Version, Make<ZEM::PlainFunction>(node, &Body))

extern "C" {

// The thirteen commands.
ZEM_PLAIN_COMMAND(zemCheck, 1, Check)
ZEM_PLAIN_COMMAND(zemEcho, 1, EchoCommand)
ZEM_PLAIN_COMMAND(zemGenerateCommandFile, 1, GenerateCommandFile)
ZEM_PLAIN_COMMAND(zemGenerateParametersFile, 1, GenerateParametersFile)
ZEM_PLAIN_COMMAND(zemGeneratePoolFile, 1, GeneratePoolFile1)
ZEM_PLAIN_COMMAND(zemGenerateTypeFile, 1, GenerateTypeFile)
ZEM_PLAIN_COMMAND(zemGetActiveCommands, 2, GetActiveCommands)
ZEM_PLAIN_COMMAND(zemGetCommands, 2, GetCommands)
ZEM_PLAIN_COMMAND(zemGetParametersFiles, 2, GetParametersFiles)
ZEM_PLAIN_COMMAND(zemGetPools, 1, GetPools)
ZEM_PLAIN_COMMAND(zemGetTypes, 2, GetTypes2)
ZEM_COMMAND_ENTRIES(zemMemoize, 1, MakeMemoizeCommand(node))
ZEM_PLAIN_COMMAND(zemUploadType, 1, UploadType)

// The twenty-eight functions.
ZEM_PLAIN_FUNCTION(zemCallZEMCommand, 1, CallZEMCommand1)
ZEM_PLAIN_FUNCTION(zemCallZEMCommand, 2, CallZEMCommand2)
ZEM_PLAIN_FUNCTION(zemEcho, 2, EchoFunction)
ZEM_PLAIN_FUNCTION(zemExecuteAnonymousFunction, 1, ExecuteAnonymousFunction)
ZEM_PLAIN_FUNCTION(zemGenerateFunctionFile, 1, GenerateFunctionFile)
ZEM_PLAIN_FUNCTION(zemGeneratePoolFile, 2, GeneratePoolFile2)
ZEM_PLAIN_FUNCTION(zemGetActiveCommand, 1, GetActiveCommand)
ZEM_PLAIN_FUNCTION(zemGetActiveFunctions, 1, GetActiveFunctions)
ZEM_PLAIN_FUNCTION(zemGetActiveTypes, 3, GetActiveTypes)
ZEM_PLAIN_FUNCTION(zemGetCallablesDefinition, 1, GetCallablesDefinition)
ZEM_PLAIN_FUNCTION(zemGetCallablesName, 1, GetCallablesName)
ZEM_PLAIN_FUNCTION(zemGetCommand, 1, GetCommand)
ZEM_PLAIN_FUNCTION(zemGetCredentials, 1, GetCredentials)
ZEM_PLAIN_FUNCTION(zemGetCustomImplementations, 1, GetCustomImplementations)
ZEM_PLAIN_FUNCTION(zemGetEvent, 1, GetEvent)
ZEM_PLAIN_FUNCTION(zemGetEvents, 1, GetEvents)
ZEM_PLAIN_FUNCTION(zemGetFunction, 1, GetFunction)
ZEM_PLAIN_FUNCTION(zemGetFunctions, 3, GetFunctions)
ZEM_FUNCTION_ENTRIES(zemGetOpenAPIJSON, 1, Make<ZEM::OpenAPIJSONGenerator>(node))
ZEM_FUNCTION_ENTRIES(zemGetOpenAPIYAML, 1, Make<ZEM::OpenAPIYAMLGenerator>(node))
ZEM_PLAIN_FUNCTION(zemGetPoolsDefinition, 1, GetPoolsDefinition1)
ZEM_PLAIN_FUNCTION(zemGetPoolsDefinition, 2, GetPoolsDefinition2)
ZEM_PLAIN_FUNCTION(zemGetPoolsName, 1, GetPoolsName)
ZEM_PLAIN_FUNCTION(zemGetTypes, 3, GetTypes3)
ZEM_FUNCTION_ENTRIES(zemMemoize, 2, MakeMemoizeFunction(node))
ZEM_PLAIN_FUNCTION(zemSLA, 1, SLA)
ZEM_PLAIN_FUNCTION(zemUnloadFunction, 1, UnloadFunction)
ZEM_PLAIN_FUNCTION(zemUploadFunction, 3, UploadFunction)

ZEM_ENTRY void* CPD_ZEMIntrospection(const ZEM::Arguments&) { return new (std::nothrow) ZEM::IntrospectionPoolData(); }

ZEM_ENTRY void DPD_ZEMIntrospection(void* poolData) { delete static_cast<ZEM::IntrospectionPoolData*>(poolData); }

ZEM_ENTRY long OCO_ZEMIntrospection(ZEM::Node&, const HX::ChannelId&, const HX::ChannelInfos&) { return S_OK; }

ZEM_ENTRY long ODI_ZEMIntrospection(ZEM::Node&, const HX::ChannelId&) { return S_OK; }

}  // extern "C"
