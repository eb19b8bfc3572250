#include "definitions/ErrorPublisher.h"

#include "ZEM/Log.h"

namespace ZEM {

ErrorPublisher::ErrorPublisher(const HX::Context& context) : context_(context) {}

ErrorPublisher::~ErrorPublisher() {
  for (const std::string& text : TakePending()) Log::Error(context_, text);
}

void ErrorPublisher::Publish(const std::string& text) {
  std::vector<std::string> overflow;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(text);
    if (pending_.size() > kMaxPending) overflow.swap(pending_);
  }
  for (const std::string& line : overflow) Log::Error(context_, line);
}

void ErrorPublisher::Flush(HX::Node* node) {
  for (const std::string& text : TakePending()) {
    if (node != nullptr) {
      Log::Error(*node, text);
    } else {
      Log::Error(context_, text);
    }
  }
}

size_t ErrorPublisher::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::vector<std::string> ErrorPublisher::TakePending() {
  std::vector<std::string> taken;
  std::lock_guard lock(mutex_);
  taken.swap(pending_);
  return taken;
}

}  // namespace ZEM
