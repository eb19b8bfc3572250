// Nodes of other machines, reached through a message server. Other machines are played by peer processes with a
// machine name and a runtime folder of their own, so that the machine's sockets cannot join them.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/kernel/NatsTransport.h"
#include "support/Certificates.h"
#include "support/NatsServer.h"
#include "tests/platform/kernel/KernelFixture.h"
#include "tests/platform/processes/PeerProcess.h"

namespace kernel_test {
namespace {

using test_support::NatsServer;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The default transport of this process goes through the shared server: the variables are set before any test
// makes a context.
class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (auto* server = NatsServer::Shared()) ::setenv("HX_NATS_URL", server->Url().c_str(), 1);
    ::setenv("HX_HYPERVISOR", "here", 1);
  }
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

/// Another machine: a peer process with its own variables; closing its standard input lets it stop.
using Machine = PeerProcess;

/// The variables of another machine: its name, a runtime folder of its own, and `server`.
Environment OtherMachine(const std::string& server) {
  std::string folder = std::string(std::getenv("HX_RUNTIME_DIR")) + "/machine-XXXXXX";
  EXPECT_NE(::mkdtemp(folder.data()), nullptr);
  return {{"HX_NATS_URL", server}, {"HX_HYPERVISOR", "there"}, {"HX_RUNTIME_DIR", folder}};
}

/// Nodes on a context, with the errors it publishes.
class Host {
 public:
  explicit Host(HX::Context context) : context_(std::move(context)) {
    // The sink owns what it fills: a transport thread may still be reporting through it when the host is gone.
    context_.SetErrorSink([published = published_](HX::StringView, HX::StringView text) {
      published->latch.Update([&] { published->errors.push_back(text.ToString()); });
    });
    launcher_ = std::make_unique<HX::NodesLauncher>(context_);
  }
  ~Host() { launcher_.reset(); }

  ScriptedNode* Start(const std::string& pool) {
    auto node = std::make_unique<ScriptedNode>(pool);
    ScriptedNode* raw = node.get();
    EXPECT_EQ(launcher_->Launch(std::move(node)), S_OK);
    EXPECT_EQ(launcher_->Unblock(*raw), S_OK);
    WaitUntilAnnounced(*raw, pool);
    return raw;
  }
  /// The errors published so far that hold `part`.
  size_t Errors(const std::string& part) {
    std::lock_guard lock(published_->latch.Mutex());
    return static_cast<size_t>(std::count_if(published_->errors.begin(), published_->errors.end(),
                                             [&](auto& e) { return e.find(part) != std::string::npos; }));
  }
  std::vector<std::string> AllErrors() {
    std::lock_guard lock(published_->latch.Mutex());
    return published_->errors;
  }
  bool WaitForErrors(size_t count, std::chrono::milliseconds limit) {
    return published_->latch.WaitFor([&] { return published_->errors.size() >= count; }, limit);
  }
  bool WaitForError(const std::string& part, std::chrono::milliseconds limit = 10s) {
    return published_->latch.WaitFor(
        [&] {
          return std::any_of(published_->errors.begin(), published_->errors.end(),
                             [&](auto& e) { return e.find(part) != std::string::npos; });
        },
        limit);
  }

 private:
  struct Published {
    Latch latch;
    std::vector<std::string> errors;  // guarded by latch's mutex
  };
  std::shared_ptr<Published> published_ = std::make_shared<Published>();
  HX::Context context_;
  std::unique_ptr<HX::NodesLauncher> launcher_;
};

std::string Pool(const std::string& name) {
  static std::atomic<int> next{0};
  return name + std::to_string(++next) + "_" + std::to_string(::getpid());
}

HX::Context OverServer(const std::string& url, std::function<void(HX::kernel::NatsSettings&)> adjust = {}) {
  HX::kernel::NatsSettings settings;
  settings.url = url;
  if (adjust) adjust(settings);
  return HX::kernel::ContextOver(HX::kernel::NatsTransport(settings));
}

class Machines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NatsServer::Shared()) GTEST_SKIP() << "nats-server cannot run here";
  }
};

