/*
 * Gathers error texts in order and joins them by newlines, another collector's errors going in as
 * an indented block.
 */
#include "ZEM/ErrorCollector.h"

#include "HX/Result.h"

namespace ZEM {

// Returns false even for an empty text, which is not recorded, so a failing caller can return the
// call itself.
bool ErrorCollector::AddError(const std::string& text) {
  if (!text.empty()) errors_.push_back(text);
  return false;
}

long ErrorCollector::AddErrorResult(const std::string& text) {
  AddError(text);
  return E_FAIL;
}

void ErrorCollector::AddErrorsIn(const std::string& context, const ErrorCollector& inner) {
  errors_.reserve(errors_.size() + 1 + inner.errors_.size());
  errors_.push_back("Error(s) in: " + context);
  for (const std::string& text : inner.errors_) errors_.push_back("   " + text);
}

std::string ErrorCollector::Join() const {
  std::string joined;
  for (const std::string& text : errors_) {
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

}  // namespace ZEM
