// ZEM::Response: handlers by domain name; ZEM::SentRequest: what a balancer's decision sees of a request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"

namespace ZEM {

class Parameters;

/// Maps domain names to handlers. Given an answer in a message's wire form, calls the handler of every domain it
/// knows, in the message's order, and or-s their results. A value; it must not change while a node dispatches to it.
class ZEM_API Response {
 public:
  using Handler = std::function<long(const Parameters&)>;

  Response() = default;

  /// Registers `handler` under `domain`, replacing one of that name. An empty handler is refused with E_INVALIDARG.
  long SetDomainHandler(const VELUnicodeString& domain, Handler handler);
  bool HasDomain(const VELUnicodeString& domain) const;
  uint64_t GetDomainCount() const { return handlers_.size(); }
  /// E_FAIL when the answer has no "domains" or no "domainNames"; else the or of the called handlers' results.
  long CallDomains(const Parameters& answer) const;

 private:
  std::map<VELUnicodeString, Handler> handlers_;
};

/// The read-only picture of one balanced command request: its three step sets, its name and version.
class ZEM_API SentRequest {
 public:
  SentRequest(const Parameters& begin, const Parameters& command, const Parameters& end, const VELUnicodeString& name,
              int version);
  SentRequest(const SentRequest& other);
  ~SentRequest();

  const Parameters getBeginParameters() const;
  const Parameters getCommandParameters() const;
  const Parameters getEndParameters() const;
  const VELUnicodeString getCommandName() const { return name_; }
  int getVersion() const { return version_; }

 private:
  std::unique_ptr<Parameters> begin_;
  std::unique_ptr<Parameters> command_;
  std::unique_ptr<Parameters> end_;
  VELUnicodeString name_;
  int version_;
};

}  // namespace ZEM
