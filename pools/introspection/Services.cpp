// Check, echo, health probe and credentials.
#include "HX/ChannelInfos.h"
#include "HX/JSON.h"
#include "HX/Result.h"
#include "definitions/TypesImpl.h"
#include "pools/introspection/Bodies.h"
#include "pools/introspection/Introspection.h"
#include "repository/DeclarativeRepository.h"

namespace ZEM::Introspection {

long Check(Node& node, Parameters& inputs, Channel& channel) {
  TemporaryScope scope(node, true);
  const std::vector<std::string> pools = ReadNames(inputs, "pools");
  const std::vector<std::string> categories = ReadNames(inputs, "categories");
  ErrorCollector errors;
  scope.GetRepository().GetAllCommands(errors, pools);
  if (pools.empty()) scope.GetTypes().GetImpl().ListDeployedTypes(errors, categories);
  Parameters answer = node.CreateParameters();
  answer.WriteBool("ok", !errors.HasErrors());
  if (errors.HasErrors()) answer.WriteString("errors", errors.Join());
  channel.AnswerSuccess(answer);
  return 0;
}

namespace {

long Echo(const Parameters& inputs, Parameters answer, Channel& channel) {
  std::string message;
  const long read = inputs.ReadString("msg", message);
  if (FAILED(read)) return read;
  answer.WriteString("msg", message.empty() ? std::string("ECHO") : message);
  return channel.AnswerSuccess(answer);
}

}  // namespace

long EchoCommand(Node& node, Parameters& inputs, Channel& channel) {
  return Echo(inputs, node.CreateParameters(), channel);
}

long EchoFunction(Node&, const Parameters& inputs, Channel& channel) {
  return Echo(inputs, inputs.CreateEmptyParameters(), channel);
}

long SLA(Node&, const Parameters& inputs, Channel& channel) {
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteInt32("status", 0);
  answer.WriteString("message", "OK");
  return channel.AnswerSuccess(answer);
}

long GetCredentials(Node&, const Parameters& inputs, Channel& channel) {
  const HX::ChannelInfos infos = channel.GetInfos();
  Parameters answer = inputs.CreateEmptyParameters();
  const JSON::JIStream stream = infos.CASStream();
  if (stream.Empty()) {
    channel.AnswerError(answer);
    return 0;
  }
  answer.WriteString("casUser", infos.CASUser());
  answer.WriteString("casUserId", infos.CASUserId());
  answer.WriteString("bronticURL", infos.BronticURL());
  answer.WriteString("serviceURL", infos.ServiceURL());
  answer.WriteString("json", JSON::JOStream(stream).Stringify());
  channel.AnswerSuccess(answer);
  return 0;
}

}  // namespace ZEM::Introspection
