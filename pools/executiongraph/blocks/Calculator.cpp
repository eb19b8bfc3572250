// The calculator modes of Logical blocks: "value1", then every other "value..." label in name order, folded into
// "result" in the declared type of "result".
#include <type_traits>

#include "pools/executiongraph/blocks/LogicalImplementation.h"

namespace ZEM::ExecutionGraph {

namespace {

// Integer steps wrap around at T's width; nothing here may trap.
template <typename T>
T Step(LogicalMode mode, T accumulator, T operand) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    const U a = static_cast<U>(accumulator);
    const U b = static_cast<U>(operand);
    switch (mode) {
      case LogicalMode::Add:
        return static_cast<T>(static_cast<U>(a + b));
      case LogicalMode::Substract:
        return static_cast<T>(static_cast<U>(a - b));
      case LogicalMode::Multiply:
        return static_cast<T>(static_cast<U>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
      default:
        // The smallest value divided by -1 wraps to itself.
        if constexpr (std::is_signed_v<T>) {
          if (operand == -1) return static_cast<T>(static_cast<U>(U{0} - a));
        }
        return static_cast<T>(accumulator / operand);
    }
  } else {
    switch (mode) {
      case LogicalMode::Add:
        return accumulator + operand;
      case LogicalMode::Substract:
        return accumulator - operand;
      case LogicalMode::Multiply:
        return accumulator * operand;
      default:
        return accumulator / operand;
    }
  }
}

}  // namespace

long LogicalImplementation::Calculate(const Parameters& inputs, Parameters& outputs) const {
  long result = E_FAIL;
  VisitNumericType(detail::DeclaredType(outputDataTypes_, "result"),
                   [&](auto tag) { result = CalculateAs<typename decltype(tag)::type>(inputs, outputs); });
  return result;
}

template <typename T>
long LogicalImplementation::CalculateAs(const Parameters& inputs, Parameters& outputs) const {
  T accumulator{};
  long result = ReadTypedInput(accumulator, inputs, "value1");
  if (result < 0) return result;
  for (auto it = inputs.Begin(); it != inputs.End(); ++it) {
    const std::string& name = it.GetNameAsString();
    if (name.size() < 5 || name.rfind("value", 0) != 0) return E_FAIL;
    if (name == "value1") continue;
    T operand{};
    result = ReadTypedInput(operand, inputs, name);
    if (result < 0) return result;
    if (mode_ == LogicalMode::Divide && operand == T{0}) return S_FALSE;
    accumulator = Step(mode_, accumulator, operand);
  }
  return WriteTypedOutput(accumulator, outputs, "result");
}

}  // namespace ZEM::ExecutionGraph
