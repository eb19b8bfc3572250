// HX::ExecutePolicy and HX::ExecuteOptions: how a node runs a command line.
#pragma once

#include <string>

namespace HX {

/// What the child's standard output and error are joined to.
enum ExecutePolicy : int {
  /// This process's standard output and error.
  ExecuteInheritOutput = 0,
  /// Nowhere: both are discarded.
  ExecuteDiscardOutput = 1,
};

/// Options of `Node::Execute` and `Node::ExecuteAndWait`; a policy converts to options.
struct ExecuteOptions {
  ExecuteOptions() = default;
  ExecuteOptions(ExecutePolicy policy) : policy(policy) {}  // NOLINT(google-explicit-constructor)

  ExecutePolicy policy = ExecuteInheritOutput;
  /// The child's working folder; empty keeps this process's.
  std::string workingDirectory;
};

}  // namespace HX
