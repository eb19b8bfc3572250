#include "repository/CallableImplementationVisitor.h"

#include "ZEM/ErrorCollector.h"
#include "definitions/DefinitionSource.h"
#include "repository/CommandLibraryFactory.h"
#include "repository/Naming.h"

namespace ZEM {
namespace {

constexpr const char* kJavaWithLibrary =
    "Unexpected to define property <javaClassPath> with property <library> or <debugLibrary>";

}  // namespace

CallableImplementationVisitor::CallableImplementationVisitor(ErrorCollector& errors, bool forFunction)
    : JSON::JVisitor(true), errors_(&errors), forFunction_(forFunction) {}

CallableImplementationVisitor CallableImplementationVisitor::FromLibrary(ErrorCollector& errors, bool forFunction,
                                                                         const std::string& library) {
  CallableImplementationVisitor visitor(errors, forFunction);
  visitor.library_ = library;
  visitor.hasLibrary_ = true;
  return visitor;
}

bool CallableImplementationVisitor::Visit(const HX::StringView& key, const HX::StringView& text) {
  const std::string value = text.ToString();
  if (key == "library" || key == "debugLibrary") {
    const std::string name = key.ToString();
    if (hasWorkflow_) return errors_->AddError("Unexpected to define property <" + name + "> with property <workflow>");
    if (hasJavaClassPath_) return errors_->AddError(kJavaWithLibrary);
    (key == "library" ? library_ : debugLibrary_) = value;
    if (value.empty()) return errors_->AddError("Invalid value for property <" + name + ">: <" + value + ">");
    hasLibrary_ = true;
    return true;
  }
  if (key == "javaClassPath" && forFunction_) {
    if (hasLibrary_) return errors_->AddError(kJavaWithLibrary);
    javaClassPath_ = value;
    if (value.empty()) return errors_->AddError("Invalid value for property <javaClassPath>: <" + value + ">");
    hasJavaClassPath_ = true;
    return true;
  }
  return errors_->AddError("Unexpected property <" + key.ToString() + ">");
}

bool CallableImplementationVisitor::Visit(const HX::StringView& key, const JSON::JIStream& object) {
  if (key == "workflow" && !forFunction_) {
    if (hasLibrary_) {
      return errors_->AddError("Unexpected to define property <workflow> with property <library> or <debugLibrary>");
    }
    workflow_ = object;
    hasWorkflow_ = true;
    return true;
  }
  return errors_->AddError("Unexpected property <" + key.ToString() + ">");
}

bool CallableImplementationVisitor::Visit(const HX::StringView& key, double number) {
  if (key != "version") return false;
  // Truncated like any integer member; a value beyond the 32-bit range is no version at all.
  const std::optional<int32_t> value = TruncateToInt32(number);
  if (!value || (*value != 1 && *value != 2)) return false;
  version_ = static_cast<uint32_t>(*value);
  if (*value == 2 && !debugLibrary_.empty()) {
    return errors_->AddError("<debugLibrary> is not compatible with implementation version = 2");
  }
  return true;
}

std::unique_ptr<CommandFactory> CallableImplementationVisitor::CreateCommandFactory(const std::string& pool,
                                                                                    const std::string& command,
                                                                                    uint32_t version,
                                                                                    ErrorCollector& errors) const {
  if (hasWorkflow_) return CreateWorkflowCommandFactory(*workflow_, errors);
  if (!hasLibrary_) {
    errors.AddError("Unexpected definition for property <implementation>");
    return nullptr;
  }
  if (version_ == 2) return std::make_unique<CommandLibraryFactory2>(pool, command, version, library_);
  return std::make_unique<CommandLibraryFactory1>(pool, command, version, library_, debugLibrary_);
}

std::string CallableImplementationVisitor::GetCustomImplementationName() const {
  if (hasLibrary_) return "library_v1";
  if (hasJavaClassPath_) return "java_v1";
  return {};
}

JSON::JIStream CallableImplementationVisitor::GetSettingsJSON() const {
  JSON::JOStream settings;
  if (hasLibrary_) {
    if (!library_.empty()) settings.Add("release", library_);
    if (!debugLibrary_.empty()) settings.Add("debug", debugLibrary_);
  } else if (hasJavaClassPath_) {
    settings.Add("javaClassPath", javaClassPath_);
  }
  return JSON::JIStream(settings);
}

}  // namespace ZEM
