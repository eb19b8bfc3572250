/*
 * Splits an answer into its domains and hands each to the handler registered for that name, and
 * holds copies of the three parameter sets of a sent request.
 */
#include "ZEM/Response.h"

#include "HX/Result.h"
#include "ZEM/Parameters.h"

namespace ZEM {

long Response::SetDomainHandler(const VELUnicodeString& domain, Handler handler) {
  if (!handler) return E_INVALIDARG;
  // A second handler for the same domain replaces the first.
  handlers_[domain] = std::move(handler);
  return S_OK;
}

bool Response::HasDomain(const VELUnicodeString& domain) const { return handlers_.count(domain) != 0; }

long Response::CallDomains(const Parameters& answer) const {
  Parameters domains = answer.CreateEmptyParameters();
  if (FAILED(answer.ReadParameters("domains", VELUnicodeString("Parameters"), domains))) return E_FAIL;
  std::vector<VELUnicodeString> names;
  answer.ReadStringArray("domainNames", names);
  // An answer without domain names counts as a failure, whereas a named domain without a handler
  // is skipped below and leaves the result as it is.
  if (names.empty()) return E_FAIL;
  long result = S_OK;
  for (const auto& name : names) {
    auto handler = handlers_.find(name);
    if (handler == handlers_.end()) continue;
    Parameters domain = answer.CreateEmptyParameters();
    if (FAILED(domains.ReadParameters(name, VELUnicodeString("Parameters"), domain))) continue;
    // Results are combined by OR, so a later `S_OK`, which is zero, cannot clear an earlier
    // failure. Two different codes mix their bits: test the sum for failure, not for one code.
    result |= handler->second(domain);
  }
  return result;
}

SentRequest::SentRequest(const Parameters& begin, const Parameters& command, const Parameters& end,
                         const VELUnicodeString& name, int version)
    : begin_(std::make_unique<Parameters>(begin)),
      command_(std::make_unique<Parameters>(command)),
      end_(std::make_unique<Parameters>(end)),
      name_(name),
      version_(version) {}

// The sets sit behind unique pointers, so copying must clone them; the copy shares none of these
// objects with its source.
SentRequest::SentRequest(const SentRequest& other)
    : SentRequest(*other.begin_, *other.command_, *other.end_, other.name_, other.version_) {}

SentRequest::~SentRequest() = default;

const Parameters SentRequest::getBeginParameters() const { return *begin_; }
const Parameters SentRequest::getCommandParameters() const { return *command_; }
const Parameters SentRequest::getEndParameters() const { return *end_; }

}  // namespace ZEM
