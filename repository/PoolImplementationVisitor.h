// The "implementation" member of a pool file (and grammar 1's "library" shorthand): which pool library to make.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HX/JSON.h"

namespace ZEM {

class Arguments;
class DeclarativePoolLibrary;
class ErrorCollector;

class PoolImplementationVisitor final : public JSON::JVisitor {
 public:
  explicit PoolImplementationVisitor(ErrorCollector& errors);
  /// The grammar-1 "library" shorthand: that library, version 1.
  PoolImplementationVisitor(ErrorCollector& errors, std::string library);

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override;
  bool Visit(const HX::StringView& key, double number) override;

  /// The pool library: none without a path; a loading library of the version for a library outside a
  /// description-only repository; otherwise the plain object that loads nothing.
  std::unique_ptr<DeclarativePoolLibrary> CreatePoolLibrary(const std::string& poolName, Arguments& arguments,
                                                            bool descriptionOnly) const;

 private:
  ErrorCollector* errors_;
  std::string path_;
  uint32_t version_ = 1;
  bool isLibrary_ = false;
};

/// A loading pool library of implementation version 1 or 2; null for any other version.
std::unique_ptr<DeclarativePoolLibrary> MakePoolLibrary(ErrorCollector& errors, uint32_t version,
                                                        const std::string& path, const std::string& poolName,
                                                        Arguments& arguments);

}  // namespace ZEM
