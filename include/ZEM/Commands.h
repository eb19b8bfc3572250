// ZEM::Commands: the root object of a process.
#pragma once

#include <memory>

#include "ZEM/Arguments.h"
#include "ZEM/Export.h"

class VELUnicodeString;

namespace HX {
class Context;
class NodeSettings;
}  // namespace HX

namespace ZEM {

class Commands;
class CommandsImpl;
class Node;
class Parameters;
class Pool;
class Response;
class Types;

/// The root object: build one per process first. It owns the type registry, the repository of definitions read
/// from the installation roots (a ":"-separated list; empty means the environment variable VELInstallPath), the
/// pools and their nodes, and the kernel's node launcher. Destroying it stops and joins every node first.
/// Safe to use from several host threads.
class ZEM_API Commands {
 public:
  /// Creates and owns its kernel context; roots from VELInstallPath.
  Commands();
  /// Creates and owns its kernel context.
  explicit Commands(const VELUnicodeString& roots);
  /// Uses the host's kernel context, which must outlive the root object.
  Commands(const HX::Context& context, const VELUnicodeString& roots);
  Commands(const HX::Context& context, int argc, char** argv, const VELUnicodeString& roots);
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  /// The pool of that name, created and its definition read on first use; never fails: a pool without a readable file
  /// gets a default definition without library (a file's errors are published on the next node created).
  Pool& GetPool(const VELUnicodeString& name);
  /// `GetPool(name).CreateNode(...)`: null when the pool's description fails its check.
  Node* CreateNode(const VELUnicodeString& pool);
  Node* CreateNode(const VELUnicodeString& pool, const HX::NodeSettings& settings);
  /// A new pool whose definition is read as recordable; null when a pool of that name already exists.
  Pool* CreateRecordablePool(const VELUnicodeString& name);
  /// An empty parameter set on the type registry.
  Parameters CreateParameters() const;
  Response& GetDefaultResponse();
  Types& GetTypes() const;
  /// Waits until every launched node has ended.
  long WaitAll();

  /// The implementation, for the system's own use.
  CommandsImpl& GetImpl() const { return *impl_; }

 private:
  std::unique_ptr<CommandsImpl> impl_;
};

}  // namespace ZEM
