#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VEL/StackTrace.h"

int VELBasicStackTrace::Read(int index, char* buffer, int size) const {
  if (index < 0 || index >= GetDepth() || buffer == nullptr || size <= 0) return -1;
  const std::string& frame = frames_[static_cast<size_t>(index)];
  const size_t n = std::min(frame.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, frame.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

std::string VELBasicStackTrace::Frame(int index) const {
  return index >= 0 && index < GetDepth() ? frames_[static_cast<size_t>(index)] : std::string();
}

void VELBasicStackTrace::Print(int first, int count) const {
  if (first < 0) first = 0;
  const int last = count > 0 ? std::min(GetDepth(), first + count) : GetDepth();
  for (int i = first; i < last; ++i) std::printf("%s\n", frames_[static_cast<size_t>(i)].c_str());
  std::fflush(stdout);
}

VELStackTrace::VELStackTrace() { GetTrace(); }

const VELBasicStackTrace& VELStackTrace::GetTrace() {
  constexpr int kMaxFrames = 128;
  void* addresses[kMaxFrames];
  const int depth = backtrace(addresses, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses, depth), &std::free);
  frames_.clear();
  for (int i = 0; i < depth; ++i) frames_.emplace_back(symbols ? symbols.get()[i] : "?");
  return *this;
}
