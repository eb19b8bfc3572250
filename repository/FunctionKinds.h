// The three implementation kinds that this module exports: plain function libraries (library_v1), named-entry
// function libraries (library_v2) and Java class paths (java_v1).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HX/Library.h"
#include "VEL/UnicodeString.h"
#include "ZEM/FunctionInterface.h"

namespace ZEM {

/// library_v1: a release and a debug library, each exporting "createFunctionInstance" and "deleteFunctionInstance".
/// The call's debug flag picks one; there is no fallback between them. A failed load is tried again on the next
/// call; entry points are resolved once, right after a load.
class FunctionLibraryFactory1 final : public FunctionFactory {
 public:
  FunctionLibraryFactory1(std::string release, std::string debug, VELUnicodeString function, uint32_t version);

  FunctionInterface* CreateFunctionInstance(Node& node, bool debug, ErrorCollector& errors) override;
  long DeleteFunctionInstance(FunctionInterface* instance, bool debug) override;
  long ToParameters(Parameters& out) override;
  long ToJSON(JSON::JOStream& out) override;

 private:
  struct Variant {
    std::string path;
    std::unique_ptr<HX::Library> module;
    CreateFunctionInstanceEntry create = nullptr;
    DeleteFunctionInstanceEntry destroy = nullptr;
  };

  Variant& Pick(bool debug) { return debug ? debug_ : release_; }

  std::mutex mutex_;  // guards loading and creation; `destroy` is written under it before any instance exists
  Variant release_;
  Variant debug_;
  VELUnicodeString function_;
  uint32_t version_;
};

/// library_v2: one library exporting "CFI_" and "DFI_" + pool + "_" + function + version. Loading is tried once;
/// a failure is reported once and final.
class FunctionLibraryFactory2 final : public FunctionFactory {
 public:
  FunctionLibraryFactory2(std::string library, const VELUnicodeString& pool, const VELUnicodeString& function,
                          uint32_t version);

  FunctionInterface* CreateFunctionInstance(Node& node, bool debug, ErrorCollector& errors) override;
  long DeleteFunctionInstance(FunctionInterface* instance, bool debug) override;
  long ToParameters(Parameters& out) override;
  long ToJSON(JSON::JOStream& out) override;

 private:
  enum class LoadState { NotTried, Ready, Failed };
  LoadState Load(ErrorCollector& errors);

  std::mutex mutex_;  // serialises the load
  // Written only under the mutex, last, once the module and both entry points are set; read without it once it
  // is final, so a call on a loaded library takes no lock.
  std::atomic<LoadState> state_{LoadState::NotTried};
  std::string library_;
  std::string createName_;
  std::string deleteName_;
  std::unique_ptr<HX::Library> module_;
  CreateNamedFunctionInstanceEntry create_ = nullptr;
  DeleteNamedFunctionInstanceEntry destroy_ = nullptr;
};

/// java_v1: keeps the class path so that definitions can be listed and written back; never makes an instance.
class FunctionJavaFactory1 final : public FunctionFactory {
 public:
  explicit FunctionJavaFactory1(std::string classPath) : classPath_(std::move(classPath)) {}

  FunctionInterface* CreateFunctionInstance(Node&, bool, ErrorCollector&) override { return nullptr; }
  long DeleteFunctionInstance(FunctionInterface* instance, bool debug) override;
  long ToParameters(Parameters& out) override;
  long ToJSON(JSON::JOStream& out) override;

 private:
  std::string classPath_;
};

}  // namespace ZEM