TEST_F(Machines, TwoMachinesFindAndCallEachOtherThroughTheServerEvenWithALargeMessage) {
  Host host{HX::Context()};
  std::string mine = Pool("Here"), theirs = Pool("There");
  auto* node = host.Start(mine);
  Machine peer({theirs, mine}, OtherMachine(NatsServer::Shared()->Url()));
  EXPECT_TRUE(Eventually([&] { return node->Count("binary:from-peer") == 1; }, 10s));
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  // The peer's node is on another machine: a criterion that wants this machine finds nothing.
  HX::NodePool connection;
  ASSERT_EQ(node->Connect(theirs, connection), S_OK);
  HX::NodeId local;
  EXPECT_NE(connection.Select(local, HX::Criterion::OnlyMyHypervisor()), S_OK);
  HX::NodeId target = Connected(*node, theirs, HX::Criterion::NotMyHypervisor());

  auto log = std::make_shared<RecordingResults::Log>();
  const size_t large = size_t{64} << 20;  // far beyond the server's payload limit
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*node, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("ping")), S_OK);
    ASSERT_EQ(mux.SendBinary(target, Bytes(std::string(large, 'x'))), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 60s));
  ASSERT_EQ(log->answers.size(), 2u);
  EXPECT_EQ(log->answers[0], "peer:ping");
  EXPECT_EQ(log->answers[1].size(), large + 5);
  EXPECT_EQ(log->answers[1].find_first_not_of('x', 5), std::string::npos);
  EXPECT_EQ(peer.Finish(), 0);
}

TEST_F(Machines, NodesOfOneMachineStillUseItsSocketsAndKeepWorkingWhenTheServerIsLost) {
  Host host{HX::Context()};
  std::string theirs = Pool("Neighbour");
  auto* node = host.Start(Pool("Here"));
  Environment sameMachine{{"HX_NATS_URL", NatsServer::Shared()->Url()}, {"HX_HYPERVISOR", "here"}};
  Machine peer({theirs}, sameMachine);
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  HX::NodeId target = Connected(*node, theirs);

  // The server goes (before or after this process connected to it: either is told once).
  NatsServer::Shared()->Kill();
  EXPECT_TRUE(host.WaitForError("The NATS server at <" + NatsServer::Shared()->Url() + ">"));
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*node, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("still")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, std::vector<std::string>{"peer:still"});
  EXPECT_EQ(host.Errors("The NATS server"), 1u);
  ASSERT_TRUE(NatsServer::Shared()->Restart());
  EXPECT_EQ(peer.Finish(), 0);
}

// A pending call through the server ends with one error once its server is gone, whichever way it goes, within
// ten seconds: the transport's beats and silence limit notice what the server does not tell.
enum class Fault { KilledPeer, FrozenPeer, KilledServer, FrozenServer };

class PendingCalls : public Machines, public ::testing::WithParamInterface<Fault> {};

TEST_P(PendingCalls, EndWithOneErrorWithinTenSeconds) {
  NatsServer server;
  ASSERT_TRUE(server.Running());
  Host host{OverServer(server.Url())};
  std::string theirs = Pool("Hanging");
  auto* node = host.Start(Pool("Caller"));
  Machine peer({theirs}, OtherMachine(server.Url()));
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  HX::NodeId target = Connected(*node, theirs);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*node, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("hang")), S_OK);
  }
  EXPECT_FALSE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 100ms));

  auto start = std::chrono::steady_clock::now();
  switch (GetParam()) {
    case Fault::KilledPeer:
      peer.Kill();
      break;
    case Fault::FrozenPeer:
      ASSERT_TRUE(peer.Freeze());
      break;
    case Fault::KilledServer:
      server.Kill();
      break;
    case Fault::FrozenServer:
      server.Freeze();
      break;
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }, 15s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(log->answers.empty());
  EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::disconnected; }));
  if (GetParam() == Fault::FrozenServer) server.Thaw();
}

