// Words the errors of a graph definition: "Incomplete or incoherent <kind> definition (<detail>)".
#pragma once

#include "ZEM/Export.h"

#include <string>

namespace ZEM {
class ErrorCollector;
}

namespace ZEM::ExecutionGraph {

class ZEM_INTERNAL DefinitionContext {
 public:
  DefinitionContext(std::string kind, ErrorCollector* errors) : kind_(std::move(kind)), errors_(errors) {}

  /// True when `condition` holds; otherwise files the text for `kind` and `detail` and answers false.
  bool Check(bool condition, const std::string& kind, const std::string& detail) const;
  /// The same with this context's own kind word.
  bool Check(bool condition, const std::string& detail) const { return Check(condition, kind_, detail); }

  const std::string& Kind() const { return kind_; }
  ErrorCollector* Errors() const { return errors_; }

 private:
  std::string kind_;
  ErrorCollector* errors_;  // Not owned: the collector of the read.
};

}  // namespace ZEM::ExecutionGraph
