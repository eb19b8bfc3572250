// Node::Execute and Node::ExecuteAndWait: command lines run without a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "HX/Node.h"

extern char** environ;

namespace HX {
namespace {

// Blanks separate arguments; double quotes group a text with blanks, a backslash takes the next character as is.
// False for an unterminated quote.
bool SplitCommandLine(StringView line, std::vector<std::string>& arguments) {
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (size_t i = 0; i < line.Size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.Size()) {
      current += line[++i];
      inArgument = true;
    } else if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (quoted) return false;
  if (inArgument) arguments.push_back(std::move(current));
  return true;
}

long Spawn(StringView line, const ExecuteOptions& options, pid_t& pid) {
  if (options.policy != ExecuteInheritOutput && options.policy != ExecuteDiscardOutput) return E_INVALIDARG;
  std::vector<std::string> arguments;
  if (!SplitCommandLine(line, arguments) || arguments.empty()) return E_INVALIDARG;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.policy == ExecuteDiscardOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  // The command gets the standard streams and nothing else: not every library marks its descriptors close-on-exec
  // (the network client's connection, say).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? S_OK : E_FAIL;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

long Node::Execute(StringView commandLine, const ExecuteOptions& options) {
  if (IsStopped()) return E_FAIL;
  pid_t pid;
  long rc = Spawn(commandLine, options, pid);
  if (FAILED(rc)) return rc;
  // The child is reaped when it ends, whoever outlives whom.
  std::thread([pid] { Reap(pid); }).detach();
  return S_OK;
}

long Node::ExecuteAndWait(StringView commandLine, const ExecuteOptions& options) {
  if (IsStopped()) return E_FAIL;
  pid_t pid;
  long rc = Spawn(commandLine, options, pid);
  if (FAILED(rc)) return rc;
  int status = Reap(pid);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? S_OK : E_FAIL;
}

}  // namespace HX
