/*
 * Collects the members of a pool's implementation description and later turns them into a library
 * object. The Visit overloads only store a path, a version and whether the path is a native
 * library, so the order of those members has no effect. CreatePoolLibrary makes the choice
 * afterwards, using MakePoolLibrary for the kinds that load a module.
 */
#include "repository/PoolImplementationVisitor.h"

#include "ZEM/ErrorCollector.h"
#include "repository/Naming.h"
#include "repository/PoolLibrary.h"

namespace ZEM {

std::unique_ptr<DeclarativePoolLibrary> MakePoolLibrary(ErrorCollector& errors, uint32_t version,
                                                        const std::string& path, const std::string& poolName,
                                                        Arguments& arguments) {
  // The constructors of both kinds load the module and create the pool data at once, so a non-null
  // result can still be an object whose load failed; that shows in errors and IsLoaded.
  if (version == 1) return std::make_unique<DeclarativePoolLibrary1>(errors, path, poolName, arguments);
  if (version == 2) return std::make_unique<DeclarativePoolLibrary2>(errors, path, poolName, arguments);
  return nullptr;
}

PoolImplementationVisitor::PoolImplementationVisitor(ErrorCollector& errors) : JSON::JVisitor(true), errors_(&errors) {}

PoolImplementationVisitor::PoolImplementationVisitor(ErrorCollector& errors, std::string library)
    : JSON::JVisitor(true), errors_(&errors), path_(std::move(library)), isLibrary_(true) {}

bool PoolImplementationVisitor::Visit(const HX::StringView& key, const HX::StringView& text) {
  if (key == "library") {
    isLibrary_ = true;
    path_ = text.ToString();
    return true;
  }
  if (key == "javaClassPath") {
    path_ = text.ToString();
    return true;
  }
  return errors_->AddError("Unexpected property <" + key.ToString() + ">");
}

bool PoolImplementationVisitor::Visit(const HX::StringView& key, double number) {
  if (key != "version") return errors_->AddError("Unexpected property <" + key.ToString() + ">");
  const std::optional<int32_t> version = TruncateToInt32(number);
  // Checked here so that version_ stays 1 or 2, which keeps MakePoolLibrary from returning null
  // for a library.
  if (!version || (*version != 1 && *version != 2)) {
    return errors_->AddError("pool implementation supports only version 1 or 2");
  }
  version_ = static_cast<uint32_t>(*version);
  return true;
}

std::unique_ptr<DeclarativePoolLibrary> PoolImplementationVisitor::CreatePoolLibrary(const std::string& poolName,
                                                                                     Arguments& arguments,
                                                                                     bool descriptionOnly) const {
  if (path_.empty()) return nullptr;
  // With descriptionOnly set, a version 2 library becomes a plain object that still reports
  // version 2, and none of the module's code runs.
  if (isLibrary_ && !descriptionOnly) return MakePoolLibrary(*errors_, version_, path_, poolName, arguments);
  return std::make_unique<DeclarativePoolLibrary>(path_, version_);
}

}  // namespace ZEM
