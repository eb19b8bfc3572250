#include "pools/executiongraph/debugger/Debugger.h"

#include <algorithm>
#include <utility>

#include "pools/executiongraph/debugger/DebugSessions.h"
#include "pools/executiongraph/definition/Block.h"
#include "pools/executiongraph/engine/Engine.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

std::vector<std::string> ReadBreakPoints(const Parameters& from) {
  std::vector<std::string> ids;
  std::vector<std::unique_ptr<Parameters>> items;
  if (from.ReadParametersArray("breakPoints", U("Parameters"), items) < 0) return ids;
  for (const auto& item : items) {
    std::string id;
    item->ReadString("blockId", id);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

Debugger::Debugger(const Parameters& config) : blank_(std::make_unique<Parameters>(config.CreateEmptyParameters())) {
  bool breakOnStart = false;
  if (config.Exists("breakOnStart")) config.ReadBool("breakOnStart", breakOnStart);
  if (breakOnStart) state_ = DebugState::Break;
  if (config.Exists("breakPoints")) breakPoints_ = ReadBreakPoints(config);
  config.ReadBool("blockDebugCall", blockDebugCall_);
  config.ReadBool("progressEvents", progressEvents_);
  config.ReadBool("runState", runState_);
  config.ReadBool("blockState", blockState_);
  config.ReadBool("connectionState", connectionState_);
}

Debugger::~Debugger() {
  if (auto sessions = sessions_.lock(); registered_ && sessions) sessions->Unregister(debugId_);
}

void Debugger::SetRegistration(std::weak_ptr<DebugSessions> sessions, std::weak_ptr<Engine> engine, uint32_t debugId) {
  sessions_ = std::move(sessions);
  engine_ = std::move(engine);
  debugId_ = debugId;
  registered_ = true;
}

bool Debugger::ShouldBreakBefore(const Block& block, const std::function<void()>& onBreak,
                                 const std::function<void(const Block& held)>& onUnbreak) {
  const bool paused = state_ == DebugState::Break;
  const bool hit = !paused && held_ != &block &&
                   std::find(breakPoints_.begin(), breakPoints_.end(), block.Id()) != breakPoints_.end();
  if (paused || hit) {
    state_ = DebugState::Break;
    if (held_ == nullptr) {
      held_ = &block;
      onBreak();
      BreakAll();
    }
    return true;
  }
  if (const Block* released = std::exchange(held_, nullptr)) onUnbreak(*released);
  if (state_ == DebugState::StepOver) state_ = DebugState::Break;
  return false;
}

Parameters Debugger::MakeRequest(const char* debugRequest) const {
  Parameters request = blank_->CreateEmptyParameters();
  request.WriteString("debugRequest", debugRequest);
  return request;
}

void Debugger::ForwardToAll(const Parameters& request) {
  // A nested run may end while it handles the request: walk a copy.
  const auto sessions = nested_;
  for (const auto& [key, session] : sessions) ForwardToNested(key, request);
}

void Debugger::BreakAll() {
  state_ = DebugState::Break;
  ForwardToAll(MakeRequest("breakAll"));
}

void Debugger::Continue() {
  state_ = DebugState::Running;
  ForwardToAll(MakeRequest("continue"));
}

long Debugger::HandleRequest(const Parameters& request) {
  uint32_t debugId = 0;
  if (request.ReadUint32("debugId", debugId) < 0) return S_OK;
  std::string what;
  request.ReadString("debugRequest", what);
  if (what == "breakPoints") {
    if (!request.Exists("breakPoints")) return S_OK;
    Parameters forward = MakeRequest("breakPoints");
    request.Extract("breakPoints", forward, "breakPoints");
    ForwardToAll(forward);
    breakPoints_ = ReadBreakPoints(request);
    return S_OK;
  }
  if (what == "continue") {
    Continue();
    return S_OK;
  }
  if (what == "breakAll") {
    BreakAll();
    return S_OK;
  }
  std::string contextId;
  request.ReadString("contextId", contextId);
  const SessionKey* target = nullptr;
  for (const auto& [key, session] : nested_) {
    const std::string& id = session.block->Id();
    const bool addressed = id.empty() || contextId.find(id) != std::string::npos;
    if (addressed && (target == nullptr || key.first >= target->first)) target = &key;
  }
  if (target != nullptr) return ForwardToNested(SessionKey(*target), request);
  if (what == "stepOver") {
    state_ = DebugState::StepOver;
  } else if (what == "stepInto") {
    if (held_ != nullptr && held_->Type() == BlockType::ExecutionGraph) state_ = DebugState::StepInto;
  } else if (what == "stepOut") {
    Continue();
  } else if (what == "breakBlockData") {
    auto data = std::make_unique<Parameters>(blank_->CreateEmptyParameters());
    if (request.ReadParameters("breakBlockData", U("Parameters"), *data) >= 0) replacement_ = std::move(data);
  }
  return S_OK;
}

long Debugger::ForwardToNested(const SessionKey& key, const Parameters& request) {
  const uint32_t execution = key.first;
  auto it = nested_.find(key);
  if (it == nested_.end()) return S_OK;
  const NestedSession session = it->second;
  Parameters forward = blank_->CreateEmptyParameters();
  forward.WriteUint32("debugId", session.debugId);
  for (const char* key : {"debugRequest", "contextId", "breakPoints", "breakBlockData"}) {
    if (request.Exists(key)) request.Extract(key, forward, key);
  }
  auto engine = engine_.lock();
  if (!engine) return E_FAIL;
  if (session.block->GetNodeIdSelector() == kLocalSelector) {
    auto sessions = sessions_.lock();
    return sessions ? sessions->Route(engine->GetNode(), forward) : E_FAIL;
  }
  BlockRuntime* runtime = engine->FindRuntime(session.block->Id());
  return runtime != nullptr ? runtime->ForwardDebugRequest(execution, forward) : E_FAIL;
}

bool Debugger::AddNestedSession(uint32_t execution, const Block& block, uint32_t debugId) {
  return nested_.emplace(SessionKey(execution, block.Id()), NestedSession{&block, debugId}).second;
}

void Debugger::DropNestedSession(uint32_t execution, const std::string& blockId) {
  nested_.erase(SessionKey(execution, blockId));
}

bool Debugger::TakeReplacementData(Parameters& data) {
  if (!replacement_) return false;
  data = std::move(*replacement_);
  replacement_.reset();
  return true;
}

void Debugger::WriteNestedConfig(Parameters& config) {
  config.WriteBool("breakOnStart", state_ == DebugState::StepInto);
  if (state_ == DebugState::StepInto) state_ = DebugState::Break;
  std::vector<Parameters> points;
  for (const auto& id : breakPoints_) {
    Parameters point = blank_->CreateEmptyParameters();
    point.WriteString("blockId", id);
    points.push_back(std::move(point));
  }
  config.WriteParametersArray("breakPoints", U("Parameters"), points);
  config.WriteBool("blockDebugCall", blockDebugCall_);
  config.WriteBool("progressEvents", progressEvents_);
  config.WriteBool("runState", runState_);
  config.WriteBool("blockState", blockState_);
  config.WriteBool("connectionState", connectionState_);
}

}  // namespace ZEM::ExecutionGraph