std::string FaultName(const ::testing::TestParamInfo<Fault>& info) {
  constexpr const char* kNames[] = {"KilledPeer", "FrozenPeer", "KilledServer", "FrozenServer"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Faults, PendingCalls,
                         ::testing::Values(Fault::KilledPeer, Fault::FrozenPeer, Fault::KilledServer,
                                           Fault::FrozenServer),
                         FaultName);

TEST_F(Machines, AnUnreachableServerOrARefusedLoginIsReportedOnceAndNamesNoSecret) {
  struct Case {
    std::string name;
    std::vector<std::string> serverArguments;  // none: no server at all
    std::string expected;
  };
  const Case cases[] = {
      {"unreachable", {}, "cannot be reached"},
      {"refused", {"--user", "platform", "--pass", "right"}, "refused the login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NatsServer> server;
    int port;
    if (c.serverArguments.empty()) {
      port = NatsServer().Port();  // a port that nothing listens on any more
    } else {
      server = std::make_unique<NatsServer>(c.serverArguments);
      ASSERT_TRUE(server->Running());
      port = server->Port();
    }
    Host host{OverServer("nats://platform:secret-in-url@127.0.0.1:" + std::to_string(port),
                         [](HX::kernel::NatsSettings& settings) {
                           settings.user = "platform";
                           settings.password = "secret-in-variable";
                         })};
    host.Start(Pool("Alone"));
    ASSERT_TRUE(host.WaitForError(c.expected));
    // The client tries again meanwhile, and says nothing more.
    EXPECT_FALSE(host.WaitForErrors(2, 1500ms));
    ASSERT_EQ(host.AllErrors().size(), 1u);
    EXPECT_NE(host.AllErrors()[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(host.Errors("secret"), 0u) << host.AllErrors()[0];
  }
}

// A server set up as a deployment across machines should be: TLS with a certificate of its own authority, a client
// certificate asked of every client, and a user and password.
class SecuredServer : public Machines {
 protected:
  static constexpr const char* kUser = "platform";
  static constexpr const char* kPassword = "secret-password";

  void SetUp() override {
    Machines::SetUp();
    if (IsSkipped()) return;
    if (!certificates.Made()) GTEST_SKIP() << certificates.Failure();
    server = std::make_unique<NatsServer>(std::vector<std::string>{
        "--tls", "--tlscert", certificates.ServerCertificate(), "--tlskey", certificates.ServerKey(), "--tlsverify",
        "--tlscacert", certificates.Authority(), "--user", kUser, "--pass", kPassword});
    ASSERT_TRUE(server->Running());
  }

  std::string Url() const { return "tls://127.0.0.1:" + std::to_string(server->Port()); }

  /// Everything that the server asks for, as the HX_NATS_ variables give it.
  Environment Variables() const {
    return {{"HX_NATS_CA", certificates.Authority()},
            {"HX_NATS_CERT", certificates.ClientCertificate()},
            {"HX_NATS_KEY", certificates.ClientKey()},
            {"HX_NATS_USER", kUser},
            {"HX_NATS_PASSWORD", kPassword}};
  }
  void Admitted(HX::kernel::NatsSettings& settings) const {
    settings.ca = certificates.Authority();
    settings.certificate = certificates.ClientCertificate();
    settings.key = certificates.ClientKey();
    settings.user = kUser;
    settings.password = kPassword;
  }

  test_support::Certificates certificates;
  std::unique_ptr<NatsServer> server;
};

TEST_F(SecuredServer, ACallCrossesWithTheCertificatesAndTheLoginOfTheVariables) {
  Host host{OverServer(Url(), [this](HX::kernel::NatsSettings& settings) { Admitted(settings); })};
  std::string mine = Pool("Here"), theirs = Pool("There");
  auto* node = host.Start(mine);
  Environment machine = OtherMachine(Url());
  for (auto& variable : Variables()) machine.push_back(variable);
  Machine peer({theirs, mine}, machine);
  EXPECT_TRUE(Eventually([&] { return node->Count("binary:from-peer") == 1; }, 10s));
  // The peer's call can come before its list of nodes does.
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  HX::NodeId target = Connected(*node, theirs, HX::Criterion::NotMyHypervisor());
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*node, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("ping")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, std::vector<std::string>{"peer:ping"});
  EXPECT_TRUE(host.AllErrors().empty()) << host.AllErrors()[0];
  EXPECT_EQ(peer.Finish(), 0);
}

TEST_F(SecuredServer, AClientThatTrustsAnotherAuthorityOrGivesAWrongPasswordIsRefusedOnceAndSeesNoSecret) {
  struct Case {
    const char* name;
    std::function<void(HX::kernel::NatsSettings&)> spoil;
    const char* expected;
  };
  const Case cases[] = {
      {"another authority", [this](auto& settings) { settings.ca = certificates.OtherAuthority(); },
       "The TLS handshake with the NATS server at <"},
      {"a wrong password", [](auto& settings) { settings.password = "wrong-secret"; }, "refused the login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host{OverServer(Url(), [&](HX::kernel::NatsSettings& settings) {
      Admitted(settings);
      c.spoil(settings);
    })};
    host.Start(Pool("Refused"));
    ASSERT_TRUE(host.WaitForError(c.expected)) << ::testing::PrintToString(host.AllErrors());
    // The client tries again meanwhile, and says nothing more.
    EXPECT_FALSE(host.WaitForErrors(2, 1500ms));
    ASSERT_EQ(host.AllErrors().size(), 1u);
    const std::string error = host.AllErrors()[0];
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server->Port())), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

// A server that admits by a token: a client with the right one, given in the variables or the settings, calls across;
// a wrong one is refused once, and the error shows neither token.
TEST_F(Machines, ATokenLoginAdmitsTheRightTokenAndRefusesAWrongOneOnceShowingNoSecret) {
  constexpr const char* kToken = "secret-token";
  NatsServer server({"--auth", kToken});
  ASSERT_TRUE(server.Running());
  {
    Host host{OverServer(server.Url(), [](HX::kernel::NatsSettings& settings) { settings.token = "wrong-secret"; })};
    host.Start(Pool("Refused"));
    ASSERT_TRUE(host.WaitForError("refused the login")) << ::testing::PrintToString(host.AllErrors());
    EXPECT_FALSE(host.WaitForErrors(2, 1500ms));
    ASSERT_EQ(host.AllErrors().size(), 1u);
    const std::string error = host.AllErrors()[0];
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
  Host host{OverServer(server.Url(), [&](HX::kernel::NatsSettings& settings) { settings.token = kToken; })};
  std::string mine = Pool("Here"), theirs = Pool("There");
  auto* node = host.Start(mine);
  Environment machine = OtherMachine(server.Url());
  machine.emplace_back("HX_NATS_TOKEN", kToken);
  Machine peer({theirs, mine}, machine);
  EXPECT_TRUE(Eventually([&] { return node->Count("binary:from-peer") == 1; }, 10s));
  // The peer's call can come before its list of nodes does.
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));
  HX::NodeId target = Connected(*node, theirs, HX::Criterion::NotMyHypervisor());
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*node, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("ping")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, std::vector<std::string>{"peer:ping"});
  EXPECT_TRUE(host.AllErrors().empty()) << host.AllErrors()[0];
  EXPECT_EQ(peer.Finish(), 0);
}

