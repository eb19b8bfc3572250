// No exception leaves the library or reaches the kernel: one thrown by a plug-in or a callback is logged here.
#pragma once

#include <exception>
#include <string>

#include "HX/Result.h"
#include "ZEM/Log.h"

namespace ZEM {

/// The text of the exception being handled.
inline std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

/// Runs `f`, which returns a result code; an exception is logged on `node` (may be null) as "<what> threw: ..." and
/// gives `onThrow`. Nothing is built unless something is thrown.
template <typename F>
long Guarded(HX::Node* node, const char* what, F&& f, long onThrow = E_FAIL) noexcept {
  try {
    return f();
  } catch (...) {
    try {
      Log::Error(node, std::string(what) + " threw: " + CurrentExceptionText());
    } catch (...) {
    }
    return onThrow;
  }
}

}  // namespace ZEM
