// The array modes of Logical blocks: one algorithm for every element type.
#include <cmath>
#include <type_traits>

#include "pools/executiongraph/blocks/LogicalImplementation.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

// Gives `ArrayOperation` one set of calls for every element type. Plain values forward to
// `ValueOps`, and `Make` ignores its argument because a default value is enough.
template <typename E>
struct ElementOps {
  static E Make(const Parameters&) { return E{}; }
  static long ReadArray(const Parameters& p, const char* key, std::vector<E>& v) {
    return ValueOps<E>::ReadArray(p, key, v);
  }
  static long WriteArray(Parameters& p, const char* key, const std::vector<E>& v) {
    return ValueOps<E>::WriteArray(p, key, v);
  }
  static long Read(const Parameters& p, const char* key, E& v) { return ValueOps<E>::Read(p, key, v); }
  static long Write(Parameters& p, const char* key, const E& v) { return ValueOps<E>::Write(p, key, v); }
  static bool Equal(const E& a, const E& b) { return a == b; }
};

// Arrays of objects, whatever their element type, are read and written as "Parameters".
template <>
struct ElementOps<Parameters> {
  // An object cannot start from a plain default here: it is created from an existing parameter
  // set, which is why `Make` takes one.
  static Parameters Make(const Parameters& registry) { return registry.CreateEmptyParameters(); }
  static long ReadArray(const Parameters& p, const char* key, std::vector<Parameters>& v) {
    return p.ReadParametersArray(key, U("Parameters"), v);
  }
  static long WriteArray(Parameters& p, const char* key, const std::vector<Parameters>& v) {
    return p.WriteParametersArray(key, U("Parameters"), v);
  }
  static long Read(const Parameters& p, const char* key, Parameters& v) {
    return p.ReadParameters(key, U("Parameters"), v);
  }
  static long Write(Parameters& p, const char* key, const Parameters& v) {
    return p.WriteParameters(key, U("Parameters"), v);
  }
  static bool Equal(const Parameters& a, const Parameters& b) { return a == b; }
};

// Name of the input that holds the array to work on. `ArrayOperation` also uses it to tell that
// array from the inputs that carry values.
const char* InputLabel(LogicalMode mode) {
  switch (mode) {
    case LogicalMode::ArrayConcat:
      return "array1";
    case LogicalMode::ArrayGet:
    case LogicalMode::ArrayGetIndex:
    case LogicalMode::ArrayLength:
      return "array";
    default:
      return "arrayIn";
  }
}

// Null marks the modes that give back no array; `ArrayOperation` then skips its final write.
const char* OutputLabel(LogicalMode mode) {
  switch (mode) {
    case LogicalMode::ArrayConcat:
      return "newArray";
    case LogicalMode::ArrayGet:
    case LogicalMode::ArrayGetIndex:
    case LogicalMode::ArrayLength:
      return nullptr;
    default:
      return "arrayOut";
  }
}

}  // namespace

// Picks the element type from the declared type of the array input, then runs the one algorithm
// for it. A missing input, or a type that is neither known to the visitor nor ends in "[]", fails.
long LogicalImplementation::ExecuteArrayOperation(const Parameters& inputs, Parameters& outputs) const {
  const char* in = InputLabel(mode_);
  const char* out = OutputLabel(mode_);
  std::string type;
  if (!inputs.Exists(in, type)) return E_FAIL;
  long result = E_FAIL;
  const bool typed = VisitArrayElementType(
      type, [&](auto tag) { result = ArrayOperation<typename decltype(tag)::type>(inputs, outputs, in, out); });
  if (typed) return result;
  if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) {
    return ArrayOperation<Parameters>(inputs, outputs, in, out);
  }
  return E_FAIL;
}