TEST_F(Machines, NewSelectionsWorkOnceTheServerAnswers) {
  int port = NatsServer().Port();
  Host host{OverServer("nats://127.0.0.1:" + std::to_string(port))};
  std::string pool = Pool("Later");
  auto* server = host.Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) { return channel.AnswerBinary(binary); };
  auto* client = host.Start(Pool("Client"));
  ASSERT_TRUE(host.WaitForError("cannot be reached"));

  NatsServer late({}, port);
  ASSERT_TRUE(late.Running());
  HX::NodeId target = Connected(*client, pool);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("hello")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, std::vector<std::string>{"hello"});
}

TEST_F(Machines, AMessageLostOnTheWayClosesTheLinkAndNothingAfterItIsDelivered) {
  auto lost = std::make_shared<std::atomic<bool>>(false);
  Host host{OverServer(NatsServer::Shared()->Url(), [lost](HX::kernel::NatsSettings& settings) {
    settings.subjects = "lossy" + std::to_string(::getpid());
    settings.losesData = [lost](uint64_t, size_t size) { return size > 1000 && !lost->exchange(true); };
  })};
  std::string pool = Pool("Lossy");
  auto* server = host.Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) { return channel.AnswerBinary(binary); };
  auto* client = host.Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);
  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("before")), S_OK);
    ASSERT_TRUE(log->latch.WaitFor([&] { return log->answers.size() == 1; }));
    ASSERT_EQ(mux.SendBinary(target, Bytes(std::string(4000, 'l'))), S_OK);  // lost
    mux.SendBinary(target, Bytes("after"));
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, std::vector<std::string>{"before"});
  EXPECT_TRUE(host.WaitForError("was lost on the way"));
  EXPECT_TRUE(Eventually([&] { return target.GetStatus() == HX::disconnected; }));
  EXPECT_EQ(server->Count("binary:after"), 0u);
  EXPECT_EQ(server->Count("binary:" + std::string(4000, 'l')), 0u);
}

