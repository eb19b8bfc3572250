// The "implementation" object of a command or of a grammar-2 function: a plug-in library (with an optional debug
// library), a Java class path (functions) or an inline workflow (commands), with an implementation version.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HX/JSON.h"

namespace ZEM {

class CommandFactory;
class ErrorCollector;

/// Reads the object member by member (in ascending key order, so "debugLibrary" is met before "version") and
/// refuses combinations that make no sense; every refusal names its reason in the collector.
class CallableImplementationVisitor final : public JSON::JVisitor {
 public:
  CallableImplementationVisitor(ErrorCollector& errors, bool forFunction);
  /// The grammar-1 command form, whose implementation is a library name alone.
  static CallableImplementationVisitor FromLibrary(ErrorCollector& errors, bool forFunction,
                                                   const std::string& library);

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override;
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override;
  bool Visit(const HX::StringView& key, double number) override;

  /// The factory of a command; null with a text when the object names no implementation.
  std::unique_ptr<CommandFactory> CreateCommandFactory(const std::string& pool, const std::string& command,
                                                       uint32_t version, ErrorCollector& errors) const;
  /// "library_v1", "java_v1" or empty.
  std::string GetCustomImplementationName() const;
  /// The settings of that custom implementation: {"release", "debug"}, {"javaClassPath"} or {}.
  JSON::JIStream GetSettingsJSON() const;

 private:
  ErrorCollector* errors_;
  bool forFunction_;
  uint32_t version_ = 1;
  std::string library_;
  std::string debugLibrary_;
  std::string javaClassPath_;
  std::optional<JSON::JIStream> workflow_;
  bool hasLibrary_ = false;
  bool hasJavaClassPath_ = false;
  bool hasWorkflow_ = false;
};

}  // namespace ZEM
