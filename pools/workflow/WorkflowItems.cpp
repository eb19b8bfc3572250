/*
 * Runs a tree of items against an `ItemRun`. Start goes down the tree, and an item answers 0 when
 * it has to wait, `kDone` when nothing is left, or a failure code. Ends come back up as names: a
 * parent adds its listener to a child before starting it, and the child's Notify calls it. A
 * failure met while handling such a report goes to the run's Fail. The read functions build the
 * tree from JSON; its start actions refer to definitions owned by the `flows` map, which must
 * outlive them.
 */
#include "pools/workflow/WorkflowItems.h"

#include <algorithm>

#include "HX/Result.h"
#include "pools/workflow/Members.h"
#include "pools/workflow/WorkflowDefinition.h"

namespace ZEM {

using workflow::Members;

void WorkflowItem::Notify(const VELUnicodeString& name) {
  // A listener may lead to more listeners being added; those hear the next report, not this one.
  const std::vector<Listener> listeners = listeners_;
  // Return codes are dropped here; a sequence or join that fails has told the run itself by then.
  for (const auto& listener : listeners) listener(name);
}

// ---- Start actions ----------------------------------------------------------------------------------------------

long StartAction::Start(ItemRun& run, VELUnicodeString& error) { return run.StartFlow(flow_, *this, error); }

long StartAction::OnFlowFinished(const VELUnicodeString& name) {
  Notify(name);
  return 0;
}

// ---- Sequences ------------------------------------------------------------------------------------------------------

long Sequence::Start(ItemRun& run, VELUnicodeString& error) {
  run_ = &run;
  queue_.clear();
  // The queue borrows raw pointers while `items_` keeps ownership, so a later start can queue the
  // same items again.
  for (const auto& item : items_) queue_.push_back(item.get());
  return Advance(error);
}

// Starts items until one has to wait. With items A, B and C where B is done at once, Start
// launches A and returns 0; A's report runs B, passes straight on to C and waits again; C's report
// finds the queue empty and gives `kDone`.
long Sequence::Advance(VELUnicodeString& error) {
  while (!queue_.empty()) {
    WorkflowItem* next = queue_.front();
    queue_.pop_front();
    next->AddListener([this](const VELUnicodeString& name) { return OnFlowFinished(name); });
    const long rc = next->Start(*run_, error);
    if (FAILED(rc)) {
      // Dropping the rest keeps a later report from starting the items behind the failed one.
      queue_.clear();
      return E_FAIL;
    }
    if (rc != kDone) return 0;
  }
  return kDone;
}

long Sequence::OnFlowFinished(const VELUnicodeString& name) {
  VELUnicodeString error;
  const long rc = Advance(error);
  if (FAILED(rc)) {
    run_->Fail(error);
    return E_FAIL;
  }
  // The parent hears just the name that emptied the queue, so a join outside cannot wait for the
  // earlier ones.
  if (rc == kDone) Notify(name);
  return 0;
}

// Advance adds a listener each time it starts an item; dropping the old ones here keeps a report
// from arriving twice after a restart.
void Sequence::Reset() {
  WorkflowItem::Reset();
  queue_.clear();
  for (const auto& item : items_) item->Reset();
}

// ---- Joins ----------------------------------------------------------------------------------------------------------

long Join::OnFlowFinished(const VELUnicodeString& name) {
  if (started_) return 0;
  // Takes out every occurrence, so a name listed twice needs one report.
  awaited_.erase(std::remove(awaited_.begin(), awaited_.end(), name), awaited_.end());
  if (!awaited_.empty()) return 0;
  // Set before the follow-up starts, so a name reported during that start cannot start it again.
  started_ = true;
  long rc = WorkflowItem::kDone;
  if (followUp_) {
    followUp_->AddListener([this](const VELUnicodeString&) { return parallel_->OnJoinFinished(); });
    VELUnicodeString error;
    rc = followUp_->Start(*run_, error);
    if (FAILED(rc)) {
      run_->Fail(error);
      return E_FAIL;
    }
  }
  // An empty follow-up is done at once.
  if (rc == WorkflowItem::kDone) return parallel_->OnJoinFinished();
  return 0;
}

void Join::Reset() {
  started_ = false;
  if (followUp_) followUp_->Reset();
}

// ---- Parallels ------------------------------------------------------------------------------------------------------

long Parallel::Start(ItemRun& run, VELUnicodeString& error) {
  running_ = 0;
  reported_ = false;
  pendingJoins_ = static_cast<uint32_t>(joins_.size());
  // Joins need their parallel and run before a branch starts, since the first report may use both.
  for (const auto& join : joins_) join->Bind(*this, run);
  for (const auto& branch : branches_) {
    branch->AddListener([this](const VELUnicodeString& name) { return OnFlowFinished(name); });
    const long rc = branch->Start(run, error);
    if (FAILED(rc)) return E_FAIL;
    // A branch that is done at once reports no name, so it is not counted.
    if (rc != kDone) ++running_;
  }
  // Joins that wait for names no branch will report leave the parallel waiting; the run sees that nothing is left
  // pending and ends.
  if (running_ == 0 && pendingJoins_ == 0) return kDone;
  return 0;
}

// With branches A and B and one join on both without a follow-up, the counts start at 2 running
// and 1 pending. A leaves 1 and 1, B leaves 0 and 1, and the join then calls OnJoinFinished, which
// reaches 0 and 0 and reports.
long Parallel::OnFlowFinished(const VELUnicodeString& name) {
  if (running_ > 0) --running_;
  if (running_ == 0 && pendingJoins_ == 0) {
    ReportIfDone();
    return 0;
  }
  for (const auto& join : joins_) {
    if (FAILED(join->OnFlowFinished(name))) return E_FAIL;
  }
  return 0;
}

long Parallel::OnJoinFinished() {
  if (pendingJoins_ > 0) --pendingJoins_;
  if (running_ == 0 && pendingJoins_ == 0) ReportIfDone();
  return 0;
}

void Parallel::ReportIfDone() {
  if (reported_) return;
  reported_ = true;
  Notify("parallel finished");
}

void Parallel::Reset() {
  WorkflowItem::Reset();
  for (const auto& branch : branches_) branch->Reset();
  for (const auto& join : joins_) join->Reset();
}

// ---- Reading item lists -------------------------------------------------------------------------------------------

namespace {

std::unique_ptr<Sequence> SequenceOf(WorkflowItem::List items) {
  return items.empty() ? nullptr : std::make_unique<Sequence>(std::move(items));
}

std::unique_ptr<Join> ReadJoin(const JSON::JIStream& object, const WorkflowItem::Flows& flows) {
  std::vector<VELUnicodeString> awaited;
  std::unique_ptr<Sequence> followUp;
  Members members(true);
  members.strings = [&](const VELUnicodeString&, const std::vector<VELUnicodeString>& names) {
    awaited.insert(awaited.end(), names.begin(), names.end());
    return true;
  };
  members.objects = [&](const VELUnicodeString&, const std::vector<JSON::JIStream>& list) {
    followUp = SequenceOf(WorkflowItem::ReadList(list, flows));
    return true;
  };
  object.Apply(members);
  // Without names the join would fire on the first report whatever it was, so it is dropped along
  // with its follow-up.
  if (awaited.empty()) return nullptr;
  return std::make_unique<Join>(std::move(awaited), std::move(followUp));
}

std::unique_ptr<WorkflowItem> ReadParallel(const JSON::JIStream& object, const WorkflowItem::Flows& flows) {
  WorkflowItem::List branches;
  std::vector<std::unique_ptr<Join>> joins;
  Members members(true);
  members.objects = [&](const VELUnicodeString& key, const std::vector<JSON::JIStream>& list) {
    if (key == "parallel") {
      for (auto& item : WorkflowItem::ReadList(list, flows)) branches.push_back(std::move(item));
      return true;
    }
    for (const auto& joinObject : list) {
      if (auto join = ReadJoin(joinObject, flows)) joins.push_back(std::move(join));
    }
    return true;
  };
  object.Apply(members);
  return std::make_unique<Parallel>(std::move(branches), std::move(joins));
}

}  // namespace

WorkflowItem::List WorkflowItem::ReadList(const std::vector<JSON::JIStream>& objects, const Flows& flows) {
  List items;
  for (const auto& object : objects) {
    if (object.Exist("parallel")) {  // NOLINT(bugprone-branch-clone): a join is read as a parallel, after a start
      items.push_back(ReadParallel(object, flows));
    } else if (object.Exist("start")) {
      Members members(true);
      members.text = [&](const VELUnicodeString&, const VELUnicodeString& name) {
        auto flow = flows.find(name);
        // A name without a definition adds no item.
        if (flow != flows.end()) items.push_back(std::make_unique<StartAction>(*flow->second));
        return true;
      };
      object.Apply(members);
    } else if (object.Exist("join")) {
      items.push_back(ReadParallel(object, flows));
    } else if (object.Exist("sequence")) {
      if (auto sequence = SequenceOf(ReadList(object.ReadObjects("sequence"), flows))) {
        items.push_back(std::move(sequence));
      }
    }
  }
  return items;
}

}  // namespace ZEM