// The first links of a process are opened while its client is still connecting; the connection then sends the
// hellos that are waiting. Each link opened across that moment must reach its node, whole.
TEST_F(Machines, EveryLinkOpenedWhileTheClientConnectsIsAcceptedByItsNode) {
  using namespace HX::kernel;
  struct Counting : Acceptor, FrameSink {
    std::shared_ptr<FrameSink> Accept(const NodeAddress&, std::shared_ptr<Stream>) override {
      {
        std::lock_guard lock(latch.Mutex());
        ++accepted;
      }
      latch.Notify();
      return std::make_shared<Counting>();
    }
    void OnFrame(Frame&&) override {}
    void OnClosed(const std::string&) override {}
    Latch latch;
    size_t accepted = 0;  // guarded by latch's mutex
  };
  constexpr int kRounds = 30;
  constexpr size_t kMostLinks = 1000;  // for each opener
  constexpr int kOpeners = 4;
  for (int round = 0; round < kRounds; ++round) {
    NatsSettings settings;
    settings.url = NatsServer::Shared()->Url();
    settings.subjects = "connecting" + std::to_string(::getpid()) + "-" + std::to_string(round);
    auto transport = NatsTransport(settings);
    auto acceptor = std::make_shared<Counting>();
    NodeAddress node{transport->NewAddress(), Pool("Connecting"), "", "here"};
    NodeAddress caller{transport->NewAddress(), Pool("Caller"), "", "here"};
    transport->Announce(node, acceptor);  // the client starts connecting
    auto callerSink = std::make_shared<Counting>();
    auto accepted = [&] {
      std::lock_guard lock(acceptor->latch.Mutex());
      return acceptor->accepted;
    };
    // Several threads open links until the first is accepted, so that some opening is under way when the
    // connection is made.
    std::vector<std::vector<std::shared_ptr<Stream>>> opened(kOpeners);
    std::vector<std::thread> openers;
    for (auto& mine : opened) {
      openers.emplace_back([&] {
        while (accepted() == 0 && mine.size() < kMostLinks)
          mine.push_back(transport->Open(node.address, caller, callerSink));
      });
    }
    for (auto& opener : openers) opener.join();
    std::vector<std::shared_ptr<Stream>> links;
    for (auto& mine : opened) links.insert(links.end(), mine.begin(), mine.end());
    ASSERT_TRUE(std::all_of(links.begin(), links.end(), [](auto& link) { return link != nullptr; }));
    EXPECT_TRUE(acceptor->latch.WaitFor([&] { return acceptor->accepted == links.size(); }))
        << "round " << round << ": " << accepted() << " of " << links.size() << " links accepted";
    for (auto& link : links) link->Close("");
  }
}

// A caller's address is where the answers go back: a hello whose caller has none is refused by either transport
// before any node hears of it, and the caller's stream ends.
TEST_F(Machines, EitherTransportRefusesACallerWithoutAnAddress) {
  using namespace HX::kernel;
  struct Ends : Acceptor, FrameSink {
    std::shared_ptr<FrameSink> Accept(const NodeAddress&, std::shared_ptr<Stream>) override {
      accepted = true;
      return std::make_shared<Ends>();
    }
    void OnFrame(Frame&&) override {}
    void OnClosed(const std::string&) override {
      {
        std::lock_guard lock(latch.Mutex());
        closed = true;
      }
      latch.Notify();
    }
    Latch latch;
    std::atomic<bool> accepted{false};
    bool closed = false;  // guarded by latch's mutex
  };
  std::string error;
  NatsSettings settings;
  settings.url = NatsServer::Shared()->Url();
  settings.subjects = "addressless" + std::to_string(::getpid());
  settings.heartbeat = 100ms;
  settings.silence = 500ms;  // the server's refusal is its silence
  const std::pair<const char*, std::shared_ptr<Transport>> transports[] = {
      {"sockets", SocketTransport(std::string(std::getenv("HX_RUNTIME_DIR")) + "/addressless", error)},
      {"network", NatsTransport(settings)},
  };
  for (auto& [name, transport] : transports) {
    ASSERT_TRUE(transport) << name << ": " << error;
    auto server = std::make_shared<Ends>();
    NodeAddress node{transport->NewAddress(), Pool("Addressless"), "", "here"};
    transport->Announce(node, server);
    ASSERT_TRUE(Eventually([&] {
      NodeAddress found;
      return transport->FindNode(node.address, found);
    })) << name;
    auto caller = std::make_shared<Ends>();
    auto stream = transport->Open(node.address, NodeAddress{"", Pool("Caller"), "", "here"}, caller);
    ASSERT_TRUE(stream) << name;
    EXPECT_TRUE(caller->latch.WaitFor([&] { return caller->closed; })) << name;
    EXPECT_FALSE(server->accepted) << name;
    stream->Close("");
    transport->Withdraw(node.address);
  }
}

