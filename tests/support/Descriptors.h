// What a process holds of the system's descriptors, as the system shows it.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace test_support {

/// The descriptors that process `pid` (this one by default) holds now; -1 when they cannot be read.
inline int OpenDescriptors(pid_t pid = ::getpid()) {
  DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!folder) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(folder);
  return count;
}

}  // namespace test_support
