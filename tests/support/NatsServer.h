// A message server for the tests of the network transport: started on loopback on a free port, owned by one test
// process, killed with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class NatsServer {
 public:
  /// The server's program, or empty when it is not installed.
  static std::string Program();

  /// Starts a server with `extraArguments` (say, a login) on a free loopback port, or on `port` when not 0, and
  /// waits until it takes connections. `Running` tells whether that worked: not when another server holds the port.
  explicit NatsServer(std::vector<std::string> extraArguments = {}, int port = 0);
  ~NatsServer() { Kill(); }
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }
  std::string Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

  void Kill();
  void Freeze();
  void Thaw();
  /// Starts the server again on the same port.
  bool Restart();

  /// One server for the whole test process, started on first use; null when none can run.
  static NatsServer* Shared();

 private:
  bool Start();

  std::vector<std::string> arguments_;
  int port_;
  std::string name_;  // of this server alone, which it tells every client
  pid_t pid_ = -1;
};

}  // namespace test_support
