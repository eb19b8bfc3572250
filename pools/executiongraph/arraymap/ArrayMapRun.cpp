/*
 * Runs one engine per element of the "input" array and gathers their ends into a single answer.
 * `Start` splits the input, wires the shared connections' callbacks to the run and executes the
 * engines in index order. Each end passes through `OnElementEnd`, which stores the result, lowers
 * `pending_` and calls `Finish`; that answers once nothing is pending and `channel_` is still set.
 * An engine that has to wait for an instance puts its index in `waiting_`, and a release by
 * another element resumes it. The callbacks hold the run weakly, so whoever started it must keep
 * it alive until it answers.
 */
#include "pools/executiongraph/arraymap/ArrayMapRun.h"

#include <set>

#include "ZEM/Node.h"
#include "pools/executiongraph/values/Strings.h"
#include "pools/executiongraph/values/ValueTypes.h"

namespace ZEM::ExecutionGraph {

ArrayMapRun::ArrayMapRun(Node& node, std::shared_ptr<const Block> block) : node_(node), block_(std::move(block)) {
  // The cast is unchecked: the block given must be one whose implementation is a
  // `GraphImplementation`.
  const auto& graph = static_cast<const GraphImplementation&>(*block_->Implementation());
  connections_ = std::make_shared<NodeConnections>(&graph.Selectors(), graph.DefaultTimeout());
}

ArrayMapRun::~ArrayMapRun() {
  // Engines are shared pointers and may outlive the run, so each is told to abandon its work
  // rather than merely released.
  for (auto& element : elements_) {
    if (element.engine) element.engine->Abandon();
  }
}

long ArrayMapRun::SplitInputs(const Parameters& inputs, std::vector<Parameters>& elements) {
  std::string type;
  if (!inputs.Exists("input", type)) return S_FALSE;
  // Failure is the starting value: a typed array gets S_OK only after its last element was added,
  // so an early return from the visitor needs no code of its own.
  long result = E_FAIL;
  auto add = [&](auto&& write) {
    Parameters element = inputs.CreateEmptyParameters();
    if (write(element) < 0) return false;
    elements.push_back(std::move(element));
    return true;
  };
  const bool typed = VisitArrayElementType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    std::vector<T> values;
    if (ValueOps<T>::ReadArray(inputs, "input", values) < 0) return;
    for (const auto& value : values) {
      if (!add([&](Parameters& element) { return ValueOps<T>::Write(element, "input", value); })) return;
    }
    result = S_OK;
  });
  // Reached for element types that the visitor does not know: any other name ending in "[]" is
  // read as an array of objects. The length test refuses a bare "[]", which names no element type.
  if (!typed && type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) {
    std::vector<Parameters> values;
    if (inputs.ReadParametersArray("input", U("Parameters"), values) >= 0) {
      result = S_OK;
      for (const auto& value : values) {
        if (!add([&](Parameters& element) { return element.WriteParameters("input", U("Parameters"), value); })) {
          result = E_FAIL;
          break;
        }
      }
    }
  }
  if (result < 0) {
    // Elements added before the failure are dropped, so a caller never sees part of a split.
    elements.clear();
    return E_FAIL;
  }
  // "index" is the position in the input array, from 0: three elements get 0, 1 and 2.
  for (size_t i = 0; i < elements.size(); ++i) {
    if (inputs.Exists("sharedData")) inputs.Extract("sharedData", elements[i], "sharedData");
    elements[i].WriteInt32("index", static_cast<int32_t>(i));
  }
  return S_OK;
}

