// HX::Credentials and HX::CASSession: who a caller says it is.
#pragma once

#include "HX/Export.h"
#include "HX/JSON.h"
#include "VEL/UnicodeString.h"

namespace HX {

/// The identity that a caller states, read from a credential stream (members "user", "userId" and "tenantId").
/// The kernel checks nothing: there is no sign-on service. A plain value.
class HX_API Credentials {
 public:
  /// No credentials.
  Credentials() = default;
  explicit Credentials(const JSON::JIStream& stream);

  bool IsEmpty() const { return stream_.Empty(); }
  VELUnicodeString GetUser() const { return stream_.ReadUnicodeString("user"); }
  VELUnicodeString GetUserId() const { return stream_.ReadUnicodeString("userId"); }
  VELUnicodeString GetTenantId() const { return stream_.ReadUnicodeString("tenantId"); }
  const JSON::JIStream& GetStream() const { return stream_; }

 private:
  JSON::JIStream stream_;
};

/// A session of a sign-on service. This kernel has no such service, so it never hands one out.
class HX_API CASSession {
 public:
  virtual ~CASSession();
};

}  // namespace HX
