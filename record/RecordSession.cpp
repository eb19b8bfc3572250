#include "record/RecordSession.h"

#include <algorithm>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "ZEM/Parameters.h"
#include "record/RecordHooks.h"

namespace ZEM {

namespace {

constexpr const char* kRecordSuffixes[] = {".zemrecord.json", ".zemrecord.js", ".zemrecord.info.json"};

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::mutex& ProcessRecordMutex() {
  static auto* mutex = new std::mutex;  // Never destroyed: nodes may still stop while the process exits.
  return *mutex;
}

std::unique_ptr<RecordSession>& ProcessRecordSession() {
  static auto* session = new std::unique_ptr<RecordSession>;
  return *session;
}

std::string GetRecordNameFromPath(const std::string& path) {
  const size_t mark = path.rfind(".zemrecord.");
  const size_t slash = path.rfind('/');
  if (mark == std::string::npos) return {};
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  if (mark < begin) return {};
  return path.substr(begin, mark - begin);
}

bool IsRecordFilePath(const std::string& path) {
  if (std::none_of(std::begin(kRecordSuffixes), std::end(kRecordSuffixes),
                   [&](const char* suffix) { return EndsWith(path, suffix); })) {
    return false;
  }
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find_first_of("/\\", begin);
    if (end == std::string::npos) end = path.size();
    if (path.compare(begin, end - begin, "..") == 0) return false;
    begin = end + 1;
  }
  return true;
}

std::string FileSafePoolName(const std::string& name) {
  const bool camel = !name.empty() && name[0] >= 'A' && name[0] <= 'Z' &&
                     std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
  if (camel) return name;
  static const std::string removed = "!\"#$%&'+,./:;=?@\\^`|~[](){}<>-_";
  std::string out;
  for (const char c : name) {
    if (removed.find(c) == std::string::npos) out += c;
  }
  return out;
}

// ---- Targets.

RecordInfoTarget::RecordInfoTarget(std::string infoPath, NodeRecordState* node, const HX::Channel& requester)
    : infoPath_(std::move(infoPath)), node_(node), requester_(requester), requesterId_(requester.GetId()) {}

void RecordInfoTarget::AddAnswer(const std::string& key, const std::string& value, bool forwarded) {
  JSON::JIStream info;
  if (!info.ParseFile(infoPath_)) return;  // An info file edited into something else stops growing.
  const std::string listKey = key + "s";
  std::vector<std::string> list = info.ReadStrings(listKey);
  const bool isNew = std::find(list.begin(), list.end(), value) == list.end();
  if (isNew) {
    list.push_back(value);
    JSON::JOStream out(info);
    out.Add(listKey, list);
    out.WritePrettyFile(infoPath_);
  }
  // A relayed pair goes on only when it was new here: repeated notices of a node that every selection reaches
  // again, or of two nodes that select each other, would otherwise circle for ever.
  if (!forwarded || isNew) Answer(key, value);
}

void RecordInfoTarget::Answer(const std::string& key, const std::string& value) {
  if (!node_) return;
  Parameters answer = node_->CreateParameters();
  answer.WriteString("key", key);
  answer.WriteString("value", value);
  requester_.AnswerBinary(answer.ToBinary(false));
}

// ---- Sessions.

RecordSession::RecordSession(NodeRecordState* owner, std::string recorderName, std::vector<std::string> targetPools)
    : owner_(owner),
      recorderName_(recorderName.empty() ? "ExecGraph" : std::move(recorderName)),
      targetPools_(std::move(targetPools)) {}

void RecordSession::AddInfoTarget(const std::string& infoPath, NodeRecordState* node, const HX::Channel& requester) {
  if (FindTarget(requester.GetId())) return;
  targets_.emplace_back(infoPath, node, requester);
  if (!HX::fileExist(infoPath)) HX::writeFile(infoPath, "{}");
  targets_.back().Answer("infoPath", infoPath);  // A node's own info file does not list itself.
}

bool RecordSession::RemoveInfoTarget(HX::ChannelId id) {
  const auto it =
      std::find_if(targets_.begin(), targets_.end(), [&](const auto& t) { return t.GetRequesterId() == id; });
  if (it == targets_.end()) return false;
  targets_.erase(it);
  return true;
}

bool RecordSession::RemoveTargetsOf(const NodeRecordState* node) {
  const size_t before = targets_.size();
  std::erase_if(targets_, [&](const RecordInfoTarget& t) { return t.GetNode() == node; });
  return targets_.size() != before;
}

const RecordInfoTarget* RecordSession::FindTarget(HX::ChannelId id) const {
  for (const auto& target : targets_) {
    if (target.GetRequesterId() == id) return &target;
  }
  return nullptr;
}

void RecordSession::AddAnswer(const std::string& key, const std::string& value, HX::ChannelId id) {
  if (auto* target = const_cast<RecordInfoTarget*>(FindTarget(id))) target->AddAnswer(key, value, false);
}

void RecordSession::AddForwardedAnswer(const std::string& key, const std::string& value, const HX::NodeId& node) {
  for (auto& target : targets_) {
    if (target.HasForwardedNode(node)) {
      target.AddAnswer(key, value, true);
      return;
    }
  }
}

void RecordSession::RemoveForwardedNode(const HX::NodeId& node) {
  for (auto& target : targets_) {
    if (target.HasForwardedNode(node)) {
      target.RemoveForwardedNode(node);
      return;
    }
  }
}

}  // namespace ZEM