long ArrayMapRun::Start(const Parameters& inputs, const Channel& channel) {
  EntryScope scope;
  // An answer given inside `Execute` may make the owner drop the run; this reference keeps the
  // members valid until `Start` returns.
  auto self = shared_from_this();
  std::vector<Parameters> split;
  // S_FALSE passes this test: without "input" the run has no elements and goes on to answer
  // success. A failed split returns before `channel_` is set, so the run never counts as running.
  if (SplitInputs(inputs, split) < 0) return E_FAIL;
  channel_ = channel;
  elements_.resize(split.size());
  // The full count is set before any engine starts. If the first of three elements ends inside its
  // own `Execute`, `pending_` goes from 3 to 2 and `Finish` does not answer early.
  pending_ = split.size();
  connections_->SetMultiplier(static_cast<uint32_t>(std::max<size_t>(1, split.size())));
  // The run owns the connections and the engines, and these own the callbacks; a strong reference
  // captured there would form a cycle, and the run would never be destroyed.
  std::weak_ptr<ArrayMapRun> weak = weak_from_this();
  connections_->SetSelectFailureCallback(
      [weak](const std::string& pool, const std::string& selector, uint32_t instance, uint64_t index) -> long {
        auto run = weak.lock();
        return run ? run->OnSelectFailure(pool, selector, instance, index) : S_OK;
      });
  connections_->SetReleaseCallback([weak](uint64_t index) {
    if (auto run = weak.lock()) run->OnRelease(index);
  });
  long result = S_OK;
  for (size_t i = 0; i < split.size(); ++i) {
    auto onSuccess = [weak, i](const Parameters& answer) -> long {
      auto run = weak.lock();
      return run ? run->OnElementEnd(i, answer, State::Succeeded) : S_OK;
    };
    // Progress from inside an element is dropped; the run reports its own, one item for each
    // element that ends.
    auto onProgress = [](const Parameters&) -> long { return S_OK; };
    auto onError = [weak, i](const Parameters& answer) -> long {
      auto run = weak.lock();
      return run ? run->OnElementEnd(i, answer, State::Failed) : S_OK;
    };
    auto engine = std::make_shared<Engine>(node_, block_, connections_, i, onSuccess, onProgress, onError);
    engine->SetOnDeferred([weak, i] {
      if (auto run = weak.lock()) run->waiting_.insert(i);
    });
    // Stored before `Execute`, because a release or a Select failure during that call looks the
    // engine up here.
    elements_[i].engine = engine;
    result = engine->Execute(split[i], channel);
    // A failure after the element has answered is the answer's business.
    if (result < 0 && !engine->IsRunning()) result = S_OK;
    if (result < 0) break;
  }
  if (result < 0) return result;
  // Gives the answer when there are no elements. If the last element already ended in the loop,
  // `channel_` is empty by now and this does nothing.
  return Finish();
}

long ArrayMapRun::OnElementEnd(size_t index, const Parameters& answer, State state) {
  Element& element = elements_[index];
  // Only the first end of an element counts. A second one would lower `pending_` again, giving the
  // answer too early or wrapping the count below zero.
  if (element.state == State::Running) {
    element.result = answer;
    element.state = state;
    --pending_;
    // The engine stays with the run: a call that it made may still hold an instance of the shared table, and only
    // the engine gives it back, at that call's final answer, for the elements that wait for it.
    if (channel_) {
      Parameters progress = node_.CreateParameters();
      Parameters item = node_.CreateParameters();
      item.WriteInt32("inputIndex", static_cast<int32_t>(index));
      item.WriteInt32("state", static_cast<int32_t>(state));
      item.DeclareAsObject(U("ZEMExecGraphArrayMapProgress"));
      progress.WriteParametersArray("progress", U("ZEMExecGraphArrayMapProgress"), std::vector<Parameters>{item});
      // A copy, since the receiver of the progress may call `Abandon`, which resets `channel_`
      // during the call.
      Channel channel = *channel_;
      channel.AnswerProgress(progress);
    }
  }
  return Finish();
}

long ArrayMapRun::OnSelectFailure(const std::string& pool, const std::string& selector, uint32_t instance,
                                  uint64_t index) {
  // The index is the element's own, as given to its engine; one outside the array is ignored.
  if (index >= elements_.size()) return S_OK;
  // With a selector "s" and instance 2 the text reads "(s #2)", without a selector "(#2)".
  const std::string name = selector.empty() ? std::string() : selector + " ";
  const std::string description = "A Select on pool " + pool + " (" + name + "#" + std::to_string(instance) +
                                  ") fails at step " + std::to_string(index) + ".";
  const Parameters error = BuildError(block_->ErrorPort(), 504, description, node_.CreateParameters(), false);
  auto engine = elements_[index].engine;  // The element's end may be the last thing that holds the run.
  // The element is ended with this error before its engine hears of the failure, so whatever the
  // engine then answers comes second and is not recorded.
  const long result = OnElementEnd(index, error, State::Failed);
  if (engine) engine->OnSelectFailure(pool, selector, instance);
  return result;
}

