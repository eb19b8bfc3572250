// The out-of-line members of the exported implementation interfaces: they anchor their virtual tables here.
#include "HX/Result.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/FunctionInterface.h"

namespace ZEM {

CommandInterface::CommandInterface() = default;
CommandInterface::~CommandInterface() = default;
long CommandInterface::operator()(Commands&, Parameters&, Channel&) { return E_FAIL; }

CommandFactory::CommandFactory() = default;
CommandFactory::~CommandFactory() = default;

FunctionInterface::FunctionInterface() = default;
FunctionInterface::~FunctionInterface() = default;

FunctionFactory::FunctionFactory() = default;
FunctionFactory::~FunctionFactory() = default;

}  // namespace ZEM
