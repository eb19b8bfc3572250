// The built-in pool ZEMIntrospection: the shapes of its callables and the helpers that their bodies share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Channel.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"

namespace ZEM {

class DeclarativeRepository;
class NodeImpl;

/// A command of the pool: the body is the Do step; Begin, End and Disconnect do nothing.
class IntrospectionCommand : public CommandInterface {
 public:
  explicit IntrospectionCommand(Node& node) : node_(node) {}
  long OnBegin(Parameters&, Channel&) override { return 0; }
  long OnEnd(Parameters&, Channel&) override { return 0; }
  long OnDisconnect() override { return 0; }

 protected:
  Node& node_;
};

/// A function of the pool, bound to the node that serves the call.
class IntrospectionFunction : public FunctionInterface {
 public:
  explicit IntrospectionFunction(Node& node) : node_(node) {}

 protected:
  Node& node_;
};

/// A command whose body is a plain function of (node, Do-step inputs, channel).
class PlainCommand final : public IntrospectionCommand {
 public:
  using Body = long (*)(Node& node, Parameters& inputs, Channel& channel);
  PlainCommand(Node& node, Body body) : IntrospectionCommand(node), body_(body) {}
  long OnCommand(Parameters& inputs, Channel& channel) override { return body_(node_, inputs, channel); }

 private:
  Body body_;
};

/// A function whose body is a plain function of (node, inputs, channel).
class PlainFunction final : public IntrospectionFunction {
 public:
  using Body = long (*)(Node& node, const Parameters& inputs, Channel& channel);
  PlainFunction(Node& node, Body body) : IntrospectionFunction(node), body_(body) {}
  long Execute(const Parameters& inputs, Channel& channel) override { return body_(node_, inputs, channel); }

 private:
  Body body_;
};

namespace Introspection {

/// What a body looks at instead of the root object's own registry and repository: a context, a registry on it that
/// searches the node's installation roots and has loaded nothing, and (on demand) a description-only repository over
/// it. Nothing they collect is published; all of it goes with the scope.
class TemporaryScope {
 public:
  TemporaryScope(Node& node, bool withRepository);
  ~TemporaryScope();
  TemporaryScope(const TemporaryScope&) = delete;
  TemporaryScope& operator=(const TemporaryScope&) = delete;

  Types& GetTypes() { return *types_; }
  DeclarativeRepository& GetRepository() { return *repository_; }

 private:
  HX::Context context_;
  std::unique_ptr<Types> types_;
  std::unique_ptr<DeclarativeRepository> repository_;
};

/// The registry of the root object that owns `node`.
Types& NodeTypes(Node& node);
/// The declarative repository of that root object.
DeclarativeRepository& NodeRepository(Node& node);
/// The name of the pool whose node serves the call.
const std::string& NodePoolName(Node& node);
/// An empty set bound to the node's registry.
Parameters NodeParameters(Node& node);

/// Answers the error object "ZEMError" with `code` and `text`.
inline long AnswerCode(Channel& channel, int code, const std::string& text) {
  return channel.AnswerZEMError(code, VELUnicodeString(text));
}

/// `message`, then "\n" and the collected texts when there are any.
std::string WithErrors(const std::string& message, const ErrorCollector& errors);

/// Reads the definition form under `key` as object type `type` into `form`. A form that came without any object type
/// (a peer's JSON call arguments give only untyped sets and numbers as doubles) first takes the typed members that
/// the readers of that form expect. What is absent or otherwise typed leaves `form` empty and gives a failure.
long ReadDefinitionForm(const Parameters& inputs, const char* key, const char* type, Parameters& form);

/// Reads a list of names; absent or mistyped gives an empty list.
std::vector<std::string> ReadNames(const Parameters& inputs, const char* key);

/// A callable as a call's inputs name it: "pool", the name under its own key and "version".
struct CallableName {
  std::string pool;
  std::string name;
  uint32_t version = 0;
};
/// Reads "pool", `nameKey` and "version"; what is absent or mistyped stays empty, or 0.
CallableName ReadCallableName(const Parameters& inputs, const char* nameKey);

}  // namespace Introspection
}  // namespace ZEM
