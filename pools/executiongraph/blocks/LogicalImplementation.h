// Logical blocks: flow control, typed array operations and numeric calculators, run on the engine's own node
// inside the engine's call.
#pragma once

#include "ZEM/Export.h"

#include <map>
#include <string>

#include "pools/executiongraph/definition/Block.h"
#include "pools/executiongraph/values/ValueTypes.h"

namespace ZEM::ExecutionGraph {

enum class LogicalMode : uint32_t {
  None = 0,
  WaitAll,
  OnlyOne,
  ForEach,
  IfCondi,
  IsEqual,
  SetValue,
  JoinAll,
  ArrayConcat,
  ArrayGet,
  ArrayGetIndex,
  ArrayInsert,
  ArrayLength,
  ArrayPop,
  ArrayPush,
  ArrayRemove,
  ArraySet,
  ArrayShift,
  ArrayUnshift,
  Add,
  Divide,
  Multiply,
  Substract,
};

class ZEM_INTERNAL LogicalImplementation final : public BlockImplementation {
 public:
  LogicalImplementation(Block& owner, ErrorCollector* errors) : BlockImplementation(owner, errors, "Logical") {}

  bool ReadDefinition(const Parameters& implementation) override;
  bool IsWaitAll() const override { return mode_ == LogicalMode::WaitAll; }
  const std::string& GetNodeIdSelector() const override { return kLocalSelector; }
  long SelectNode(const SelectRequest& request) const override;
  long Execute(const BlockCall& call) const override;

  LogicalMode Mode() const { return mode_; }

  /// Reads `label` as its declared input type ("int32" when undeclared) and converts it to T.
  template <typename T>
  long ReadTypedInput(T& value, const Parameters& inputs, const std::string& label) const;
  /// Converts `value` to the declared output type of `label` ("int32" when undeclared) and writes it.
  template <typename S>
  long WriteTypedOutput(S value, Parameters& outputs, const std::string& label) const;

  /// The calculator modes: S_OK with "result", 1 for a zero divisor, negative on failure.
  long Calculate(const Parameters& inputs, Parameters& outputs) const;
  /// The array modes: S_OK, or negative on failure.
  long ExecuteArrayOperation(const Parameters& inputs, Parameters& outputs) const;

 private:
  template <typename T>
  long CalculateAs(const Parameters& inputs, Parameters& outputs) const;
  template <typename E>
  long ArrayOperation(const Parameters& inputs, Parameters& outputs, const char* in, const char* out) const;
  long Flow(const BlockCall& call, Parameters& output) const;

  uint32_t nbPorts_ = 0;
  LogicalMode mode_ = LogicalMode::None;
  std::map<std::string, std::string> inputDataTypes_;
  std::map<std::string, std::string> outputDataTypes_;
};

namespace detail {
inline const std::string& DeclaredType(const std::map<std::string, std::string>& types, const std::string& label) {
  static const std::string kDefault = "int32";
  auto it = types.find(label);
  return it == types.end() ? kDefault : it->second;
}
}  // namespace detail

template <typename T>
long LogicalImplementation::ReadTypedInput(T& value, const Parameters& inputs, const std::string& label) const {
  long result = E_FAIL;
  VisitNumericType(detail::DeclaredType(inputDataTypes_, label), [&](auto tag) {
    typename decltype(tag)::type stored{};
    result = ValueOps<typename decltype(tag)::type>::Read(inputs, label.c_str(), stored);
    if (result == S_OK) value = ConvertNumber<T>(stored);
  });
  return result;
}

template <typename S>
long LogicalImplementation::WriteTypedOutput(S value, Parameters& outputs, const std::string& label) const {
  long result = E_FAIL;
  VisitNumericType(detail::DeclaredType(outputDataTypes_, label), [&](auto tag) {
    using D = typename decltype(tag)::type;
    result = ValueOps<D>::Write(outputs, label.c_str(), ConvertNumber<D>(value));
  });
  return result;
}

}  // namespace ZEM::ExecutionGraph
