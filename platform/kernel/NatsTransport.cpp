// The network transport: nodes of processes that reach each other through a message server (NatsCore.h), each
// stream a link of their own (NatsLink.h).
#include "platform/kernel/NatsTransport.h"

#include <algorithm>
#include <memory>
#include <string>

#include "HX/System.h"
#include "platform/kernel/NatsCore.h"

namespace HX::kernel {
namespace {

using nats::Core;

// The transport that the kernel holds; the core behind it may outlive it in the client library's callbacks.
class NatsTransportImpl final : public Transport {
 public:
  explicit NatsTransportImpl(const NatsSettings& settings) : core_(std::make_shared<Core>(settings)) { core_->Begin(); }
  ~NatsTransportImpl() override { core_->Shutdown(); }

  std::string NewAddress() override { return core_->NewAddress(); }
  void Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) override {
    core_->Announce(node, std::move(acceptor));
  }
  void Withdraw(const std::string& address) override { core_->Withdraw(address); }
  std::vector<NodeAddress> FindNodes(StringView pool) override { return core_->FindNodes(pool); }
  bool FindNode(const std::string& address, NodeAddress& out) override { return core_->FindNode(address, out); }
  uint64_t WatchPool(StringView pool, std::function<void()> onAnnounced) override {
    return core_->WatchPool(pool, std::move(onAnnounced));
  }
  void Unwatch(uint64_t watch) override { core_->Unwatch(watch); }
  std::shared_ptr<Stream> Open(const std::string& target, const NodeAddress& caller,
                               std::shared_ptr<FrameSink> sink) override {
    return core_->Open(target, caller, std::move(sink));
  }
  uint64_t ListenErrors(std::function<void(const std::string&)> onError) override {
    return core_->ListenErrors(std::move(onError));
  }
  void StopListening(uint64_t listener) override { core_->StopListening(listener); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

NatsSettings NatsSettingsFromEnvironment() {
  NatsSettings settings;
  auto read = [](const char* name) { return isEnvSet(name) ? getEnv(name) : std::string(); };
  settings.url = read("HX_NATS_URL");
  settings.user = read("HX_NATS_USER");
  settings.password = read("HX_NATS_PASSWORD");
  settings.token = read("HX_NATS_TOKEN");
  settings.credentials = read("HX_NATS_CREDS");
  settings.ca = read("HX_NATS_CA");
  settings.certificate = read("HX_NATS_CERT");
  settings.key = read("HX_NATS_KEY");
  return settings;
}

std::shared_ptr<Transport> NatsTransport(const NatsSettings& settings) {
  return std::make_shared<NatsTransportImpl>(settings);
}

std::string ShownUrl(const std::string& url) {
  std::string shown;
  for (size_t begin = 0; begin <= url.size();) {
    size_t end = std::min(url.find(',', begin), url.size());
    std::string one = url.substr(begin, end - begin);
    size_t scheme = one.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t at = one.rfind('@');
    if (at != std::string::npos && at >= hostStart) one.erase(hostStart, at + 1 - hostStart);
    if (!shown.empty()) shown += ",";
    shown += one;
    begin = end + 1;
  }
  return shown;
}

}  // namespace HX::kernel
