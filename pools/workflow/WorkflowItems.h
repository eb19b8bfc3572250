// The items of a run: they decide when flows start. A start action starts one flow, a sequence runs its items one
// after the other, a parallel starts its branches at once and holds joins that run a follow-up once the names they
// wait for have been reported. Every end travels upward as a name given to the parent's listener.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "HX/JSON.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"

namespace ZEM {

class FlowDefinition;
class StartAction;

/// What the items ask of the run that they belong to; the run implements it.
class ZEM_INTERNAL ItemRun {
 public:
  /// Starts one call of `flow` on behalf of `start`, which hears of that call's end once.
  virtual long StartFlow(const FlowDefinition& flow, StartAction& start, VELUnicodeString& error) = 0;
  /// Ends the run with the workflow error `text` unless it was stopped before.
  virtual void Fail(const VELUnicodeString& text) = 0;

 protected:
  ~ItemRun() = default;
};

class ZEM_INTERNAL WorkflowItem {
 public:
  using Listener = std::function<long(const VELUnicodeString& name)>;
  using Flows = std::map<VELUnicodeString, std::unique_ptr<FlowDefinition>>;
  using List = std::vector<std::unique_ptr<WorkflowItem>>;

  /// What `Start` returns for an item that had nothing to wait for: it is done, and reports nothing.
  static constexpr long kDone = 1;

  virtual ~WorkflowItem() = default;
  /// 0 when the item now waits for reports, `kDone`, or E_FAIL with `error` set by the flow that could not start.
  virtual long Start(ItemRun& run, VELUnicodeString& error) = 0;
  virtual void Reset() { listeners_.clear(); }
  virtual long OnFlowFinished(const VELUnicodeString& name) = 0;

  void AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }
  void ClearListeners() { listeners_.clear(); }
  void Notify(const VELUnicodeString& name);

  /// The items of a list of item objects; objects that make no item are left out.
  static List ReadList(const std::vector<JSON::JIStream>& objects, const Flows& flows);

 private:
  std::vector<Listener> listeners_;
};

/// Starts one flow; done when that start's call has ended.
class StartAction final : public WorkflowItem {
 public:
  explicit StartAction(const FlowDefinition& flow) : flow_(flow) {}
  long Start(ItemRun& run, VELUnicodeString& error) override;
  long OnFlowFinished(const VELUnicodeString& name) override;

 private:
  const FlowDefinition& flow_;
};

/// Runs its items one after the other and reports the name that the last one reported.
class Sequence final : public WorkflowItem {
 public:
  explicit Sequence(List items) : items_(std::move(items)) {}
  long Start(ItemRun& run, VELUnicodeString& error) override;
  void Reset() override;
  long OnFlowFinished(const VELUnicodeString& name) override;

 private:
  long Advance(VELUnicodeString& error);

  List items_;
  std::deque<WorkflowItem*> queue_;
  ItemRun* run_ = nullptr;
};

class Parallel;

/// Waits for names reported by its parallel's branches, then runs its follow-up once.
class Join final {
 public:
  Join(std::vector<VELUnicodeString> awaited, std::unique_ptr<Sequence> followUp)
      : awaited_(std::move(awaited)), followUp_(std::move(followUp)) {}
  void Bind(Parallel& parallel, ItemRun& run) {
    parallel_ = &parallel;
    run_ = &run;
  }
  long OnFlowFinished(const VELUnicodeString& name);
  void Reset();

 private:
  std::vector<VELUnicodeString> awaited_;
  std::unique_ptr<Sequence> followUp_;  // null when the join has nothing to run
  Parallel* parallel_ = nullptr;
  ItemRun* run_ = nullptr;
  bool started_ = false;
};

/// Starts every branch at once and reports "parallel finished" once every branch and every join is done.
class Parallel final : public WorkflowItem {
 public:
  Parallel(List branches, std::vector<std::unique_ptr<Join>> joins)
      : branches_(std::move(branches)), joins_(std::move(joins)) {}
  long Start(ItemRun& run, VELUnicodeString& error) override;
  void Reset() override;
  long OnFlowFinished(const VELUnicodeString& name) override;
  long OnJoinFinished();

 private:
  void ReportIfDone();

  List branches_;
  std::vector<std::unique_ptr<Join>> joins_;
  // Items run on the serving node's compute thread only.
  uint32_t running_ = 0;
  uint32_t pendingJoins_ = 0;
  bool reported_ = false;
};

}  // namespace ZEM
