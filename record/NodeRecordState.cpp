#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "HX/Sync.h"
#include "HX/System.h"
#include "ZEM/Parameters.h"
#include "definitions/TypesImpl.h"
#include "record/RecordHooks.h"
#include "record/RecordSession.h"

namespace ZEM {

/// Shared with the callbacks that the kernel holds: null once the state is gone.
struct NodeRecordState::Alive {
  std::mutex mutex;
  NodeRecordState* state = nullptr;  // guarded by mutex
};

namespace {

constexpr uint32_t kStopWaitMilliseconds = 5000;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Replace(std::string text, const char* from, char to) {
  for (char& c : text) {
    if (std::strchr(from, c)) c = to;
  }
  return text;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

NodeRecordState::NodeRecordState(RecordHost& host) : host_(host), alive_(std::make_shared<Alive>()) {
  alive_->state = this;
}

NodeRecordState::~NodeRecordState() {
  {
    std::lock_guard lock(alive_->mutex);
    alive_->state = nullptr;
  }
  std::lock_guard state(stateMutex_);
  std::lock_guard process(ProcessRecordMutex());
  std::unique_ptr<RecordSession>& session = ProcessRecordSession();
  // No target may keep pointing at this node; a session left without target, or owned by this node, goes.
  if (session && (session->RemoveTargetsOf(this), session->IsEmpty() || session->GetOwner() == this)) {
    if (NodeRecordState* owner = session->GetOwner(); owner && owner != this) owner->forwardedNodes_.clear();
    session.reset();
  }
  clientSession_.reset();
  recorder_.reset();
}

// ---- Hooks.

void NodeRecordState::OnMessage(RecordEvent event, const std::string& pool, const std::string& name, int version,
                                Parameters& message, HX::ChannelId id) {
  if (IsReplayMode()) host_.GetRecordTypes().UntranslateParameters(message);
  if (!hasRecorder_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(stateMutex_);
  if (recorder_ && recorder_->IsBoundTo(id)) {
    recorder_->RecordMessage(event, pool, name, static_cast<uint32_t>(version), message, id);
  }
}

void NodeRecordState::OnAnswer(RecordEvent event, const std::string& pool, const std::string& name, int version,
                               HX::Binary& answer, HX::ChannelId id) {
  if (IsReplayMode()) {
    Parameters translated(host_.GetRecordTypes());
    if (SUCCEEDED(translated.FromBinary(answer)) && host_.GetRecordTypes().TranslateParameters(translated) >= 0) {
      answer = translated.ToBinary(false);
    }
  }
  if (!hasRecorder_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(stateMutex_);
  if (recorder_ && recorder_->IsBoundTo(id)) {
    recorder_->RecordAnswer(event, pool, name, static_cast<uint32_t>(version), answer, id);
  }
}

void NodeRecordState::RecordCommandEnd(const std::string& pool, const std::string& name, int version,
                                       HX::ChannelId id) {
  if (!hasRecorder_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(stateMutex_);
  if (recorder_) recorder_->RecordCommandEnd(pool, name, static_cast<uint32_t>(version), id);
}

void NodeRecordState::SetRecorder(std::unique_ptr<Recorder> recorder) {
  recorder_ = std::move(recorder);
  hasRecorder_.store(recorder_ != nullptr, std::memory_order_release);
}

// ---- Record control.

bool NodeRecordState::HandleRecordStart(const HX::Channel& requester, const std::string& recorderName,
                                        const std::vector<std::string>& targetPools) {
  std::lock_guard state(stateMutex_);
  const HX::ChannelId id = requester.GetId();
  if (recorder_) return recorder_->IsBoundTo(id);
  std::string folder;
  {
    std::lock_guard process(ProcessRecordMutex());
    // A requester that selects this node again keeps its folder: a new one would be listed nowhere.
    const RecordSession* session = ProcessRecordSession().get();
    const RecordInfoTarget* target = session ? session->FindTarget(id) : nullptr;
    folder = target ? FolderOf(target->GetInfoPath()) : MakeRecordFolder();
    if (folder.empty()) return false;
    const std::string infoPath = folder + "/" + GetFileSafePoolName() + ".zemrecord.info.json";
    std::unique_ptr<RecordSession>& process_session = ProcessRecordSession();
    if (!process_session) process_session = std::make_unique<RecordSession>(this, recorderName, targetPools);
    process_session->AddInfoTarget(infoPath, this, requester);
  }
  const std::string& pool = host_.GetPoolName();
  if (!targetPools.empty() && std::find(targetPools.begin(), targetPools.end(), pool) == targetPools.end()) {
    return false;
  }
  std::string key, value;
  if (host_.IsRecordablePool()) {
    std::unique_ptr<Recorder> recorder =
        MakeRecorder(recorderName, host_.GetRecordTypes(), pool, folder + "/" + GetFileSafePoolName());
    if (!recorder) return false;
    Parameters answer = CreateParameters();
    recorder->Start(id, answer);
    key = "recordPath";
    value = recorder->GetFilePath();
    SetRecorder(std::move(recorder));
  } else {
    key = "warning";
    value = "Unrecordable pool " + pool + " with recorder " + recorderName;
  }
  std::lock_guard process(ProcessRecordMutex());
  if (RecordSession* session = ProcessRecordSession().get()) session->AddAnswer(key, value, id);
  return false;
}

bool NodeRecordState::HandleRecordStop(HX::ChannelId requester) {
  std::lock_guard state(stateMutex_);
  if (recorder_ && recorder_->IsBoundTo(requester)) {
    Parameters answer = CreateParameters();
    recorder_->Stop(answer);
    SetRecorder(nullptr);
  }
  return RemoveRequester(requester);
}

void NodeRecordState::OnRequesterDisconnected(HX::ChannelId id) {
  std::lock_guard state(stateMutex_);
  const bool bound = recorder_ && recorder_->IsBoundTo(id);
  if (bound) {
    Parameters answer = CreateParameters();
    recorder_->Stop(answer);
  }
  RemoveRequester(id);
  if (bound) SetRecorder(nullptr);
}

bool NodeRecordState::RemoveRequester(HX::ChannelId id) {
  std::lock_guard process(ProcessRecordMutex());
  std::unique_ptr<RecordSession>& session = ProcessRecordSession();
  if (!session) return false;
  const bool removed = session->RemoveInfoTarget(id);
  // The session goes with its last target, whichever node loses it: an empty session would go on starting
  // records at every selection of the process.
  if (session->IsEmpty()) {
    if (NodeRecordState* owner = session->GetOwner()) owner->forwardedNodes_.clear();
    session.reset();
  }
  return removed;
}

// ---- Folders.

std::string NodeRecordState::GetFileSafePoolName() const { return FileSafePoolName(host_.GetPoolName()); }

std::string NodeRecordState::GetRecordBaseFolder() {
  if (!tmpFolderRead_) {
    tmpFolderRead_ = true;
    const std::string tmp = HX::getEnv("RWB_TLQ_TMP");
    if (!tmp.empty()) {
      tmpFolder_ = Replace(tmp, "\\", '/') + "/";
      std::cout << "The following Record is saved in RWB_TLQ_TMP, use the -k option: \"mktlq -s TlqName -k\" to keep "
                   "the record folder alive at the end of the TLQ."
                << std::endl;
    }
  }
  std::string base = tmpFolder_;
  if (base.empty()) {
    base = HX::getEnv("TMPDIR");
    if (base.empty()) base = "/tmp";
    if (base.back() != '/') base += '/';
  }
  return Replace(base, "\\", '/');
}

std::string NodeRecordState::MakeRecordName() const {
  uint32_t seconds = 0, milliseconds = 0;
  HX::getCurrentTime(seconds, milliseconds);
  const std::tm local = HX::localtime(static_cast<std::time_t>(seconds));
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H-%M-%S", &local);
  return Replace(HX::getPrivateIP(), ".:", '-') + "_" + std::to_string(HX::getPid()) + "_" + GetFileSafePoolName() +
         "_" + when + "." + std::to_string(milliseconds);
}

std::string NodeRecordState::MakeRecordFolder() {
  const std::string base = GetRecordBaseFolder();
  // Only a folder made here, private to the user, is used: never one that already existed. Two nodes of a pool
  // that start within one millisecond take the time again until their names differ.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::string folder = base + MakeRecordName();
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return {};
    HX::sleep(1);
  }
  return {};
}

// ---- Client side.

RecordSession* NodeRecordState::ActiveSession() const {
  return clientSession_ ? clientSession_.get() : ProcessRecordSession().get();
}

void NodeRecordState::OnNodeConnected(HX::NodeId& selected) {
  std::lock_guard process(ProcessRecordMutex());
  ParseRecordEnvironment();
  if (!ActiveSession()) return;
  HX::StatusCallback previous = selected.GetOnStatusChange();
  std::weak_ptr<Alive> weak = alive_;
  selected.OnStatusChange([weak, previous](const HX::NodeId& node, const HX::StringView& pool) {
    if (node.GetStatus() == HX::disconnected) {
      if (const std::shared_ptr<Alive> alive = weak.lock()) {
        std::lock_guard lock(alive->mutex);
        if (NodeRecordState* state = alive->state) {
          std::lock_guard process(ProcessRecordMutex());
          state->forwardedNodes_.erase(node);
          if (RecordSession* session = state->ActiveSession()) session->RemoveForwardedNode(node);
        }
      }
    }
    if (previous) previous(node, pool);
  });
}

void NodeRecordState::ForwardRecordStart(const HX::NodeId& selected) {
  std::lock_guard process(ProcessRecordMutex());
  RecordSession* session = ActiveSession();
  if (!session) return;
  forwardedNodes_.insert(selected);
  if (RecordInfoTarget* last = session->GetLastTarget()) last->AddForwardedNode(selected);
  Parameters payload = CreateParameters();
  if (!session->GetRecorderName().empty()) payload.WriteString("recorder", session->GetRecorderName());
  if (!session->GetTargetPools().empty()) payload.WriteStringArray("targetPools", session->GetTargetPools());
  std::weak_ptr<Alive> weak = alive_;
  host_.SendRecordControl(selected, "recordStart", 1, &payload, [weak, selected](Parameters& answer, const char*) {
    const std::shared_ptr<Alive> alive = weak.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    if (alive->state) alive->state->OnForwardedAnswer(selected, answer);
  });
}

void NodeRecordState::OnForwardedAnswer(const HX::NodeId& node, Parameters& answer) {
  std::string key, value;
  if (FAILED(answer.ReadString("key", key)) || FAILED(answer.ReadString("value", value))) return;
  // A peer's key becomes a member of the info file: only the three lists of a record are accepted.
  if (key != "infoPath" && key != "recordPath" && key != "warning") return;
  std::lock_guard process(ProcessRecordMutex());
  std::string recorderName;
  if (RecordSession* session = ActiveSession()) {
    session->AddForwardedAnswer(key, value, node);
    recorderName = session->GetRecorderName();
  }
  const std::string& pool = host_.GetPoolName();
  if (key == "recordPath") {
    std::cout << "ZEM Record \"" << recorderName << "\" started on pool = " << GetRecordNameFromPath(value)
              << " from pool " << pool << "\n  recordPath= " << value << std::endl;
  } else if (key == "infoPath") {
    std::cout << "ZEM Record \"" << recorderName << "\" forwarded to pool = " << GetRecordNameFromPath(value)
              << " from pool " << pool << "\n  fileInfoPath= " << value << std::endl;
  }
}

void NodeRecordState::ParseRecordEnvironment() {
  if (environmentParsed_) return;
  environmentParsed_ = true;
  if (clientSession_ || ProcessRecordSession()) return;
  const std::string value = Trim(HX::getEnv("ZEM_RECORD"));
  if (value.empty()) return;
  std::string recorderName = "ExecGraph";
  std::vector<std::string> targetPools;
  std::string lowered = value;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered != "true") {
    if (value[0] != '-') return;
    const char* poolOption = value.find("-poolsFilter") != std::string::npos ? "-poolsFilter" : "-targetPools";
    const size_t p = value.find(poolOption);
    const size_t r = value.find("-recorderName");
    const auto repeated = [&](size_t at, size_t length) {
      return at != std::string::npos && value.find(value.substr(at, length), at + length) != std::string::npos;
    };
    if (repeated(p, 12) || repeated(r, 13)) return;
    if (p == std::string::npos && r == std::string::npos) return;
    // An option's value runs from past the option and one separator up to the next " -"; an option at the very
    // end, or followed at once by the next, has an empty value.
    const auto optionValue = [&](size_t at, size_t skip) {
      const size_t begin = std::min(value.size(), at + skip);
      const size_t next = value.find(" -", at);
      const size_t end = next == std::string::npos ? value.size() : std::max(begin, next);
      return value.substr(begin, end - begin);
    };
    if (p != std::string::npos) {
      const std::string pools = optionValue(p, 13);
      size_t begin = 0;
      while (begin <= pools.size()) {
        size_t end = pools.find(' ', begin);
        if (end == std::string::npos) end = pools.size();
        const std::string item = Trim(pools.substr(begin, end - begin));
        if (!item.empty()) targetPools.push_back(item);
        begin = end + 1;
      }
    }
    if (r != std::string::npos) recorderName = Trim(optionValue(r, 14));
  }
  StartClientRecordLocked(targetPools, recorderName);
}

std::string NodeRecordState::StartClientRecord(const std::vector<std::string>& targetPools,
                                               const std::string& recorderName) {
  std::lock_guard process(ProcessRecordMutex());
  return StartClientRecordLocked(targetPools, recorderName);
}

std::string NodeRecordState::StartClientRecordLocked(const std::vector<std::string>& targetPools,
                                                     const std::string& recorderName) {
  if (clientSession_) return {};
  const std::string folder = MakeRecordFolder();
  if (folder.empty()) return {};
  clientSession_ = std::make_unique<RecordSession>(nullptr, recorderName, targetPools);
  std::string infoPath = folder + "/" + GetFileSafePoolName() + ".zemrecord.info.json";
  clientSession_->AddInfoTarget(infoPath, this, HX::Channel());
  return infoPath;
}

void NodeRecordState::StopClientRecord(std::string& infoPath) {
  std::set<HX::NodeId> nodes;
  {
    std::lock_guard process(ProcessRecordMutex());
    nodes = forwardedNodes_;
    if (clientSession_) {
      if (const RecordInfoTarget* target = clientSession_->FindTarget(HX::ChannelId())) {
        infoPath = target->GetInfoPath();
      }
    }
  }
  for (const HX::NodeId& node : nodes) {
    // One semaphore per wait, shared with its callback: a late answer signals only its own, finished wait.
    auto answered = std::make_shared<HX::Semaphore>();
    host_.SendRecordControl(node, "recordStop", 1, nullptr,
                            [answered](Parameters&, const char*) { answered->Signal(); });
    answered->TimedWait(kStopWaitMilliseconds);
  }
  std::lock_guard process(ProcessRecordMutex());
  clientSession_.reset();
}

}  // namespace ZEM