// A caller's sink may hold the last reference to its transport and let go of it when its stream ends, on the thread
// of the client library that delivered the end. The library's drain of that subscription waits for the callback to
// return (and gives up after a second), so the transport must not wait there for its worker to leave the server.
TEST_F(Machines, ATransportLetGoInsideItsOwnCallbackDoesNotWaitForItsWorker) {
  using namespace HX::kernel;
  struct Server : Acceptor, FrameSink {
    std::shared_ptr<FrameSink> Accept(const NodeAddress&, std::shared_ptr<Stream> stream) override {
      {
        std::lock_guard lock(latch.Mutex());
        back = std::move(stream);
      }
      latch.Notify();
      return std::make_shared<Server>();
    }
    void OnFrame(Frame&&) override {}
    void OnClosed(const std::string&) override {}
    Latch latch;
    std::shared_ptr<Stream> back;  // guarded by latch's mutex
  };
  struct LastOwner : FrameSink {
    void OnFrame(Frame&&) override {}
    void OnClosed(const std::string&) override {
      std::shared_ptr<Transport> last;
      {
        std::lock_guard lock(latch.Mutex());
        last = std::move(transport);
      }
      auto start = std::chrono::steady_clock::now();
      last.reset();
      {
        std::lock_guard lock(latch.Mutex());
        letGo = std::chrono::steady_clock::now() - start;
        closed = true;
      }
      latch.Notify();
    }
    Latch latch;
    std::shared_ptr<Transport> transport;         // guarded by latch's mutex
    std::chrono::steady_clock::duration letGo{};  // guarded by latch's mutex
    bool closed = false;                          // guarded by latch's mutex
  };
  NatsSettings settings;
  settings.url = NatsServer::Shared()->Url();
  settings.subjects = "lastowner" + std::to_string(::getpid());
  auto serving = NatsTransport(settings);
  auto server = std::make_shared<Server>();
  NodeAddress node{serving->NewAddress(), Pool("Served"), "", "here"};
  serving->Announce(node, server);
  auto calling = NatsTransport(settings);
  ASSERT_TRUE(Eventually([&] {
    NodeAddress found;
    return calling->FindNode(node.address, found);
  }));
  auto caller = std::make_shared<LastOwner>();
  auto stream = calling->Open(node.address, {calling->NewAddress(), Pool("Caller"), "", "here"}, caller);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(server->latch.WaitFor([&] { return server->back != nullptr; }));
  std::shared_ptr<Stream> back;
  {
    std::lock_guard lock(server->latch.Mutex());
    back = server->back;
  }
  {
    std::lock_guard lock(caller->latch.Mutex());
    caller->transport = std::move(calling);
  }
  back->Close("");  // the caller hears of it on the client library's thread, and lets go of its transport there
  ASSERT_TRUE(caller->latch.WaitFor([&] { return caller->closed; }));
  std::lock_guard lock(caller->latch.Mutex());
  EXPECT_LT(caller->letGo, std::chrono::seconds(1));
}

