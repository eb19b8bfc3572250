#include "ZEM/Message.h"

#include "ZEM/Parameters.h"
#include "ZEM/ParametersIterator.h"
#include "ZEM/Types.h"

namespace ZEM {

Message::Message(const Commands& commands) : domains_(std::make_unique<Parameters>(commands)) {}
Message::Message(const Types& types) : domains_(std::make_unique<Parameters>(types)) {}
Message::Message(const Message& other) : domains_(std::make_unique<Parameters>(*other.domains_)) {}
Message& Message::operator=(const Message& other) {
  if (this != &other) *domains_ = *other.domains_;
  return *this;
}
Message::~Message() = default;

const Parameters& Message::GetDomains() const { return *domains_; }

long Message::AnswerDomain(const VELUnicodeString& name, const Parameters& value) {
  return domains_->WriteParameters(name, VELUnicodeString("Parameters"), value);
}

bool Message::HasDomains() const {
  std::vector<VELUnicodeString> names;
  return SUCCEEDED(GetDomainNames(names));
}

long Message::GetDomainNames(std::vector<VELUnicodeString>& names) const {
  for (auto it = domains_->Begin(); it != domains_->End(); ++it) {
    if (it.IsObject()) names.push_back(it.GetName());
  }
  return names.empty() ? E_FAIL : S_OK;
}

Parameters Message::ToParameters() const {
  std::vector<VELUnicodeString> names;
  GetDomainNames(names);
  Parameters wire = domains_->CreateEmptyParameters();
  wire.WriteStringArray("domainNames", names);
  wire.WriteParameters("domains", VELUnicodeString("Parameters"), *domains_);
  return wire;
}

}  // namespace ZEM
