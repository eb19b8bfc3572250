// The callables of pool RcServe beside those it imports, and the translation between its two temperature types:
// RcCelsius is what the pool's implementations work with, RcFahrenheit its translated form.
#include <cstdio>
#include <string>

#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Channel.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"

namespace {

using ZEM::Parameters;

// Answers the temperature it was given and, as text, the type and degrees in which it saw it.
class Thermo : public ZEM::FunctionInterface {
 public:
  long Execute(const Parameters& inputs, ZEM::Channel& channel) override {
    Parameters t = inputs.CreateEmptyParameters();
    if (FAILED(inputs.ReadParameters("t", t))) return E_FAIL;
    double degrees = 0;
    t.ReadDouble("degrees", degrees);
    char seen[64];
    std::snprintf(seen, sizeof seen, "%s %g", t.GetObjectType().ToUTF8().c_str(), degrees);
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteString("seen", seen);
    answer.WriteParameters("t", t);
    return channel.AnswerSuccess(answer);
  }
};

// Selects a node of the pool it is given and calls echo there, answering what echo answers: a second hop.
class Hop : public ZEM::FunctionInterface {
 public:
  explicit Hop(ZEM::Node& node) : node_(node) {}
  long Execute(const Parameters& inputs, ZEM::Channel& channel) override {
    std::string pool;
    if (FAILED(inputs.ReadString("pool", pool))) return E_FAIL;
    HX::NodeId target;
    if (FAILED(node_.Select(VELUnicodeString(pool), target, HX::Criterion::Timeout(5)))) return E_FAIL;
    Parameters echoed = inputs.CreateEmptyParameters();
    echoed.WriteInt32("i", 2);
    echoed.WriteDouble("d", 2);
    echoed.WriteString("s", "hopped");
    ZEM::OnSuccess done = [channel](const Parameters& answer) mutable { return channel.AnswerSuccess(answer); };
    ZEM::OnError failed = [channel](const Parameters& error) mutable { return channel.AnswerError(error); };
    return node_.Call(target, "echo", 1, echoed, ZEM::Callbacks(done, failed));
  }

 private:
  ZEM::Node& node_;
};

}  // namespace

ZEM_ENTRY ZEM::FunctionInterface* CFI_RcServe_hop1(ZEM::Node& node) { return new Hop(node); }
ZEM_ENTRY void DFI_RcServe_hop1(ZEM::FunctionInterface* instance) { delete instance; }

ZEM_ENTRY ZEM::FunctionInterface* CFI_RcServe_thermo1(ZEM::Node&) { return new Thermo; }
ZEM_ENTRY void DFI_RcServe_thermo1(ZEM::FunctionInterface* instance) { delete instance; }

ZEM_ENTRY long TTP_RcCelsius(ZEM::Types&, const Parameters& in, Parameters& out) {
  double degrees = 0;
  if (FAILED(in.ReadDouble("degrees", degrees))) return E_FAIL;
  return out.WriteDouble("degrees", degrees * 9 / 5 + 32);
}

ZEM_ENTRY long UTP_RcCelsius(ZEM::Types&, const Parameters& in, Parameters& out) {
  double degrees = 0;
  if (FAILED(in.ReadDouble("degrees", degrees))) return E_FAIL;
  return out.WriteDouble("degrees", (degrees - 32) * 5 / 9);
}
