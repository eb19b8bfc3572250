// One run of an ArrayMap block: its inner graph once per element of the input array, all elements at once on one
// shared node table, and one final answer with the states, successes and errors of all elements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ZEM/Channel.h"
#include "ZEM/Parameters.h"
#include "pools/executiongraph/engine/Engine.h"

namespace ZEM::ExecutionGraph {

class ZEM_INTERNAL ArrayMapRun : public std::enable_shared_from_this<ArrayMapRun> {
 public:
  ArrayMapRun(Node& node, std::shared_ptr<const Block> block);
  ~ArrayMapRun();

  /// Splits the input and starts every element; the result of the last start, or of the final answer.
  long Start(const Parameters& inputs, const Channel& channel);
  bool IsRunning() const { return channel_.has_value(); }
  /// True once the final answer was given.
  bool Answered() const { return answered_; }
  void Abandon() { channel_.reset(); }

  /// One parameter set per element of "input", each with "sharedData" and "index". S_FALSE without "input" (no
  /// element), E_FAIL when it is no array or an element does not read.
  static long SplitInputs(const Parameters& inputs, std::vector<Parameters>& elements);

 private:
  enum class State : uint32_t { Succeeded = 0, Failed = 1, Running = 2 };
  struct Element {
    std::optional<Parameters> result;
    std::shared_ptr<Engine> engine;
    State state = State::Running;
  };

  long OnElementEnd(size_t index, const Parameters& answer, State state);
  long OnSelectFailure(const std::string& pool, const std::string& selector, uint32_t instance, uint64_t index);
  void OnRelease(uint64_t index);
  long Finish();
  bool Gather(Parameters& out) const;
  bool JoinSuccesses(Parameters& out) const;

  Node& node_;
  std::optional<Channel> channel_;
  std::shared_ptr<const Block> block_;
  std::shared_ptr<NodeConnections> connections_;
  std::vector<Element> elements_;
  size_t pending_ = 0;
  bool answered_ = false;
  std::set<size_t> waiting_;  // Elements whose starts wait for a free instance, in index order.
};

}  // namespace ZEM::ExecutionGraph
