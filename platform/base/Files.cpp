/*
 * Wraps POSIX file calls and std::filesystem behind functions that report failure as false or as
 * an empty result instead of throwing a file error. Descriptors are opened, used and closed within
 * one call, with close-on-exec set. Directory and Paths collect their results once, in the
 * constructor, so later changes on disk do not show in them.
 */
#include "HX/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace HX {
namespace {

bool IsKind(StringView path, mode_t kind) {
  struct stat info;
  return ::stat(path.ToString().c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// Writes in a loop because write may take only part of the bytes; an interrupted call is repeated.
// The result of close counts too, as some file systems report a failed write only there.
bool WriteAll(StringView path, StringView text, int flags) {
  const int fd = ::open(path.ToString().c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* data = text.Data();
  size_t left = text.Size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

Paths::Paths(StringView list, char separator) : text_(list.ToString()) {
  size_t start = 0;
  while (start <= text_.size()) {
    size_t end = text_.find(separator, start);
    if (end == std::string::npos) end = text_.size();
    // Empty parts are dropped: "a::b" with ':' gives the ranges (0,1) and (3,1).
    if (end > start) ranges_.emplace_back(start, end - start);
    start = end + 1;
  }
}

Directory::Directory(StringView folder) {
  const std::string base = folder.ToString();
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  const bool slash = !base.empty() && base.back() == '/';
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = base;
    if (!slash) full += '/';
    full += name;
    const bool isDirectory = dirExist(full);
    entries_.emplace_back(name, std::move(full), isDirectory);
  }
  ::closedir(dir);
  // readdir gives names in no set order; sorting makes the listing repeatable.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.Filename() < b.Filename(); });
}

bool fileExist(StringView path) { return !path.Empty() && IsKind(path, S_IFREG); }
bool dirExist(StringView path) { return !path.Empty() && IsKind(path, S_IFDIR); }

bool readFile(StringView path, std::string& text) {
  const int fd = ::open(path.ToString().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // A folder can be opened for reading, so it is refused here. On failure `text` keeps its old
  // content.
  if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) == S_IFDIR) {
    ::close(fd);
    return false;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  text = std::move(content);
  return true;
}

bool writeFile(StringView path, StringView text) { return WriteAll(path, text, O_TRUNC); }
bool appendToFile(StringView path, StringView text) { return WriteAll(path, text, O_APPEND); }

bool createDirectories(StringView path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path.ToString()), error);
  return dirExist(path);
}

bool removePath(StringView path) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(path.ToString()), error);
  // Success means the path is gone, so removing a missing path succeeds. lstat also sees a link
  // whose target no longer exists.
  struct stat info;
  return ::lstat(path.ToString().c_str(), &info) != 0;
}

}  // namespace HX
