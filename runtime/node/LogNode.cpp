// The log operations that name a ZEM::Node: they live with the node in runtime/, the rest of ZEM::Log in
// definitions/log/, the lowest room that reports through it.
#include "ZEM/Log.h"
#include "ZEM/Node.h"
#include "definitions/log/EventLog.h"
#include "definitions/log/Publish.h"

namespace ZEM {
namespace {

enum class Stage { Begin, Do, End, Disconnect };

constexpr const char* kStageTexts[] = {"OnBegin()", "OnCommand()", "onEnd()", "OnDisconnect()"};

void CommandStage(Node& node, Stage stage, const std::string& name, int version, int64_t guid, long rc) {
  HX::Node* kernel = node.GetHXNode();
  if (!kernel || !platform::IsMonitorEnabled(*kernel)) return;
  std::string line = "[ZEM] Command " + name + "_v" + std::to_string(version) + " (guid: " + std::to_string(guid) +
                     ") stage " + kStageTexts[static_cast<int>(stage)];
  platform::Monitor(*kernel, line, rc);
}

}  // namespace

void Log::Info(Node& node, const char* domain, const std::string& text, long rc) {
  Info(node.GetHXNode(), domain, text, rc);
}

void Log::CommandBegin(Node& node, const std::string& name, int version, int64_t guid, long rc) {
  CommandStage(node, Stage::Begin, name, version, guid, rc);
}

void Log::CommandDo(Node& node, const std::string& name, int version, int64_t guid, long rc) {
  CommandStage(node, Stage::Do, name, version, guid, rc);
}

void Log::CommandEnd(Node& node, const std::string& name, int version, int64_t guid, long rc) {
  CommandStage(node, Stage::End, name, version, guid, rc);
}

void Log::CommandDisconnect(Node& node, const std::string& name, int version, int64_t guid, long rc) {
  CommandStage(node, Stage::Disconnect, name, version, guid, rc);
}

void Log::QueuingError(Node& node, const char* first, const char* second) {
  if (auto entry = eventlog::Get().queuingError) entry(first, second);
  if (HX::Node* kernel = node.GetHXNode()) platform::PublishError(*kernel, first ? first : "", "ZEMQueuing");
}

}  // namespace ZEM
