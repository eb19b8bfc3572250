/*
 * Makes keys and certificates by running openssl in child processes that write into the temporary
 * folder. The constructor creates two self-signed authorities and then has the first sign a server
 * and a client certificate, an order it needs because signing reads ca.pem and ca.key. The first
 * command that fails ends the chain, leaving made_ false and a reason in failure_.
 */
#include "support/Certificates.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace test_support {
namespace {

std::string OpensslProgram() {
  for (const char* candidate : {"/usr/bin/openssl", "/usr/local/bin/openssl"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

bool Certificates::Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{OpensslProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  // These pointers reach into the strings of argv, so argv must stay unchanged until the exec;
  // execv also needs the null at the end.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  int status = 0;
  // A child killed by a signal counts as a failure, as does exit code 127, which the child returns
  // when execv itself fails.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failure_ = "openssl " + arguments.front() + " failed";
    return false;
  }
  return true;
}

Certificates::Certificates() {
  if (OpensslProgram().empty()) {
    failure_ = "openssl is not installed";
    return;
  }
  // With -nodes the private keys are written unencrypted, so no passphrase is asked for.
  const std::vector<std::string> key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto authority = [&](const char* name, const char* subject) {
    std::vector<std::string> arguments{"req", "-x509"};
    arguments.insert(arguments.end(), key.begin(), key.end());
    arguments.insert(arguments.end(),
                     {"-keyout", File((std::string(name) + ".key").c_str()), "-out",
                      File((std::string(name) + ".pem").c_str()), "-days", "2", "-subj", subject, "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return Run(arguments);
  };
  // A certificate signed by the first authority, for the names of loopback.
  auto signedBy = [&](const char* name, const char* subject, const char* usage) {
    // -CA and -CAkey make req sign with the authority's key; without them -x509 would give a
    // self-signed certificate.
    std::vector<std::string> arguments{"req", "-x509", "-CA", File("ca.pem"), "-CAkey", File("ca.key")};
    arguments.insert(arguments.end(), key.begin(), key.end());
    arguments.insert(
        arguments.end(),
        {"-keyout", File((std::string(name) + ".key").c_str()), "-out", File((std::string(name) + ".pem").c_str()),
         "-days", "2", "-subj", subject, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-addext",
         "basicConstraints=CA:FALSE", "-addext", std::string("extendedKeyUsage=") + usage});
    return Run(arguments);
  };
  made_ = authority("ca", "/CN=Test authority") && authority("other-ca", "/CN=Another authority") &&
          signedBy("server", "/CN=127.0.0.1", "serverAuth") && signedBy("client", "/CN=platform", "clientAuth");
}

}  // namespace test_support
