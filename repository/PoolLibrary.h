// Pool libraries: the plug-in that makes a pool's data, shared by its nodes in the process, and answers the hooks of
// node creation and deletion and of peers connecting and disconnecting.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
#include <string>

#include "HX/Library.h"
#include "VEL/UnicodeString.h"

namespace HX {
class ChannelId;
class ChannelInfos;
class Credentials;
}  // namespace HX
namespace JSON {
class JOStream;
}

namespace ZEM {

class Arguments;
class ErrorCollector;
class Node;
class Parameters;

/// The plain library object: it keeps the library value and version as written and loads nothing. It stands for a
/// Java class path and for every pool read only to be described; it never counts as loaded, so no node of its pool
/// is created. The loading kinds derive from it.
class ZEM_INTERNAL DeclarativePoolLibrary {
 public:
  DeclarativePoolLibrary(std::string path, uint32_t version) : path_(std::move(path)), version_(version) {}
  virtual ~DeclarativePoolLibrary();
  DeclarativePoolLibrary(const DeclarativePoolLibrary&) = delete;
  DeclarativePoolLibrary& operator=(const DeclarativePoolLibrary&) = delete;

  /// The pool data, or null. Called under the pool definition's lookup lock.
  virtual void* GetPoolData() const { return nullptr; }
  /// Node hooks: S_FALSE without an entry point to call. They run on the node's compute thread.
  virtual long OnNodeCreated(Node& node, Arguments& arguments);
  virtual long OnNodeDeleted(Node& node, Arguments& arguments);
  /// Connection hooks: E_ABORT refuses the peer. S_OK for the plain object.
  virtual long OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos);
  virtual long OnDisconnect(Node& node, const HX::ChannelId& peer);

  /// A load was attempted and gave a library.
  bool IsLoaded() const { return loadAttempted_ && library_ != nullptr; }
  const std::string& GetPath() const { return path_; }
  uint32_t GetVersion() const { return version_; }

  /// "implementation": {"library", "version"}.
  void ToJSON(JSON::JOStream& out) const;
  long ToParameters(Parameters& out) const;

 protected:
  /// Loads the library once, reporting a failure to `errors`; true when a library came back from this attempt.
  bool Load(ErrorCollector& errors);
  const HX::Library* GetLibrary() const { return library_.get(); }

 private:
  std::string path_;
  uint32_t version_;
  bool loadAttempted_ = false;
  std::unique_ptr<HX::Library> library_;
};

/// Version 1: plain entry names ("createPoolData", "onNodeCreated", "isAccessGranted", ...; with a trailing "_" in
/// the system's own module).
class DeclarativePoolLibrary1 final : public DeclarativePoolLibrary {
 public:
  DeclarativePoolLibrary1(ErrorCollector& errors, const std::string& path, const std::string& poolName,
                          Arguments& arguments);
  ~DeclarativePoolLibrary1() override;

  void* GetPoolData() const override { return poolData_; }
  long OnNodeCreated(Node& node, Arguments& arguments) override;
  long OnNodeDeleted(Node& node, Arguments& arguments) override;
  long OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) override;
  long OnDisconnect(Node& node, const HX::ChannelId& peer) override;

  using CreatePoolData = void* (*)(const Arguments& arguments);
  using DeletePoolData = void (*)(void* poolData);
  using NodeHook = long (*)(Node& node, const VELUnicodeString& poolName, void* poolData);
  using AccessCheck = long (*)(Node& node, const VELUnicodeString& poolName, void* poolData,
                               HX::Credentials& credentials, VELUnicodeString& message);

 private:
  long RunNodeHook(NodeHook hook, const char* event, Node& node);

  VELUnicodeString poolName_;
  CreatePoolData createPoolData_ = nullptr;
  DeletePoolData deletePoolData_ = nullptr;
  NodeHook onNodeCreated_ = nullptr;
  NodeHook onNodeDeleted_ = nullptr;
  AccessCheck isAccessGranted_ = nullptr;
  void* poolData_ = nullptr;
};

/// Version 2: "CPD_", "DPD_", "ONC_", "OND_", "OCO_" and "ODI_" followed by the pool name, so one library (this
/// module among them) serves several pools.
class DeclarativePoolLibrary2 final : public DeclarativePoolLibrary {
 public:
  DeclarativePoolLibrary2(ErrorCollector& errors, const std::string& path, const std::string& poolName,
                          Arguments& arguments);
  ~DeclarativePoolLibrary2() override;

  void* GetPoolData() const override { return poolData_; }
  long OnNodeCreated(Node& node, Arguments& arguments) override;
  long OnNodeDeleted(Node& node, Arguments& arguments) override;
  long OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) override;
  long OnDisconnect(Node& node, const HX::ChannelId& peer) override;

  using CreatePoolData = void* (*)(const Arguments& arguments);
  using DeletePoolData = void (*)(void* poolData);
  using NodeHook = long (*)(Node& node, const Arguments& arguments);
  using ConnectHook = long (*)(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos);
  using DisconnectHook = long (*)(Node& node, const HX::ChannelId& peer);

 private:
  long RunNodeHook(NodeHook hook, const char* event, Node& node, Arguments& arguments);

  CreatePoolData createPoolData_ = nullptr;
  DeletePoolData deletePoolData_ = nullptr;
  NodeHook onNodeCreated_ = nullptr;
  NodeHook onNodeDeleted_ = nullptr;
  ConnectHook onConnect_ = nullptr;
  DisconnectHook onDisconnect_ = nullptr;
  void* poolData_ = nullptr;
};

}  // namespace ZEM
