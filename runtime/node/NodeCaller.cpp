#include "runtime/node/NodeCaller.h"

#include <exception>

#include "HX/NodePool.h"
#include "ZEM/Channel.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/TypesImpl.h"
#include "platform/kernel/Pieces.h"
#include "record/RecordHooks.h"
#include "repository/FunctionFactoryHolder.h"
#include "runtime/call/CallResults.h"
#include "runtime/channel/ChannelImpl.h"
#include "runtime/channel/NodeMessages.h"
#include "runtime/node/NodeCallableTables.h"

namespace ZEM {

NodeCaller::NodeCaller(Host& host, NodeRecordState& record, AnswerWriter& answers, const NodeCallableTables& tables)
    : host_(host), record_(record), answers_(answers), tables_(tables), answerSet_(host.GetTypes().GetImpl()) {}

long NodeCaller::Call(bool wait, const HX::NodeId& target, const std::string& name, int version,
                      const CallArguments& inputs, AnswerHandlers handlers, HX::Interruption* interruption,
                      bool debug) {
  HX::Node* kernel = host_.GetKernelNode();
  if (!kernel) return E_FAIL;
  if (wait && kernel->IsInsideCompute()) {
    // Only this thread could run the callbacks that the wait waits for.
    Log::Error(*kernel, "should not use CallAndWait inside the Compute thread");
    return E_FAIL;
  }
  if (name.empty()) return E_FAIL;
  const HX::kernel::SendTarget aim(target);  // the call goes where its status was read
  if (aim.IsDisconnected()) return E_FAIL;
  FunctionCallMessage call;
  call.name = name;
  call.version = version;
  call.guid = host_.NextGuid();
  call.noProgress = !handlers.progress;
  call.debug = debug;
  call.arguments = &inputs;
  const HX::kernel::Pieces message = MessageWriter::FunctionCallPieces(call);
  // The waiter's flag lives here: the results raise it once the call ended, and touch it no more after.
  HX::kernel::WakeFlag done;
  auto results = std::make_unique<CallResults>(*kernel, target, host_.GetTypes(), answerSet_, &ReadAnswer,
                                               std::move(handlers.success), std::move(handlers.error),
                                               std::move(handlers.progress), wait ? &done : nullptr);
  CallResults& sent = *results;
  long rc;
  bool withdrawn = false;
  std::exception_ptr thrown;  // a send that throws may have queued the call: it ends as a refused one, then throws
  {
    HX::kernel::PieceSender sender(std::move(results));
    try {
      rc = sender.Send(aim, message, interruption);
    } catch (...) {
      thrown = std::current_exception();
      rc = E_FAIL;
    }
    // A refused send was not a call: it is withdrawn while the sender still holds the results, which can only
    // end (and tell the loss of the link) once it is gone, so no callback runs for it.
    if (FAILED(rc)) withdrawn = sent.Withdraw();
  }
  // Not withdrawn, the results hold the flag of this frame until they raise it: it is waited for.
  if (!withdrawn && wait) WaitForCall(done);
  if (thrown) std::rethrow_exception(thrown);
  return rc;
}

long NodeCaller::Select(const std::string& pool, HX::NodeId& target, const HX::Criterion* criterion,
                        const HX::ChannelInfos* infos) {
  HX::Node* kernel = host_.GetKernelNode();
  if (!kernel || pool.empty()) return E_FAIL;
  HX::NodePool nodes;
  if (FAILED(kernel->Connect(pool, nodes))) return E_FAIL;
  record_.OnNodeConnected(target);
  long rc;
  if (criterion && infos) {
    rc = nodes.Select(target, *criterion, *infos);
  } else if (criterion) {
    rc = nodes.Select(target, *criterion);
  } else if (infos) {
    rc = nodes.Select(target, *infos);
  } else {
    rc = nodes.Select(target);
  }
  if (FAILED(rc)) return E_FAIL;
  record_.ForwardRecordStart(target);
  return kernel->SendBinaryOnDisconnection(target, MessageWriter::ClientDisconnected());
}

long NodeCaller::SelectMyself(HX::NodeId& target, const HX::ChannelInfos* infos) {
  HX::Node* kernel = host_.GetKernelNode();
  if (!kernel) return E_FAIL;
  record_.OnNodeConnected(target);
  if (FAILED(infos ? kernel->SelectMyself(target, *infos) : kernel->SelectMyself(target))) return E_FAIL;
  record_.ForwardRecordStart(target);
  return kernel->SendBinaryOnDisconnection(target, MessageWriter::ClientDisconnected());
}

long NodeCaller::CallLocalFunction(const std::string& name, int version, const Parameters& inputs,
                                   const AnswerHandlers& handlers, const Channel& caller, bool debug) {
  return CallLocalFunctionDefinition(name, version, nullptr, inputs, handlers, caller, debug);
}

long NodeCaller::CallLocalFunctionDefinition(const std::string& name, int version,
                                             std::shared_ptr<const DeclarativeFunctionDefinition> definition,
                                             const Parameters& inputs, const AnswerHandlers& handlers,
                                             const Channel& caller, bool debug) {
  const HX::Channel kernelChannel = caller.GetImpl() ? caller.GetImpl()->GetKernelChannel() : HX::Channel();
  const CallId call(name, version, host_.NextLocalGuid(), caller.GetId());
  // The holder is shared with the running call, so an instance that answers later still finds its definition.
  std::shared_ptr<FunctionFactoryHolder> holder =
      definition ? std::make_shared<FunctionFactoryHolder>(std::move(definition)) : tables_.FindFunction(call);
  // The handlers outlive the call's execution, the only time the sink is used.
  const AnswerCallback& error = handlers.error;
  SystemErrorSink sink = [&error](HX::Binary&, const Parameters& set) { return error ? error(set) : E_FAIL; };
  if (!holder) {
    return answers_.AnswerSystemError("Unknown function <" + call.GetFullName() + "> from pool " + host_.GetPoolName(),
                                      call, sink);
  }
  ErrorCollector errors;
  Parameters checked(inputs);
  return host_.ExecuteCall({.call = call,
                            .holder = holder,
                            .inputs = checked,
                            .debug = debug,
                            .noProgress = !handlers.progress,
                            .channel = kernelChannel,
                            .local = &handlers,
                            .errors = errors,
                            .sink = &sink});
}

}  // namespace ZEM
