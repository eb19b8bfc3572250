// Functions: the base of a function implementation and the interface of the factories that make them.
#pragma once

#include <cstdint>

#include "ZEM/Export.h"

class VELUnicodeString;
namespace JSON {
class JOStream;
}

namespace ZEM {

class Channel;
class ErrorCollector;
class Node;
class Parameters;

/// The base of a function implementation: one object serves one call. `Execute` gets the inputs, already checked
/// against the declared signature, and answers through the channel: progress any number of times, then one success
/// or one error. It may keep a copy of the channel and answer later from any thread. `Execute` runs on the serving
/// node's compute thread; its result goes to the log only.
///
/// The object is given back to its factory (deleted) on the serving node's compute thread, at the first of:
/// - the release of the last copy of its channel: at once when that is the copy given to `Execute` as it returns,
///   otherwise on the compute thread soon after;
/// - the serving node's stop (or destruction), after its pools' node-deleted hooks: every object still serving is
///   given back then, whether or not copies of its channel remain. A channel operation in progress on another thread
///   finishes first; every later one fails with E_FAIL and sends nothing, and releasing those copies is safe.
/// So a copy of the channel may outlive the object: a thread that keeps one must not keep `this` beside it, nor
/// anything that the object owns.
class ZEM_API FunctionInterface {
 public:
  FunctionInterface();
  virtual ~FunctionInterface();
  FunctionInterface(const FunctionInterface&) = delete;
  FunctionInterface& operator=(const FunctionInterface&) = delete;

  virtual long Execute(const Parameters& inputs, Channel& channel) = 0;
};

/// Makes the implementation objects of one declared function. A factory is made by an implementation kind's
/// "CFFI_" entry point, on the function's first call, and destroyed only through the kind's "DFFI_" entry point.
/// `CreateFunctionInstance` may run on several threads at once; `ToParameters` and `ToJSON` must work on a factory
/// that never made an instance.
class ZEM_API FunctionFactory {
 public:
  FunctionFactory();
  /// Releases whatever the factory loaded.
  virtual ~FunctionFactory();
  FunctionFactory(const FunctionFactory&) = delete;
  FunctionFactory& operator=(const FunctionFactory&) = delete;

  /// One new instance for a call served by `node`, or null; a factory that fails may say why in `errors`.
  virtual FunctionInterface* CreateFunctionInstance(Node& node, bool debug, ErrorCollector& errors) = 0;
  /// Gives back an instance made by this factory with the same `debug` flag. Negative when it was not given back.
  virtual long DeleteFunctionInstance(FunctionInterface* instance, bool debug) = 0;
  /// Writes the factory's settings as the members of a function's "implementation" object.
  virtual long ToParameters(Parameters& out) = 0;
  virtual long ToJSON(JSON::JOStream& out) = 0;
};

/// The factory entry point of an implementation kind N of version V, exported as "CFFI_" N V (`CFFI_library2`):
/// a new factory serving function `function` version `version` of pool `pool`, or null with the reason in `error`.
/// `settings` are the function's implementation settings, checked against the kind's settings definition.
using CreateFunctionFactoryEntry = FunctionFactory* (*)(const VELUnicodeString& pool, const VELUnicodeString& function,
                                                        unsigned int version, const Parameters& settings,
                                                        VELUnicodeString& error);
/// The partner "DFFI_" N V: destroys a factory made by the same library; nothing for null.
using DeleteFunctionFactoryEntry = void (*)(FunctionFactory* factory);

/// Entry points of a function library of kind library_v1 ("createFunctionInstance", "deleteFunctionInstance").
using CreateFunctionInstanceEntry = FunctionInterface* (*)(Node& node, const VELUnicodeString& function,
                                                           unsigned int version);
using DeleteFunctionInstanceEntry = void (*)(FunctionInterface* instance);

/// Entry points of a function library of kind library_v2: "CFI_" and "DFI_" followed by the pool, "_", the function
/// and its version, as in `CFI_Shop_price2`.
using CreateNamedFunctionInstanceEntry = FunctionInterface* (*)(Node& node);
using DeleteNamedFunctionInstanceEntry = void (*)(FunctionInterface* instance);

}  // namespace ZEM
