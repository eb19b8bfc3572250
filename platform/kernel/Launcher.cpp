// HX::NodesLauncher.
#include "HX/NodesLauncher.h"

#include <mutex>
#include <vector>

#include "platform/kernel/Access.h"
#include "platform/kernel/NodeCore.h"

namespace HX {
namespace kernel {

class Launcher {
 public:
  explicit Launcher(Context context) : context(std::move(context)) {}

  std::vector<std::shared_ptr<NodeCore>> Cores() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<NodeCore>> cores;
    for (auto& node : nodes) cores.push_back(Access::Core(*node));
    return cores;
  }

  Context context;
  std::mutex mutex;
  std::vector<std::unique_ptr<Node>> nodes;  // guarded by mutex
};

}  // namespace kernel

NodesLauncher::NodesLauncher() : NodesLauncher(Context()) {}
NodesLauncher::NodesLauncher(const Context& context) : launcher_(std::make_unique<kernel::Launcher>(context)) {}

NodesLauncher::~NodesLauncher() {
  auto cores = launcher_->Cores();
  for (auto& core : cores) core->Stop();
  // Destroyed on a compute thread of its own (which the header forbids): that thread cannot join itself, and its
  // node is running a callback, so it is left to end once the callback returns, and to delete its node itself. The
  // error goes out before the joins: another node's callback may be waiting on this node, which cannot answer while
  // it is here, and the error is what tells why.
  std::shared_ptr<kernel::NodeCore> current;
  for (auto& core : cores) {
    if (core->InsideCompute()) current = core;
  }
  if (current) {
    kernel::Access::Impl(launcher_->context)
        ->PublishError("Halvex", "A launcher was destroyed on the compute thread of its node <" +
                                     current->Name().ToUTF8() +
                                     ">: that node stops, and is deleted once its running callback returns");
  }
  for (auto& core : cores) {
    if (core != current) core->Join();
  }
  std::vector<std::unique_ptr<Node>> nodes;
  {
    std::lock_guard lock(launcher_->mutex);
    nodes.swap(launcher_->nodes);
  }
  if (current) {
    for (auto& node : nodes) {
      if (node && kernel::Access::Core(*node) == current) current->EndOnItsOwn(std::move(node));
    }
  }
  nodes.clear();
}

long NodesLauncher::Launch(std::unique_ptr<Node> node) {
  if (!node) return E_FAIL;
  auto core = kernel::Access::Core(*node);
  std::lock_guard lock(launcher_->mutex);
  if (FAILED(core->Launch(kernel::Access::Impl(launcher_->context)))) return E_FAIL;
  launcher_->nodes.push_back(std::move(node));
  return S_OK;
}

long NodesLauncher::Unblock(Node& node) {
  std::shared_ptr<kernel::NodeCore> core;
  {
    std::lock_guard lock(launcher_->mutex);
    for (auto& launched : launcher_->nodes) {
      if (launched.get() == &node) core = kernel::Access::Core(node);
    }
  }
  return core ? core->Unblock() : E_FAIL;
}

long NodesLauncher::WaitAll() {
  auto cores = launcher_->Cores();
  for (auto& core : cores) {
    if (core->InsideCompute()) return E_FAIL;
  }
  for (auto& core : cores) core->WaitFinished();
  return S_OK;
}

const Context& NodesLauncher::GetContext() const { return launcher_->context; }

}  // namespace HX