// A peer that takes no more of a link's messages (its reading is stuck in the first frame): the sender has no more
// than its window on the way, and what it queues behind it, at the least the frames' bytes and their records in the
// queue, stays within its bound, past which the link is lost.
TEST_F(Machines, APeerThatStopsReadingGetsAWindowOfBytesAndCostsNoMoreThanTheBound) {
  using namespace HX::kernel;
  constexpr uint64_t kWindow = 64 << 10;
  constexpr uint64_t kBound = 1 << 20;
  struct Stuck : Acceptor, FrameSink, std::enable_shared_from_this<Stuck> {
    std::shared_ptr<FrameSink> Accept(const NodeAddress&, std::shared_ptr<Stream>) override {
      return shared_from_this();
    }
    void OnFrame(Frame&&) override {
      std::unique_lock lock(latch.Mutex());
      reading = true;
      lock.unlock();
      latch.Notify();
      latch.WaitFor([&] { return released; }, 30s);
    }
    void OnClosed(const std::string&) override {}
    Latch latch;
    bool reading = false;   // guarded by latch's mutex
    bool released = false;  // guarded by latch's mutex
  };
  struct Caller : FrameSink {
    void OnFrame(Frame&&) override {}
    void OnClosed(const std::string&) override { closed = true; }
    std::atomic<bool> closed{false};
  };
  NatsSettings settings;
  settings.url = NatsServer::Shared()->Url();
  settings.subjects = "stuck" + std::to_string(::getpid());
  settings.window = kWindow;
  settings.maxQueued = kBound;
  auto serving = NatsTransport(settings);
  auto published = std::make_shared<std::atomic<uint64_t>>(0);
  settings.losesData = [published](uint64_t, size_t size) {
    *published += size;
    return false;
  };
  auto calling = NatsTransport(settings);
  auto server = std::make_shared<Stuck>();
  NodeAddress node{serving->NewAddress(), Pool("Stuck"), "", "here"};
  serving->Announce(node, server);
  ASSERT_TRUE(Eventually([&] {
    NodeAddress found;
    return calling->FindNode(node.address, found);
  }));
  auto caller = std::make_shared<Caller>();
  auto stream = calling->Open(node.address, {calling->NewAddress(), Pool("Flooder"), "", "here"}, caller);
  ASSERT_TRUE(stream);
  Frame tiny(FrameKind::Send);
  tiny.selection = 1;
  tiny.payload = Bytes("tiny");
  ASSERT_TRUE(stream->Send(Frame(tiny)));
  ASSERT_TRUE(server->latch.WaitFor([&] { return server->reading; }, 10s));
  uint64_t taken = 0;
  for (uint64_t exchange = 1; exchange <= kBound; ++exchange) {
    Frame frame = tiny;
    frame.exchange = exchange;
    if (!stream->Send(std::move(frame))) break;
    ++taken;
  }
  EXPECT_TRUE(Eventually([&] { return caller->closed.load(); }, 10s));
  // The first frame was read before the reading stuck: the peer may have given its bytes back as credit, at its next
  // visit of the link, before the window filled.
  const uint64_t read = stream->WireSize(tiny.payload);
  EXPECT_LE(published->load(), kWindow + read);
  EXPECT_GT(published->load(), kWindow / 2);  // the window was filled before frames queued
  const uint64_t keeps = read + sizeof(wire::Coded);
  EXPECT_LE(taken * keeps, kBound + kWindow) << taken << " frames of " << keeps << " bytes at the least";
  server->latch.Update([&] { server->released = true; });
  serving->Withdraw(node.address);
}

// A caller that sends calls faster than its node computes them: once what the node has not handled passes the
// bound, the caller gets no credit and publishes no more than its window past it; once the node gets to them, every
// call arrives.
TEST_F(Machines, ACallerFasterThanItsNodeGetsNoCreditUntilTheNodeCatchesUp) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr int kCalls = 24;
  const std::string subjects = "flood" + std::to_string(::getpid());
  auto published = std::make_shared<std::atomic<uint64_t>>(0);
  Host serving{OverServer(NatsServer::Shared()->Url(), [&](HX::kernel::NatsSettings& settings) {
    settings.subjects = subjects;
    settings.window = 2 * kMiB;
    settings.maxUnhandled = 2 * kMiB;
  })};
  Host calling{OverServer(NatsServer::Shared()->Url(), [&](HX::kernel::NatsSettings& settings) {
    settings.subjects = subjects;
    settings.window = 2 * kMiB;
    settings.losesData = [published](uint64_t, size_t size) {
      *published += size;
      return false;
    };
  })};
  std::string pool = Pool("Flooded");
  auto* server = serving.Start(pool);
  auto handled = std::make_shared<std::atomic<int>>(0);
  server->onBinary = [handled](const HX::Binary&, HX::Channel&) {
    ++*handled;
    return S_OK;
  };
  auto* caller = calling.Start(Pool("Caller"));
  ASSERT_TRUE(Eventually([&] { return caller->IsPoolSelectable(pool); }, 10s));
  HX::NodeId target = Connected(*caller, pool);
  ComputeGate gate;
  ASSERT_EQ(gate.Hold(*server), S_OK);
  const uint64_t before = published->load();
  const HX::Binary chunk(std::string(kMiB, 'x'));
  for (int call = 0; call < kCalls; ++call) ASSERT_EQ(caller->SendBinary(target, chunk), S_OK);
  // The bound, the frame that crosses it and the one under way, and the window.
  constexpr uint64_t kMost = 2 * kMiB + 2 * kMiB + 2 * kMiB + kMiB;
  EXPECT_FALSE(Eventually([&] { return published->load() - before > kMost; }, 2000ms))
      << (published->load() - before) / kMiB << " MiB published while the node computed";
  ASSERT_EQ(gate.OpenFrom(*caller), S_OK);
  EXPECT_TRUE(Eventually([&] { return handled->load() == kCalls; }, 30s)) << handled->load() << " calls handled";
}

