// A root object on the test roots (the shipped one and tests/runtime/root), with what its context publishes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "HX/Criterion.h"
#include "ZEM/Morvane.h"
#include "ZEM/Parameters.h"

namespace fixture {

/// Lines that a context publishes, "domain|text", and a way to wait for one.
class Published {
 public:
  void Attach(HX::Context& context) {
    context.SetErrorSink([this](HX::StringView domain, HX::StringView text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(domain.ToString() + "|" + text.ToString());
      changed_.notify_all();
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  /// True once a line containing `part` was published, within the deadline.
  bool WaitFor(const std::string& part, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] {
      for (const auto& line : lines_) {
        if (line.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

inline VELUnicodeString TestRoots() {
  return VELUnicodeString(MORVANE_SOURCE_DIR "/resources:" MORVANE_SOURCE_DIR "/tests/runtime/root");
}

/// A root object on its own context; plug-ins are found in the test plug-in folder.
struct Runtime {
  Runtime() {
    setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    published.Attach(context);
    root = std::make_unique<ZEM::Commands>(context, TestRoots());
  }
  ZEM::Node& Node(const char* pool) {
    ZEM::Node* node = root->CreateNode(pool);
    EXPECT_NE(node, nullptr) << pool;
    return *node;
  }
  HX::Context context;
  Published published;
  std::unique_ptr<ZEM::Commands> root;
};

/// What one call received: every callback, in order, as "success|...", "error|...", "progress|...".
class Answers {
 public:
  ZEM::Callbacks Callbacks(bool withProgress = true, bool withError = true) {
    ZEM::OnSuccess success = [this](const ZEM::Parameters& p) { return Add("success", p); };
    ZEM::OnError error = [this](const ZEM::Parameters& p) { return Add("error", p); };
    ZEM::OnProgress progress = [this](const ZEM::Parameters& p) { return Add("progress", p); };
    if (!withError) return withProgress ? ZEM::Callbacks(success, progress) : ZEM::Callbacks(success);
    return withProgress ? ZEM::Callbacks(success, error, progress) : ZEM::Callbacks(success, error);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<ZEM::Parameters> Sets() {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  /// True once `count` callbacks arrived, within the deadline.
  bool WaitFor(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
  }

 private:
  long Add(const char* kind, const ZEM::Parameters& set) {
    VELUnicodeString text;
    set.Stringify(text);
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(kind) + "|" + set.GetObjectType().ToUTF8() + "|" + text.ToUTF8());
    sets_.push_back(set);
    changed_.notify_all();
    return S_OK;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<ZEM::Parameters> sets_;
};

}  // namespace fixture