// Works on a copy of the input array read into a vector: the mode's case changes the copy or
// writes a single output, and the end writes the copy out for modes with an output label.
template <typename E>
long LogicalImplementation::ArrayOperation(const Parameters& inputs, Parameters& outputs, const char* in,
                                           const char* out) const {
  using Ops = ElementOps<E>;
  std::vector<E> array;
  if (Ops::ReadArray(inputs, in, array) < 0) return E_FAIL;
  const size_t count = array.size();
  // Visits the inputs other than the array itself, in the order of the parameter set, and stops at
  // the first failure.
  auto others = [&](bool skipIndex, auto&& visit) -> long {
    for (auto it = inputs.Begin(); it != inputs.End(); ++it) {
      const std::string& name = it.GetNameAsString();
      if (name == in || (skipIndex && name == "index")) continue;
      if (long r = visit(name.c_str()); r < 0) return r;
    }
    return S_OK;
  };
  // An index outside the array, or one that does not read, fails the operation.
  auto readIndex = [&](size_t limit, size_t& position) -> bool {
    int32_t index = 0;
    // `limit` is exclusive. For an array of three, the modes that need an existing element accept
    // 0 to 2.
    if (ReadTypedInput(index, inputs, "index") != S_OK || index < 0 || static_cast<size_t>(index) >= limit) {
      return false;
    }
    position = static_cast<size_t>(index);
    return true;
  };
  long result = S_OK;
  size_t p = 0;
  switch (mode_) {
    case LogicalMode::ArrayPush:
    case LogicalMode::ArrayInsert:
    case LogicalMode::ArrayUnshift: {
      // One more than the count is allowed, so that inserting at the end works: an array of three
      // takes positions 0 to 3.
      if (mode_ == LogicalMode::ArrayInsert && !readIndex(count + 1, p)) return E_FAIL;
      // "index" is no value to add. It is skipped in all three modes, though only an insert reads
      // it.
      const bool skipIndex = true;
      result = others(skipIndex, [&](const char* name) -> long {
        E value = Ops::Make(inputs);
        if (Ops::Read(inputs, name, value) < 0) return E_FAIL;
        if (mode_ == LogicalMode::ArrayPush) {
          array.push_back(std::move(value));
        } else {
          // Moving `p` on after each insertion keeps several values in the order visited: a and b
          // inserted at 1 into x, y give x, a, b, y. An unshift starts at 0 and gives a, b, x, y.
          array.insert(array.begin() + static_cast<std::ptrdiff_t>(p++), std::move(value));
        }
        return S_OK;
      });
      if (result < 0) return result;
      break;
    }
    case LogicalMode::ArrayGet:
    case LogicalMode::ArrayPop:
    case LogicalMode::ArrayShift:
    case LogicalMode::ArrayRemove: {
      // Besides refusing an empty array, this keeps `count - 1` below from wrapping around.
      if (count == 0) return E_FAIL;
      if (mode_ == LogicalMode::ArrayPop) {
        p = count - 1;
      } else if (mode_ != LogicalMode::ArrayShift && !readIndex(count, p)) {
        return E_FAIL;
      }
      // Written before the erase, while `p` still refers to the element taken.
      result = Ops::Write(outputs, "value", array[p]);
      if (result < 0) return result;
      if (mode_ != LogicalMode::ArrayGet) array.erase(array.begin() + static_cast<std::ptrdiff_t>(p));
      break;
    }
    case LogicalMode::ArraySet: {
      if (!readIndex(count, p)) return E_FAIL;
      // The new value is read in full before the array changes, so one that is missing or does not
      // read fails the operation.
      E value = Ops::Make(inputs);
      if (Ops::Read(inputs, "value", value) < 0) return E_FAIL;
      array[p] = std::move(value);
      break;
    }
    case LogicalMode::ArrayLength:
      result = WriteTypedOutput(static_cast<uint64_t>(count), outputs, "length");
      break;
    case LogicalMode::ArrayGetIndex: {
      E value = Ops::Make(inputs);
      if (Ops::Read(inputs, "value", value) < 0) return E_FAIL;
      // Stops at the first equal element. Without a match "index" is not written and the operation
      // still succeeds, so a caller must test for the output.
      for (size_t i = 0; i < count; ++i) {
        if (Ops::Equal(array[i], value)) {
          result = WriteTypedOutput(static_cast<int32_t>(i), outputs, "index");
          break;
        }
      }
      break;
    }
    case LogicalMode::ArrayConcat: {
      // This mode has no position to read, so an input named "index" is an array to append like
      // any other.
      const bool skipIndex = false;
      result = others(skipIndex, [&](const char* name) -> long {
        std::vector<E> more;
        // Each further input must read as an array of the first one's element type; otherwise the
        // whole operation fails.
        if (Ops::ReadArray(inputs, name, more) < 0) return E_FAIL;
        // `auto&&` also binds to the proxy elements that a `std::vector<bool>` yields, which a
        // plain `auto&` would not.
        for (auto&& element : more) array.push_back(std::move(element));
        return S_OK;
      });
      if (result < 0) return result;
      break;
    }
    default:
      // Modes that are not array operations end here.
      return E_FAIL;
  }
  // Reached by the modes that only read: get, index search and length. The others write the whole
  // changed array, even when it became empty.
  if (out == nullptr) return result;
  return Ops::WriteArray(outputs, out, array);
}

}  // namespace ZEM::ExecutionGraph
