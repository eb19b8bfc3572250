// Command factories of plug-in libraries: implementation version 1 (plain entry names, release and debug
// modules) and version 2 (entry names after the pool, the command and its version).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HX/Library.h"
#include "ZEM/CommandInterface.h"

namespace ZEM {

/// Version 1. Both modules are loaded on the first `Create`, whichever is asked for, and never again: a module that
/// failed to load or lacks its entry points creates nothing for the factory's life. Failures are logged on the node
/// that asked first.
class CommandLibraryFactory1 final : public CommandFactory {
 public:
  CommandLibraryFactory1(std::string pool, std::string command, uint32_t version, const std::string& library,
                         const std::string& debugLibrary);

  CommandInterface* Create(ErrorCollector& errors, Commands& root, Node& node, bool debug) override;
  long Delete(CommandInterface* command, bool debug) override;
  long ToParameters(Parameters& out) override;
  long ToJSON(JSON::JOStream& out) override;

 private:
  struct Module {
    Module(std::string memberKey, std::string libraryPath) : key(std::move(memberKey)), path(std::move(libraryPath)) {}
    std::string key;  // the member that named it: "library" or "debugLibrary"
    std::string path;
    std::unique_ptr<HX::Library> library;
    CreateCommandEntry createCommand = nullptr;
    CreateCommandWithDataEntry createCommandWithData = nullptr;
    DeleteCommandEntry deleteCommand = nullptr;
  };

  void LoadModule(Module& module, Node& node);
  std::optional<Module>& Pick(bool debug) { return debug ? debugModule_ : releaseModule_; }

  std::mutex mutex_;  // guards loading and creation; entry points are written under it before any object exists
  std::string pool_;
  std::string command_;
  uint32_t version_;
  bool loaded_ = false;
  std::optional<Module> releaseModule_;
  std::optional<Module> debugModule_;
};

/// Version 2: "CCI_" and "DCI_" + pool + "_" + command + version, looked up once; a failure is final.
class CommandLibraryFactory2 final : public CommandFactory {
 public:
  CommandLibraryFactory2(std::string pool, std::string command, uint32_t version, std::string library);

  CommandInterface* Create(ErrorCollector& errors, Commands& root, Node& node, bool debug) override;
  long Delete(CommandInterface* command, bool debug) override;
  long ToParameters(Parameters& out) override;
  long ToJSON(JSON::JOStream& out) override;

 private:
  void Load(Node& node);

  std::mutex mutex_;  // guards loading and creation
  std::string library_;
  std::string pool_;
  std::string command_;
  uint32_t version_;
  bool loaded_ = false;
  std::unique_ptr<HX::Library> module_;
  CreateCommandInstanceEntry createEntry_ = nullptr;
  DeleteCommandInstanceEntry deleteEntry_ = nullptr;
};

}  // namespace ZEM