TEST_F(Machines, NoSocketOfTheNetworkIsInheritedByAnExecutedCommand) {
  Host host{HX::Context()};
  std::string theirs = Pool("There");
  auto* node = host.Start(Pool("Here"));
  Machine peer({theirs}, OtherMachine(NatsServer::Shared()->Url()));
  ASSERT_TRUE(Eventually([&] { return node->IsPoolSelectable(theirs); }, 10s));  // the server is reached
  std::vector<int> sockets;
  DIR* dir = ::opendir("/proc/self/fd");
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = ::readdir(dir)) {
    char target[256] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (entry->d_name[0] != '.' && ::readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      sockets.push_back(std::atoi(entry->d_name));
    }
  }
  ::closedir(dir);
  ASSERT_FALSE(sockets.empty());
  // A command started by the node sees none of them, whether or not a library marked them close-on-exec.
  for (int fd : sockets) {
    EXPECT_EQ(node->ExecuteAndWait("test ! -e /proc/self/fd/" + std::to_string(fd), HX::ExecuteDiscardOutput), S_OK)
        << "descriptor " << fd;
  }
  EXPECT_EQ(peer.Finish(), 0);
}

// A server that takes the connection and never says a word: the worker waits in its connection attempt.
int SilentServer(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

// A test freezes or kills the server it started: a server taken for running while the port answers for another
// one would leave that test waiting on a server that goes on. The port of a server killed to be started again may
// be taken meanwhile too.
TEST_F(Machines, AServerWhosePortAnotherServerHoldsIsNotTakenForRunning) {
  NatsServer holder;
  ASSERT_TRUE(holder.Running());
  NatsServer late({}, holder.Port());
  EXPECT_FALSE(late.Running());
  NatsServer restarted;
  ASSERT_TRUE(restarted.Running());
  restarted.Kill();
  NatsServer taker({}, restarted.Port());
  ASSERT_TRUE(taker.Running());
  EXPECT_FALSE(restarted.Restart());
  EXPECT_TRUE(holder.Running() && taker.Running());
}

// The owner lets go of the transport on a thread of its own, and so stops its worker, while the process exits:
// the exit waits for that stop and ends cleanly.
TEST(NatsExit, TheProcessEndsCleanlyWhileAnOwnerStopsTheWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int port = 0;
        if (SilentServer(port) < 0) std::_Exit(3);
        HX::kernel::NatsSettings settings;
        settings.url = "nats://127.0.0.1:" + std::to_string(port);
        auto transport = HX::kernel::NatsTransport(settings);
        transport->WatchPool(HX::StringView("exiting"), [] {});  // starts the worker
        std::thread([owned = std::move(transport)]() mutable { owned.reset(); }).detach();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NatsSettings, ShownUrlsHoldNoUserOrPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
      {"nats://user:pass@host:4222", "nats://host:4222"},
      {"tls://token@a:1,nats://u:p@b:2", "tls://a:1,nats://b:2"},
      {"u:p@host", "host"},
  };
  for (auto& [url, shown] : cases) EXPECT_EQ(HX::kernel::ShownUrl(url), shown) << url;
}

}  // namespace
}  // namespace kernel_test
