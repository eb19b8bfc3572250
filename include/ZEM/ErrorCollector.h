// ZEM::ErrorCollector: the texts of every fault that one piece of work found, reported together.
#pragma once

#include <string>
#include <vector>

#include "ZEM/Export.h"

namespace ZEM {

/// An ordered list of error texts. The caller of a reader or a check makes one, hands it down by reference through
/// every nested reader and check, and reads it at the end. Not shared between threads; no lock.
class ZEM_API ErrorCollector {
 public:
  ErrorCollector() = default;

  /// Appends `text` unless it is empty. Always false, so that a visit can report and refuse in one statement.
  bool AddError(const std::string& text);
  /// Appends `text` unless it is empty. Always E_FAIL, so that a check can report and fail in one statement.
  long AddErrorResult(const std::string& text);
  /// Appends "Error(s) in: " + `context` (also when `inner` is empty), then each text of `inner` behind three blanks.
  void AddErrorsIn(const std::string& context, const ErrorCollector& inner);

  bool HasErrors() const { return !errors_.empty(); }
  /// All texts joined with "\n"; empty for an empty collector.
  std::string Join() const;
  const std::vector<std::string>& GetErrors() const { return errors_; }

 private:
  std::vector<std::string> errors_;
};

}  // namespace ZEM
