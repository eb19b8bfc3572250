#include "pools/executiongraph/engine/Progress.h"

#include <cmath>

#include "HX/System.h"
#include "ZEM/Channel.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

const AnswerHook& DecliningHook() {
  static const AnswerHook kDecline = [](const Parameters&) { return E_NOTIMPL; };
  return kDecline;
}

bool AcceptsProgress(const ProgressSwitches& switches, ProgressMode mode) {
  switch (mode) {
    case ProgressMode::FlowIn:
      return switches.flowIn;
    case ProgressMode::FlowOut:
      return switches.flowOut;
    case ProgressMode::NotPlugged:
      return switches.notPluggedProgress && !switches.flowOut;
  }
  return false;
}

std::string ProgressWording(ProgressMode mode) {
  switch (mode) {
    case ProgressMode::FlowIn:
      return "is called";
    case ProgressMode::FlowOut:
    case ProgressMode::NotPlugged:
      return "has exited";
  }
  return "";
}

long WritePort(Parameters& target, const ControlPort& port) {
  Parameters object = target.CreateEmptyParameters();
  std::string name = PortKindName(port.Kind());
  for (const auto& part : port.Names()) name += "." + part;
  object.WriteString("block", port.Block());
  object.WriteString("name", name);
  object.DeclareAsObject(U("ZEMExecGraphPort"));
  return target.WriteParameters("port", object);
}

Parameters BuildProgress(const ControlPort& port, const std::string& description, const Parameters& data,
                         bool timestamp) {
  Parameters progress = data.CreateEmptyParameters();
  WritePort(progress, port);
  progress.WriteString("description", description);
  progress.WriteParameters("data", U("Parameters"), data);
  if (timestamp) progress.WriteDouble("timestamp", std::trunc(HX::getCurrentTime() * 1000.0));
  progress.DeclareAsObject(U("ZEMExecGraphProgress"));
  return progress;
}

Parameters BuildError(const ControlPort& port, int32_t code, const std::string& description, const Parameters& data,
                      bool withData) {
  Parameters error = data.CreateEmptyParameters();
  WritePort(error, port);
  error.WriteInt32("code", code);
  error.WriteString("description", description);
  if (withData) error.WriteParameters("data", U("Parameters"), data);
  error.DeclareAsObject(U("ZEMExecGraphError"));
  return error;
}

long OfferToHook(const AnswerHook& hook, const Parameters& answer, const std::function<long(const Parameters&)>& send) {
  if (hook && hook(answer) != E_NOTIMPL) return S_OK;
  return send(answer);
}

long SendProgressOnChannel(Channel& channel, const ControlPort& port, const std::string& description,
                           const Parameters& data, bool timestamp, const AnswerHook& hook) {
  return ForwardProgress(channel, BuildProgress(port, description, data, timestamp), hook);
}

long ForwardProgress(Channel& channel, const Parameters& progress, const AnswerHook& hook) {
  return OfferToHook(hook, progress, [&](const Parameters& answer) { return channel.AnswerProgress(answer); });
}

long SendErrorOnChannel(Channel& channel, const ControlPort& port, int32_t code, const std::string& description,
                        const Parameters& data, bool withData, const AnswerHook& hook) {
  return OfferToHook(hook, BuildError(port, code, description, data, withData),
                     [&](const Parameters& answer) { return channel.AnswerError(answer); });
}

}  // namespace ZEM::ExecutionGraph
