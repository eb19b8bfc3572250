// ZEM::NodeRecordHost: what a node's record state needs of its node, as the node gives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ZEM/Export.h"
#include "record/RecordHooks.h"

namespace HX {
class Node;
}  // namespace HX

namespace ZEM {

class DeclarativePoolDefinition;
class Types;

/// Held by the node beside its record state, which it serves. It keeps references to what the node holds for its
/// whole life: the pool's name and definition, the root object's types and the kernel node once started.
class ZEM_INTERNAL NodeRecordHost final : public RecordHost {
 public:
  NodeRecordHost(const std::string& poolName, const DeclarativePoolDefinition* pool, Types& types,
                 const std::atomic<HX::Node*>& kernel)
      : poolName_(poolName), pool_(pool), types_(types), kernel_(kernel) {}

  const std::string& GetPoolName() const override { return poolName_; }
  bool IsRecordablePool() const override;
  TypesImpl& GetRecordTypes() const override;
  long SendRecordControl(const HX::NodeId& target, const std::string& operation, uint32_t version,
                         const Parameters* parameters,
                         std::function<void(Parameters& answer, const char* text)> callback) override;

 private:
  const std::string& poolName_;
  const DeclarativePoolDefinition* pool_;  // null when the pool could not be read
  Types& types_;
  const std::atomic<HX::Node*>& kernel_;
};

}  // namespace ZEM