void ArrayMapRun::OnRelease(uint64_t index) {
  // Only the elements that wait for an instance are woken, in index order.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (size_t other : waiting) {
    // The releasing element is not resumed by its own release but stays in the set: with 1, 3 and
    // 5 waiting and a release by 3, elements 1 and 5 are resumed and 3 keeps waiting.
    if (other == index) {
      waiting_.insert(other);
      continue;
    }
    auto engine = elements_[other].engine;
    if (engine && engine->IsRunning()) engine->Resume();
  }
}

long ArrayMapRun::Finish() {
  if (pending_ != 0 || !channel_) return S_OK;
  Parameters out = node_.CreateParameters();
  const bool succeeded = Gather(out);
  // The channel is taken out and the run marked as answered before the call, so a re-entrant
  // `Finish` cannot answer twice and the receiver already sees the run as ended.
  Channel channel = std::move(*channel_);
  channel_.reset();
  answered_ = true;
  return succeeded ? channel.AnswerSuccess(out) : channel.AnswerError(out);
}

bool ArrayMapRun::Gather(Parameters& out) const {
  std::vector<Parameters> states;
  std::vector<Parameters> errors;
  size_t successes = 0;
  bool allSucceeded = true;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const Element& element = elements_[i];
    // Position among the successes or among the errors, counted apart: ends of success, failure,
    // success give 0, 0 and 1. The states follow input order, not the order in which the elements
    // ended.
    int32_t outputIndex = -1;
    if (element.result && element.state == State::Succeeded) {
      outputIndex = static_cast<int32_t>(successes++);
    } else if (element.result && element.state == State::Failed) {
      outputIndex = static_cast<int32_t>(errors.size());
      Parameters error = node_.CreateParameters();
      error.WriteInt32("inputIndex", static_cast<int32_t>(i));
      error.WriteParameters("error", *element.result);
      error.DeclareAsObject(U("ZEMExecGraphArrayMapError"));
      errors.push_back(std::move(error));
    }
    if (element.state != State::Succeeded) allSucceeded = false;
    Parameters state = node_.CreateParameters();
    state.WriteInt32("state", static_cast<int32_t>(element.state));
    state.WriteInt32("outputIndex", outputIndex);
    state.DeclareAsObject(U("ZEMExecGraphArrayMapState"));
    states.push_back(std::move(state));
  }
  out.WriteParametersArray("state", U("ZEMExecGraphArrayMapState"), states);
  // Joined even when elements failed, so an error answer still carries the successes. A failed
  // join alone also turns the answer into an error, then with an empty "error" array.
  const bool joined = JoinSuccesses(out);
  if (allSucceeded && joined) return true;
  out.WriteParametersArray("error", U("ZEMExecGraphArrayMapError"), errors);
  return false;
}

bool ArrayMapRun::JoinSuccesses(Parameters& out) const {
  std::vector<const Parameters*> results;
  for (const auto& element : elements_) {
    if (element.result && element.state == State::Succeeded) results.push_back(&*element.result);
  }
  if (results.empty()) return true;
  std::string type;
  // The first success sets the type for all; the others are read as that type.
  if (!results.front()->Exists("success", type)) return false;
  bool joined = true;
  auto joinAs = [&](auto tag) {
    using T = typename decltype(tag)::type;
    std::vector<T> values;
    for (const Parameters* result : results) {
      T value{};
      if (ValueOps<T>::Read(*result, "success", value) < 0) {
        // A default value fills the place of one that does not read, so the values after it keep
        // their positions.
        value = T{};
        joined = false;
      }
      values.push_back(value);
    }
    if (ValueOps<T>::WriteArray(out, "success", values) < 0) joined = false;
  };
  if (type == "buffer") {
    joinAs(TypeTag<HX::Binary>{});
    return joined;
  }
  if (VisitScalarType(type, joinAs)) return joined;
  // Results that are arrays themselves are not joined into an array of arrays.
  if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) return false;
  std::vector<Parameters> objects;
  for (const Parameters* result : results) {
    Parameters object = out.CreateEmptyParameters();
    if (result->ReadParameters("success", object) < 0) {
      joined = false;
      continue;
    }
    objects.push_back(std::move(object));
  }
  if (out.WriteParametersArray("success", U("Parameters"), objects) < 0) joined = false;
  return joined;
}

}  // namespace ZEM::ExecutionGraph
