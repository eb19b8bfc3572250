// What the call figures share: the echo function's inputs, and calls a second with a number of calls in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Morvane.h"

namespace bench {

/// The inputs of the test pools' "echo" function: an int32, a double and a 16-character string.
inline ZEM::Parameters EchoInputs(ZEM::Node& client) {
  ZEM::Parameters inputs = client.CreateParameters();
  inputs.WriteInt32("i", 7);
  inputs.WriteDouble("d", 2.5);
  inputs.WriteString("s", "sixteen chars ok");
  return inputs;
}

/// Calls a second of `calls` calls of "echo" version 1, `inFlight` at a time; -1 when a call fails. A tenth as many
/// calls go first, untimed, as the waiting calls' figures do: the first calls of a run wake the threads of both ends
/// from their sleep, and those of the first run meet a connection just made, which would weigh on a short run.
inline double CallsPerSecond(ZEM::Node& client, const HX::NodeId& target, const ZEM::Parameters& inputs,
                             int calls = 20000, int inFlight = 64) {
  std::mutex mutex;
  std::condition_variable done;
  int open = 0;         // guarded by mutex
  int answered = 0;     // guarded by mutex
  bool failed = false;  // guarded by mutex
  auto finish = [&](bool ok) {
    std::lock_guard lock(mutex);
    --open;
    ++answered;
    failed = failed || !ok;
    done.notify_all();
    return S_OK;
  };
  ZEM::Callbacks callbacks{ZEM::OnSuccess([&](const ZEM::Parameters&) { return finish(true); }),
                           ZEM::OnError([&](const ZEM::Parameters&) { return finish(false); })};
  // Makes `count` calls and waits for all of their answers; false when one failed.
  auto run = [&](int count) {
    int sent = 0;
    for (; sent < count; ++sent) {
      {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return open < inFlight; });
        ++open;
      }
      if (FAILED(client.Call(target, "echo", 1, inputs, callbacks))) {
        std::lock_guard lock(mutex);
        --open;
        failed = true;
        break;
      }
    }
    // Every call made ends before the callbacks go out of scope.
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answered == sent; });
    answered = 0;
    return !failed;
  };
  if (!run(calls / 10 + 1)) return -1;
  auto start = std::chrono::steady_clock::now();
  if (!run(calls)) return -1;
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return calls / seconds;
}

}  // namespace bench
