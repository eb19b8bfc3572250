// Stack traces of the calling thread, as the C library gives them.
#pragma once

#include <string>
#include <vector>

#include "HX/Export.h"

/// A captured call stack: frame 0 is the innermost. Frame texts are the C library's symbolic form.
class HX_API VELBasicStackTrace {
 public:
  VELBasicStackTrace() = default;

  /// Number of frames captured.
  int GetDepth() const { return static_cast<int>(frames_.size()); }
  /// Copies the text of frame `index` into `buffer` (NUL-terminated, cut to fit `size`). Returns the number of bytes
  /// written without the NUL, or -1 when the index is out of range or the buffer is null or empty.
  int Read(int index, char* buffer, int size) const;
  /// The text of frame `index`; empty when out of range.
  std::string Frame(int index) const;
  /// Writes frames `first` onwards to standard output, one per line; `count` 0 means all of them.
  void Print(int first = 0, int count = 0) const;

 protected:
  std::vector<std::string> frames_;
};

/// Captures the stack of the calling thread.
class HX_API VELStackTrace : public VELBasicStackTrace {
 public:
  /// Captures at construction.
  VELStackTrace();
  /// Captures again, replacing the frames held, and returns this trace.
  const VELBasicStackTrace& GetTrace();
};
