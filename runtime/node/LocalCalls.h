// ZEM::LocalCalls: what the built-in pools ask of the node that serves them, so that they need none of the node's
// insides. The node implements it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZEM/Export.h"
#include "runtime/call/AnswerHandlers.h"

namespace ZEM {

class CallableId;
class Channel;
class DeclarativeCommandDefinition;
class DeclarativeFunctionDefinition;
class DeclarativeRepository;
class ErrorCollector;
class Node;
class Parameters;
class Types;
class UploadedFunctions;

class ZEM_INTERNAL LocalCalls {
 public:
  /// The local calls of `node`: the node itself.
  static LocalCalls& Of(Node& node);

  /// Calls a function that this node serves, in this process, as if it came on `caller`; the handlers receive its
  /// answers.
  virtual long CallLocalFunction(const std::string& name, int version, const Parameters& inputs,
                                 const AnswerHandlers& handlers, const Channel& caller, bool debug) = 0;
  /// The same with the function's definition given instead of looked up among those this node serves.
  virtual long CallLocalFunctionDefinition(const std::string& name, int version,
                                           std::shared_ptr<const DeclarativeFunctionDefinition> definition,
                                           const Parameters& inputs, const AnswerHandlers& handlers,
                                           const Channel& caller, bool debug) = 0;
  /// The functions uploaded to this node.
  virtual UploadedFunctions& GetUploads() = 0;
  virtual void ListCommands(std::vector<DeclarativeCommandDefinition*>& commands) const = 0;
  virtual void ListFunctions(std::vector<const DeclarativeFunctionDefinition*>& uploaded,
                             std::vector<const DeclarativeFunctionDefinition*>& declared) const = 0;

  virtual const std::string& GetPoolName() const = 0;
  virtual Types& GetTypes() const = 0;
  /// The root object's repository of definitions.
  virtual DeclarativeRepository& GetRepository() const = 0;

 protected:
  ~LocalCalls() = default;
};

}  // namespace ZEM
