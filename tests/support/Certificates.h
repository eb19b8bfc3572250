// Certificates for the tests of TLS, made at test time with the openssl program: an authority that signs a
// certificate for a server on loopback and one for a client, and a second authority that signed neither.
#pragma once

#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace test_support {

class Certificates {
 public:
  /// Makes every file; `Made` tells whether that worked (openssl may be missing).
  Certificates();

  bool Made() const { return made_; }
  const std::string& Failure() const { return failure_; }

  std::string Authority() const { return File("ca.pem"); }
  std::string OtherAuthority() const { return File("other-ca.pem"); }
  std::string ServerCertificate() const { return File("server.pem"); }
  std::string ServerKey() const { return File("server.key"); }
  std::string ClientCertificate() const { return File("client.pem"); }
  std::string ClientKey() const { return File("client.key"); }

 private:
  std::string File(const char* name) const { return folder_.Path() + "/" + name; }
  bool Run(const std::vector<std::string>& arguments);

  TempFolder folder_;
  bool made_ = false;
  std::string failure_;
};

}  // namespace test_support
