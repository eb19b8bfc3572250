// Parameter sets bound to a root object's type registry.
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersImpl.h"
#include "runtime/root/CommandsImpl.h"

namespace ZEM {

Parameters::Parameters(const Commands& root) : Parameters(ParametersImpl::MakeHandle(root.GetTypes().GetImpl())) {}

Parameters::Parameters(const Commands& root, const HX::Binary& binary) : Parameters(root) { FromBinary(binary); }

}  // namespace ZEM
