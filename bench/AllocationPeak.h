// The most heap that a piece of code holds at once, counted by the bench's own operator new and delete.
#pragma once

#include <cstdint>

namespace bench {

/// Bytes held at the peak of `body` beyond what was held when it began, in the allocator's usable sizes.
template <typename Body>
int64_t PeakBytesOf(Body&& body);

/// The counting behind `PeakBytesOf`: one window at a time.
void OpenPeakWindow();
int64_t ClosePeakWindow();

template <typename Body>
int64_t PeakBytesOf(Body&& body) {
  OpenPeakWindow();
  body();
  return ClosePeakWindow();
}

}  // namespace bench
