// A root object over the shipped root and the suite's own root, with a node of pool EgClient that runs graphs and
// nodes of pool EgServe that serve their function blocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HX/Context.h"
#include "HX/Interruption.h"
#include "HX/NodeId.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Commands.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"

namespace ZEM::ExecutionGraph::Testing {

/// Every answer of one call, in order.
class Answers {
 public:
  Callbacks Handlers();
  /// Waits until a final answer (success or error) arrived, within the deadline; false on timeout.
  bool WaitFinal(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  /// Waits `settle` more, then gives the number of final answers (to catch a second one).
  size_t FinalCount(std::chrono::milliseconds settle = std::chrono::milliseconds(0));
  std::vector<std::pair<std::string, Parameters>> All();
  /// The final answer; "success" or "error" in `kind`.
  Parameters Final(std::string* kind = nullptr);
  std::vector<Parameters> Progress();
  /// Waits until a progress answer has the description `text`, within the deadline; false on timeout.
  bool WaitProgress(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  // Shared with the handlers: an answer that comes after the test is done finds it still there.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Parameters>> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class GraphRun {
 public:
  GraphRun();
  ~GraphRun();

  Node& Client() { return *client_; }
  /// One more node of pool EgServe.
  Node& AddServer();
  Commands& Root() { return *root_; }

  /// Calls zemExecutionGraphFunction on the client node with the graph (JSON) and inputs (JSON).
  long Run(const std::string& graph, const std::string& inputs, Answers& answers,
           const std::string& debugConfig = std::string(), HX::Interruption* interruption = nullptr);
  /// Calls a function of the client's own pool.
  long Call(const char* function, const std::string& inputs, Answers& answers);

 private:
  HX::Context context_;
  std::unique_ptr<Commands> root_;
  Node* client_ = nullptr;
  HX::NodeId self_;
};

/// The "code" of a graph error.
int32_t ErrorCode(const Parameters& error);
std::string Description(const Parameters& error);

}  // namespace ZEM::ExecutionGraph::Testing
