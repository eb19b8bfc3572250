// Starting a server process from a benchmark that already runs threads.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/Environment.h"

namespace bench {

/// Starts `program` with `arguments`, this process's variables with `variables` set over them, and `input` as its
/// standard input; the child's pid, or -1. Everything the child needs is made before the fork: between the fork and
/// the exec the child makes system calls only, since another thread may hold a lock of the allocator or of the
/// environment as it forks, and the child, which has no such thread, would wait for it for ever.
inline pid_t Spawn(std::string program, std::vector<std::string> arguments,
                   const std::vector<std::pair<std::string, std::string>>& variables, int input) {
  std::vector<std::string> environment = test_support::VariablesWith(variables);
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace bench
