// ZEM::Message: a parameter set whose nested sets are named domains.
#pragma once

#include <memory>
#include <vector>

#include "ZEM/Export.h"

class VELUnicodeString;

namespace ZEM {

class Commands;
class Parameters;
class Types;

/// A command answers one (`Channel::Answer`), a node emits one, and the receiver's `Response` dispatches it domain by
/// domain. A domain is a property whose value is a nested set; other properties are allowed and are not domains.
/// A value: copies are independent.
class ZEM_API Message {
 public:
  explicit Message(const Commands& commands);
  explicit Message(const Types& types);
  Message(const Message& other);
  Message& operator=(const Message& other);
  ~Message();

  const Parameters& GetDomains() const;
  /// Writes `value` under `name` as a nested set of type "Parameters".
  long AnswerDomain(const VELUnicodeString& name, const Parameters& value);
  bool HasDomains() const;
  /// Appends the domain names in iteration order; S_OK when `names` then holds at least one name.
  long GetDomainNames(std::vector<VELUnicodeString>& names) const;
  /// The wire form: "domainNames" (string array) and "domains" (the whole set, nested).
  Parameters ToParameters() const;

 private:
  std::unique_ptr<Parameters> domains_;
};

}  // namespace ZEM
