// ZEM::NodeEvents: the events of one node: those it emits, and its subscriptions to those of other nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HX/StringView.h"
#include "ZEM/Export.h"
#include "runtime/node/NodeFacts.h"
#include "runtime/node/Subscriptions.h"

namespace HX {
class Node;
class NodeId;
}  // namespace HX

namespace JSON {
class JIStream;
}  // namespace JSON

namespace ZEM {

class CallProfiler;
class CommandRequestCallbacks;
class DeclarativePoolDefinition;
class DeclarativeRepository;
class Parameters;
class Types;

class ZEM_INTERNAL NodeEvents {
 public:
  /// What the events need of their node. The node implements it.
  class Host : public NodeFacts {
   public:
    virtual CallProfiler* GetProfiler() const = 0;
    /// Logs on the kernel node, or on the context when there is none; returns E_FAIL.
    virtual long LogFailure(const std::string& text) = 0;
    virtual DeclarativePoolDefinition* GetPoolDefinition() const = 0;
    virtual DeclarativeRepository& GetRepository() const = 0;

   protected:
    ~Host() = default;
  };

  explicit NodeEvents(Host& host) : host_(host) {}

  long EmitEvent(const std::string& name, const Parameters& data);
  /// Emits `data` as event `name` after checking it against the declaration of `event` (grammar 2 pools).
  long EmitParameters(const std::string& event, const std::string& name, const Parameters& data);
  /// Converts `data` by the declaration of `event`, then emits it as event `name`.
  long EmitFromJSON(const std::string& event, const std::string& name, const JSON::JIStream& data);
  long Subscribe(const HX::NodeId& publisher, const std::string& name, std::shared_ptr<CommandRequestCallbacks> answers,
                 int64_t& id);
  long Unsubscribe(const HX::NodeId& publisher, const std::string& name);
  long Unsubscribe(int64_t id);
  /// Whether another node may subscribe to `name` here: a grammar 2 pool serves only registered events.
  bool OnSubscribe(const HX::StringView& name);
  /// An event that arrived from `sender`: handed to every matching subscription.
  long OnEvent(const HX::NodeId& sender, const std::string& name, const Parameters& message);
  /// Forgets every subscription, when the node goes.
  void Clear() { subscriptions_.Clear(); }

 private:
  Host& host_;
  Subscriptions subscriptions_;
};

}  // namespace ZEM
