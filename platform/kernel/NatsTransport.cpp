// The network transport: nodes of processes that reach each other through a message server (NatsCore.h), each
// stream a link of their own (NatsLink.h).
#include "platform/kernel/NatsTransport.h"

#include <algorithm>
#include <memory>
#include <string>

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

std::shared_ptr<Transport> NatsTransport(const NatsSettings& settings) {
  return std::make_shared<NatsTransportImpl>(settings);
}

}  // namespace HX::kernel
