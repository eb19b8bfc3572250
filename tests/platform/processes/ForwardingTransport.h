// A transport that hands every call to another one: a test overrides what it watches or holds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/Transport.h"

namespace kernel_test {

// Each override passes its arguments on and returns the inner transport's result unchanged, so
// watch and listener numbers can go straight back to Unwatch and StopListening. A derived class
// replaces one method and calls the base version to carry on, as HandedFrames does in Announce.
class ForwardingTransport : public HX::kernel::Transport {
 public:
  // `inner` must not be null: the forwarding methods dereference it without a check.
  explicit ForwardingTransport(std::shared_ptr<HX::kernel::Transport> inner) : inner_(std::move(inner)) {}

  std::string NewAddress() override { return inner_->NewAddress(); }
  // The acceptor stays weak on its way through, so nothing here keeps it alive. An override that
  // announces a wrapper of its own must store a strong reference to it, or the wrapper expires.
  void Announce(const HX::kernel::NodeAddress& node, std::weak_ptr<HX::kernel::Acceptor> acceptor) override {
    inner_->Announce(node, std::move(acceptor));
  }
  std::string AnnounceProblem(const HX::kernel::NodeAddress& node) override { return inner_->AnnounceProblem(node); }
  void Withdraw(const std::string& address) override { inner_->Withdraw(address); }
  std::vector<HX::kernel::NodeAddress> FindNodes(HX::StringView pool) override { return inner_->FindNodes(pool); }
  bool FindNode(const std::string& address, HX::kernel::NodeAddress& out) override {
    return inner_->FindNode(address, out);
  }
  uint64_t WatchPool(HX::StringView pool, std::function<void()> onAnnounced) override {
    return inner_->WatchPool(pool, std::move(onAnnounced));
  }
  void Unwatch(uint64_t watch) override { inner_->Unwatch(watch); }
  std::shared_ptr<HX::kernel::Stream> Open(const std::string& target, const HX::kernel::NodeAddress& caller,
                                           std::shared_ptr<HX::kernel::FrameSink> sink) override {
    return inner_->Open(target, caller, std::move(sink));
  }
  uint64_t ListenErrors(std::function<void(const std::string&)> onError) override {
    return inner_->ListenErrors(std::move(onError));
  }
  void StopListening(uint64_t listener) override { inner_->StopListening(listener); }

 protected:
  // Calls through this reference go straight to the inner transport, past a derived class's
  // overrides.
  HX::kernel::Transport& Inner() { return *inner_; }

 private:
  std::shared_ptr<HX::kernel::Transport> inner_;
};

}  // namespace kernel_test
