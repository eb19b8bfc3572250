// Files, folders and lists of paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HX/Export.h"
#include "HX/StringView.h"

namespace HX {

/// A list of paths (or any items) split at a separator, ":" unless another is given. Empty entries are dropped;
/// entries are not trimmed. Iterates `StringView`s into its own copy of the text, in list order.
class HX_API Paths {
 public:
  explicit Paths(StringView list, char separator = ':');

  class Iterator {
   public:
    using value_type = StringView;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const Paths* paths, size_t index) : paths_(paths), index_(index) {}
    StringView operator*() const { return (*paths_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const Paths* paths_ = nullptr;
    size_t index_ = 0;
  };

  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, ranges_.size()}; }
  size_t size() const { return ranges_.size(); }
  bool empty() const { return ranges_.empty(); }
  StringView operator[](size_t index) const {
    return StringView(text_.data() + ranges_[index].first, ranges_[index].second);
  }

 private:
  std::string text_;
  std::vector<std::pair<size_t, size_t>> ranges_;
};

/// The entries of one folder ("." and ".." left out), sorted by name in byte order; empty when the folder is missing
/// or cannot be read. The full path joins the folder as given and the name with exactly one "/", without
/// canonicalising either.
class HX_API Directory {
 public:
  class Entry {
   public:
    Entry(std::string filename, std::string fullpath, bool isDirectory)
        : filename_(std::move(filename)), fullpath_(std::move(fullpath)), isDirectory_(isDirectory) {}
    const std::string& Filename() const { return filename_; }
    const std::string& Fullpath() const { return fullpath_; }
    bool IsDirectory() const { return isDirectory_; }

   private:
    std::string filename_;
    std::string fullpath_;
    bool isDirectory_;
  };

  explicit Directory(StringView folder);

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& operator[](size_t index) const { return entries_[index]; }

 private:
  std::vector<Entry> entries_;
};

/// True for an existing file (or a link to one); false for a folder.
HX_API bool fileExist(StringView path);
/// True for an existing folder (or a link to one).
HX_API bool dirExist(StringView path);
/// Reads the whole file into `text`; false, leaving `text` unchanged, when it cannot be read.
HX_API bool readFile(StringView path, std::string& text);
/// Writes `text` over the file, creating it; false when it cannot be written.
HX_API bool writeFile(StringView path, StringView text);
/// Appends `text` to the file, creating it; false when it cannot be written.
HX_API bool appendToFile(StringView path, StringView text);
/// Creates a folder and any missing parents; true when the folder exists afterwards.
HX_API bool createDirectories(StringView path);
/// Removes a file, or a folder with everything in it; true when nothing is left at `path`.
HX_API bool removePath(StringView path);

}  // namespace HX
