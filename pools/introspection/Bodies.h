// The bodies of the introspection pool's callables: commands take the Do-step inputs, functions the call's inputs.
#pragma once

#include "pools/introspection/Introspection.h"

namespace ZEM::Introspection {

#define ZEM_INTROSPECTION_COMMAND(Body) long Body(Node& node, Parameters& inputs, Channel& channel);
#define ZEM_INTROSPECTION_FUNCTION(Body) long Body(Node& node, const Parameters& inputs, Channel& channel);

// Check, echo, health and credentials.
ZEM_INTROSPECTION_COMMAND(Check)
ZEM_INTROSPECTION_COMMAND(EchoCommand)
ZEM_INTROSPECTION_FUNCTION(EchoFunction)
ZEM_INTROSPECTION_FUNCTION(SLA)
ZEM_INTROSPECTION_FUNCTION(GetCredentials)
// What is deployed.
ZEM_INTROSPECTION_COMMAND(GetPools)
ZEM_INTROSPECTION_FUNCTION(GetPoolsName)
ZEM_INTROSPECTION_FUNCTION(GetPoolsDefinition1)
ZEM_INTROSPECTION_FUNCTION(GetPoolsDefinition2)
ZEM_INTROSPECTION_FUNCTION(GetCallablesName)
ZEM_INTROSPECTION_FUNCTION(GetCallablesDefinition)
ZEM_INTROSPECTION_FUNCTION(GetCommand)
ZEM_INTROSPECTION_FUNCTION(GetFunction)
ZEM_INTROSPECTION_FUNCTION(GetEvent)
ZEM_INTROSPECTION_FUNCTION(GetEvents)
ZEM_INTROSPECTION_COMMAND(GetCommands)
ZEM_INTROSPECTION_FUNCTION(GetFunctions)
ZEM_INTROSPECTION_COMMAND(GetTypes2)
ZEM_INTROSPECTION_FUNCTION(GetTypes3)
ZEM_INTROSPECTION_COMMAND(GetParametersFiles)
ZEM_INTROSPECTION_FUNCTION(GetCustomImplementations)
// Definition files.
ZEM_INTROSPECTION_COMMAND(GenerateCommandFile)
ZEM_INTROSPECTION_FUNCTION(GenerateFunctionFile)
ZEM_INTROSPECTION_COMMAND(GenerateParametersFile)
ZEM_INTROSPECTION_COMMAND(GeneratePoolFile1)
ZEM_INTROSPECTION_FUNCTION(GeneratePoolFile2)
ZEM_INTROSPECTION_COMMAND(GenerateTypeFile)
// What the node holds.
ZEM_INTROSPECTION_FUNCTION(GetActiveCommand)
ZEM_INTROSPECTION_COMMAND(GetActiveCommands)
ZEM_INTROSPECTION_FUNCTION(GetActiveFunctions)
ZEM_INTROSPECTION_FUNCTION(GetActiveTypes)
ZEM_INTROSPECTION_FUNCTION(UploadFunction)
ZEM_INTROSPECTION_FUNCTION(UnloadFunction)
ZEM_INTROSPECTION_COMMAND(UploadType)
ZEM_INTROSPECTION_FUNCTION(ExecuteAnonymousFunction)
// Commands of the node itself.
ZEM_INTROSPECTION_FUNCTION(CallZEMCommand1)
ZEM_INTROSPECTION_FUNCTION(CallZEMCommand2)

#undef ZEM_INTROSPECTION_COMMAND
#undef ZEM_INTROSPECTION_FUNCTION

/// The memoize callables; null when the node reaches no pool data of this pool.
CommandInterface* MakeMemoizeCommand(Node& node);
FunctionInterface* MakeMemoizeFunction(Node& node);

}  // namespace ZEM::Introspection
