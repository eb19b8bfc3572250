// The memory of the introspection pool: answers of calls made through zemMemoize, shared by the nodes of the pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "HX/NodeId.h"
#include "pools/introspection/Introspection.h"

namespace ZEM {

/// How a memoized call ended, which decides how its answers are replayed.
enum class MemoizeOutcome { CommandDone = 0, FunctionSuccess = 1, FunctionError = 2 };

class ZEM_INTERNAL IntrospectionPoolData {
 public:
  IntrospectionPoolData() = default;
  IntrospectionPoolData(const IntrospectionPoolData&) = delete;
  IntrospectionPoolData& operator=(const IntrospectionPoolData&) = delete;

  long MemoizeCommand(Channel& channel, Node& node, const std::string& command, int32_t version,
                      const Parameters& begin, const Parameters& command_, const Parameters& end);
  long MemoizeFunction(Channel& channel, Node& node, const std::string& function, int32_t version,
                       const Parameters& inputs);

  /// The answers of a finished call, or the channels that wait for one in flight.
  struct Entry {
    bool finished = false;
    MemoizeOutcome outcome = MemoizeOutcome::CommandDone;
    std::vector<Parameters> answers;
    std::vector<Channel> waiters;
  };

  /// Ends the call of `key`: the waiters receive `answers` (then `error` when given); the result is kept for later
  /// calls only when `store` is set.
  void FileResult(const std::string& key, const std::vector<Parameters>& answers, MemoizeOutcome outcome,
                  const Parameters* error, bool store);

 private:
  /// Answers from memory, joins a call in flight, or registers a new one and runs `start` (false: it never started).
  template <class Start>
  long AnswerFromCache(Channel& channel, Node& node, const std::string& key, Start start);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

}  // namespace ZEM
