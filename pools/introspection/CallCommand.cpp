// Running a command of the serving node through a function call, and the replay mark.
#include <optional>

#include "HX/ChannelInfos.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Request.h"
#include "pools/introspection/Bodies.h"
#include "pools/introspection/Introspection.h"
#include "runtime/request/CommandRefusal.h"

namespace ZEM::Introspection {
namespace {

/// The name under which the node refuses `command`: "name_vN".
std::string FullName(const std::string& command, int64_t version) { return command + "_v" + std::to_string(version); }

/// The caller's channel, shared by every callback of one request. The first of the termination notice and a
/// never-started error releases it; whatever comes after finds it gone and does nothing.
struct Relay {
  explicit Relay(Parameters empty, const Channel& caller) : answer(std::move(empty)), channel(caller) {}
  Parameters answer;
  std::optional<Channel> channel;
  uint32_t errorCount = 0;
};

}  // namespace

long CallZEMCommand1(Node& node, const Parameters& inputs, Channel& channel) {
  HX::NodeId self;
  node.SelectMyself(self, channel.GetInfos());
  std::string command;
  int32_t version = 0;
  inputs.ReadString("command", command);
  inputs.ReadInt32("version", version);
  auto relay = std::make_shared<Relay>(node.CreateParameters(), channel);
  Request request = node.CreateRequest(
      self, VELUnicodeString(command), version,
      [relay](const Parameters& answer) {
        if (!relay->channel) return 0L;
        Parameters wrapped = answer.CreateEmptyParameters();
        wrapped.WriteParameters("answer", answer);
        return relay->channel->AnswerSuccess(wrapped);
      },
      false);
  if (request.IsNull() || command.empty()) {
    relay->channel.reset();  // the caller then hears "no answer has been returned"
    return E_FAIL;
  }
  request.OnErrorCallback([relay, name = FullName(command, version)](const Parameters& error) {
    if (!relay->channel || !(IsCommandRefusal(error, name) || IsLostServer(error))) return 0L;
    const long result = relay->channel->AnswerError(error);
    relay->channel.reset();
    return result;
  });
  request.OnTerminateCallback([relay]() {
    relay->channel.reset();
    return 0L;
  });
  const Parameters empty = node.CreateParameters();
  Parameters doParameters = node.CreateParameters();
  inputs.ReadParameters("doParameters", doParameters);
  const long sent = request.Send(empty, doParameters, empty);
  if (FAILED(sent)) relay->channel.reset();
  return sent;
}

long CallZEMCommand2(Node& node, const Parameters& inputs, Channel& channel) {
  auto invalid = [&] { return AnswerCode(channel, 1, "invalid arguments"); };
  bool replayMode = false;
  inputs.ReadBool("replayMode", replayMode);
  std::string command;
  if (FAILED(inputs.ReadString("command", command)) || command.empty()) return invalid();
  uint32_t version = 0;
  if (FAILED(inputs.ReadUint32("version", version)) || version == 0) return invalid();
  Parameters begin = inputs.CreateEmptyParameters();
  if (FAILED(inputs.ReadParameters("begin", begin))) return invalid();
  std::vector<std::unique_ptr<Parameters>> steps;
  if (FAILED(inputs.ReadParametersArray("do", "Parameters", steps))) return invalid();
  Parameters end = inputs.CreateEmptyParameters();
  if (FAILED(inputs.ReadParameters("end", end))) return invalid();

  HX::NodeId self;
  node.SelectMyself(self, channel.GetInfos());
  auto relay = std::make_shared<Relay>(node.CreateParameters(), channel);
  IterativeRequest request = node.CreateIterativeRequest(
      self, VELUnicodeString(command), static_cast<int>(version),
      [relay](const Parameters& answer) {
        if (relay->channel && relay->errorCount == 0) relay->channel->AnswerProgress(answer);
        return 0L;
      },
      false);
  if (request.IsNull()) return AnswerCode(channel, 1, "invalid arguments");
  if (replayMode) request.SetReplayMode();
  request.OnTerminateCallback([relay]() {
    if (relay->channel && relay->errorCount == 0) relay->channel->AnswerSuccess(relay->answer);
    relay->channel.reset();
    return 0L;
  });
  request.OnErrorCallback([relay, name = FullName(command, version)](const Parameters& error) {
    if (!relay->channel) return 0L;
    long result = 0;
    if (relay->errorCount++ == 0) result = relay->channel->AnswerError(error);
    if (IsCommandRefusal(error, name) || IsLostServer(error)) relay->channel.reset();  // no end follows these
    return result;
  });
  if (FAILED(request.Begin(begin))) {
    relay->channel.reset();
    return AnswerCode(channel, 1, "invalid arguments");
  }
  for (const auto& step : steps) request.Send(*step);
  request.End(end);
  return 0;
}

}  // namespace ZEM::Introspection
