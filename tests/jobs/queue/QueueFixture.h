// A host node and a stand-in queue of pool ZEMQueue on one root object, over a root of this test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/Library.h"
#include "StandInQueue.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Commands.h"
#include "ZEM/JobContext.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace jobs_test {

/// Every function of pool ZEMQueue that the jobs client calls.
inline constexpr const char* kQueueFunctions[] = {
    "zemPushJob",     "zemPushJobBatch",   "zemCancelJob", "zemCreateAndSubmitFrom", "zemCreateFrom", "zemExtendTTK",
    "zemExtendTTL",   "zemGetAllProgress", "zemGetAnswer", "zemGetCustomProperties", "zemGetInput",   "zemGetAllJobs",
    "zemGetProgress", "zemGetProperties",  "zemRemoveJob", "zemSetCustomProperties", "zemPushInputs", "zemSetPriority",
    "zemSubmitJob",   "zemAdminRemoveJob", "zemQueryJobs"};

/// The caller on whose behalf the host calls the queue.
inline constexpr const char* kCaller = R"({"casUser": "ada", "casUserId": "u-1", "tenantId": "acme"})";

inline const char* kUnreachable = "Call failed, check that this node can connect to a ZEMQueue Node";

/// Compact JSON with spacing normalised, so that expectations read as plain JSON.
inline std::string NormalJson(const std::string& json) {
  // EXPECT_TRUE records a parse failure but does not leave the function, so the caller still gets
  // a string to compare.
  JSON::JIStream in;
  EXPECT_TRUE(in.Parse(json)) << json;
  return JSON::JOStream(in).ToString();
}

// Each test gets its own root directory, Commands and nodes, while the StandInQueue behind
// standIn_ is shared by the whole process. That is why both SetUp and TearDown reset it.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the two test names keep roots apart when test processes run side by side.
    root_ =
        ::testing::TempDir() + "jobs-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name();
    // The pool files must be on disk before Commands is given this root and the nodes are created
    // from it.
    WriteRoot();
    // The argument joins two roots with a colon: the source tree's resources and the root just
    // written.
    commands_ =
        std::make_unique<ZEM::Commands>(VELUnicodeString(std::string(MORVANE_SOURCE_DIR) + "/resources:" + root_));
    host_ = commands_->CreateNode("JobsHost");
    ASSERT_NE(host_, nullptr);
    queue_ = commands_->CreateNode("ZEMQueue");
    ASSERT_NE(queue_, nullptr);
    // This is the same path that WriteRoot puts into every function's "implementation", so the
    // test scripts the same instance that the served functions ask.
    library_ = HX::Library::CreateLibrary(LibraryPath());
    ASSERT_TRUE(library_);
    auto entry = reinterpret_cast<StandInQueueEntry>(library_->GetSymbolPtr("standInQueue"));
    ASSERT_NE(entry, nullptr);
    standIn_ = entry();
    // Clears what an earlier test in this process may have left.
    standIn_->Reset();
  }

  void TearDown() override {
    // standIn_ is still null when an assertion ended SetUp early. Held channels are let go while
    // the nodes still exist, and commands_ goes before library_, which holds the served functions'
    // code.
    if (standIn_) standIn_->Reset();
    commands_.reset();
    HX::removePath(root_);
  }

  ZEM::JobContext Context() const { return ZEM::JobContext(*host_, kCaller); }
  ZEM::Parameters Params() const { return host_->CreateParameters(); }

  /// The one call received so far.
  ReceivedCall OnlyCall() const {
    // The function returns a value, so it can't use ASSERT_EQ. An empty list gives a blank call
    // instead of an invalid front(), and with two calls the first is returned after the failure is
    // recorded.
    const std::vector<ReceivedCall> calls = standIn_->Calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? ReceivedCall{"", Params(), {}, nullptr} : calls.front();
  }

  static std::string LibraryPath() { return std::string(MORVANE_TEST_PLUGIN_DIR) + "/libZEMQueueStandIn.so"; }

  std::unique_ptr<ZEM::Commands> commands_;
  // Both nodes come from commands_ and are not deleted here; the pointers must not be used after
  // commands_ is reset.
  ZEM::Node* host_ = nullptr;
  ZEM::Node* queue_ = nullptr;
  StandInQueue* standIn_ = nullptr;

 private:
  void WriteRoot() const {
    const std::string pools = root_ + "/resources/ZEMDeployedCommands/";
    Write(pools + "JobsHost/JobsHost.json", R"({"grammarVersion": 2, "desc": "A host of the jobs client"})");
    Write(pools + "ZEMQueue/ZEMQueue.json", R"({"grammarVersion": 2, "desc": "A stand-in of the job queue"})");
    // Each name gives one file of version 1, for example "ZEMQueue/zemPushJob_v1.json".
    for (const char* function : kQueueFunctions) {
      JSON::JOStream implementation;
      implementation.Add("library", LibraryPath());
      // One declaration of type Parameters serves the input, the answer and the error, so no
      // function needs a type file of its own.
      JSON::JOStream any;
      any.Add("type", "Parameters");
      JSON::JOStream onCall;
      onCall.Add("in", any);
      onCall.Add("out", any);
      JSON::JOStream file;
      file.Add("grammarVersion", 2);
      file.Add("desc", std::string("The stand-in of ") + function);
      file.Add("implementation", implementation);
      file.Add("onCall", onCall);
      file.Add("throwError", any);
      Write(pools + "ZEMQueue/" + function + "_v1.json", file.ToString());
    }
  }

  static void Write(const std::string& path, const std::string& text) {
    // Cutting at the last slash leaves the directory, so a pool's directory is made along with its
    // first file.
    ASSERT_TRUE(HX::createDirectories(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(HX::writeFile(path, text));
  }

  std::string root_;
  std::unique_ptr<HX::Library> library_;
};

}  // namespace jobs_test
