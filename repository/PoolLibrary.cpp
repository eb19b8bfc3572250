/*
 * Loads a pool's plug-in module, looks up its optional entry points and forwards node and
 * connection events to them. Each loading constructor runs the same sequence: load, find entries,
 * drop incomplete pairs, report a module with nothing usable, then create the pool data. Failures
 * go to the ErrorCollector and the object still exists, with null pointers for whatever is
 * missing, so the forwarding methods test their pointer before each call. The destructors hand the
 * pool data back to the module that made it, while the base class still holds the library.
 */
#include "repository/PoolLibrary.h"

#include "HX/ChannelInfos.h"
#include "HX/Credentials.h"
#include "HX/JSON.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "repository/ModuleLoader.h"

namespace ZEM {
namespace {

// Forgets both entry points of a pair when only one of them is exported; true when that happened.
template <class A, class B>
bool KeepPairOrNothing(A& first, B& second) {
  // Both present or both absent is fine, since each pair is optional; only a lone half is cleared.
  if ((first == nullptr) == (second == nullptr)) return false;
  first = nullptr;
  second = nullptr;
  return true;
}

// Makes the pool data with the create entry point, timed, and says so when it gives nothing.
template <class Create>
void* MakePoolData(Create create, const char* domain, const std::string& path, const Arguments& arguments,
                   ErrorCollector& errors) {
  const Stopwatch watch;
  // A null result is reported, but the library object lives on with null pool data.
  void* data = create(arguments);
  Log::Profiler(domain, "CreatePoolData", path, watch.Milliseconds(), data ? S_OK : E_FAIL);
  if (!data) errors.AddError("void* createPoolData(Arguments&); returned nullptr in " + path);
  return data;
}

// The entry point is called even with null data, which happens after a create call that gave
// nothing. It returns no result, so the logged code tells only whether there was data.
template <class Delete>
void FreePoolData(Delete destroy, const char* domain, const std::string& path, void* data) {
  const Stopwatch watch;
  destroy(data);
  Log::Profiler(domain, "DeletePoolData", path, watch.Milliseconds(), data ? S_OK : E_FAIL);
}

constexpr const char* kDomain1 = "DeclarativePoolLibrary1";
constexpr const char* kDomain2 = "DeclarativePoolLibrary2";

}  // namespace

// Derived destructors run before library_ is released, so their delete entry point is called while
// the library is still held.
DeclarativePoolLibrary::~DeclarativePoolLibrary() = default;

long DeclarativePoolLibrary::OnNodeCreated(Node&, Arguments&) { return S_FALSE; }
long DeclarativePoolLibrary::OnNodeDeleted(Node&, Arguments&) { return S_FALSE; }
long DeclarativePoolLibrary::OnConnect(Node&, const HX::ChannelId&, const HX::ChannelInfos&) { return S_OK; }
long DeclarativePoolLibrary::OnDisconnect(Node&, const HX::ChannelId&) { return S_OK; }

// One attempt per object: the flag is set before anything can fail, and a second call gives false
// even if the first succeeded. An empty path fails without an error message.
bool DeclarativePoolLibrary::Load(ErrorCollector& errors) {
  if (loadAttempted_) return false;
  loadAttempted_ = true;
  if (path_.empty()) return false;
  LoadedModule loaded = LoadModule("DeclarativePoolLibrary", "LoadLibrary", path_);
  if (!loaded.library) {
    errors.AddError("Unable to load " + loaded.resolved + ": " + loaded.error);
    return false;
  }
  library_ = std::move(loaded.library);
  return true;
}

void DeclarativePoolLibrary::ToJSON(JSON::JOStream& out) const {
  JSON::JOStream implementation;
  implementation.Add("library", path_);
  implementation.Add("version", version_);
  out.Add("implementation", implementation);
}

long DeclarativePoolLibrary::ToParameters(Parameters& out) const {
  Parameters implementation = out.CreateEmptyParameters();
  implementation.WriteString("library", path_);
  implementation.WriteUint32("version", version_);
  return out.WriteParameters("implementation", implementation);
}

// When the load fails, every entry pointer stays null, and the hooks and the destructor then have
// nothing to call.
DeclarativePoolLibrary1::DeclarativePoolLibrary1(ErrorCollector& errors, const std::string& path,
                                                 const std::string& poolName, Arguments& arguments)
    : DeclarativePoolLibrary(path, 1), poolName_(poolName) {
  if (Load(errors)) {
    const HX::Library& library = *GetLibrary();
    createPoolData_ = FindEntry<CreatePoolData>(library, FixedEntryName("createPoolData", path));
    deletePoolData_ = FindEntry<DeletePoolData>(library, FixedEntryName("deletePoolData", path));
    onNodeCreated_ = FindEntry<NodeHook>(library, FixedEntryName("onNodeCreated", path));
    onNodeDeleted_ = FindEntry<NodeHook>(library, FixedEntryName("onNodeDeleted", path));
    isAccessGranted_ = FindEntry<AccessCheck>(library, FixedEntryName("isAccessGranted", path));
    // Data made without a way to free it, or the reverse, must not arise, so the pair is dropped
    // before the create call below.
    if (KeepPairOrNothing(createPoolData_, deletePoolData_)) {
      errors.AddError(
          "Exported functions void* createPoolData(const Arguments&) and void deletePoolData(void*) must be defined "
          "both");
    }
    if (KeepPairOrNothing(onNodeCreated_, onNodeDeleted_)) {
      errors.AddError(
          "Exported functions HRESULT onNodeCreated(Node&, const VELUnicodeString&) and HRESULT "
          "onNodeDeleted(ZEM::Node&, const VELUnicodeString&) must be defined both");
    }
    // Runs after the pairs are settled, so testing one half of each is enough. A module exporting
    // only createPoolData gets two errors: the incomplete pair and then this one.
    if (!createPoolData_ && !onNodeCreated_ && !isAccessGranted_) {
      errors.AddError("No exported function found (createPoolData, onNodeCreated, isAccessGranted)");
    }
  }
  if (createPoolData_) poolData_ = MakePoolData(createPoolData_, kDomain1, path, arguments, errors);
}

// A delete pointer that survived construction implies that the create entry point was called, so
// the calls stay matched one to one.
DeclarativePoolLibrary1::~DeclarativePoolLibrary1() {
  if (deletePoolData_) FreePoolData(deletePoolData_, kDomain1, GetPath(), poolData_);
}

long DeclarativePoolLibrary1::RunNodeHook(NodeHook hook, const char* event, Node& node) {
  // A missing hook counts as success here, whereas the plain base object answers S_FALSE.
  if (!hook) return S_OK;
  const Stopwatch watch;
  const long rc = hook(node, poolName_, poolData_);
  Log::Profiler(kDomain1, event, GetPath(), watch.Milliseconds(), rc);
  return rc;
}

// The arguments are not passed on: a version 1 hook gets the pool's name and data instead.
long DeclarativePoolLibrary1::OnNodeCreated(Node& node, Arguments&) {
  return RunNodeHook(onNodeCreated_, "OnNodeCreated", node);
}

long DeclarativePoolLibrary1::OnNodeDeleted(Node& node, Arguments&) {
  return RunNodeHook(onNodeDeleted_, "OnNodeDeleted", node);
}

// Without an access check the answer is E_NOTIMPL, not the S_OK of the base class. The credentials
// are built from the connecting peer's channel infos and exist for this one call.
long DeclarativePoolLibrary1::OnConnect(Node& node, const HX::ChannelId&, const HX::ChannelInfos& infos) {
  if (!isAccessGranted_) return E_NOTIMPL;
  HX::Credentials credentials(infos.OnBehalfStream());
  VELUnicodeString message;  // what the library writes here is not used
  return isAccessGranted_(node, poolName_, poolData_, credentials, message);
}

long DeclarativePoolLibrary1::OnDisconnect(Node&, const HX::ChannelId&) { return E_NOTIMPL; }

DeclarativePoolLibrary2::DeclarativePoolLibrary2(ErrorCollector& errors, const std::string& path,
                                                 const std::string& poolName, Arguments& arguments)
    : DeclarativePoolLibrary(path, 2) {
  if (Load(errors)) {
    const HX::Library& library = *GetLibrary();
    // The lookups below and the error texts rely on this order. For a pool named "Math" the first
    // two entries are "CPD_Math" and "DPD_Math".
    const std::string names[] = {"CPD_" + poolName, "DPD_" + poolName, "ONC_" + poolName,
                                 "OND_" + poolName, "OCO_" + poolName, "ODI_" + poolName};
    createPoolData_ = FindEntry<CreatePoolData>(library, names[0]);
    deletePoolData_ = FindEntry<DeletePoolData>(library, names[1]);
    onNodeCreated_ = FindEntry<NodeHook>(library, names[2]);
    onNodeDeleted_ = FindEntry<NodeHook>(library, names[3]);
    onConnect_ = FindEntry<ConnectHook>(library, names[4]);
    onDisconnect_ = FindEntry<DisconnectHook>(library, names[5]);
    if (KeepPairOrNothing(createPoolData_, deletePoolData_)) {
      errors.AddError("Exported functions void* " + names[0] + "(const ZEM::Arguments&) and void " + names[1] +
                      "(void*) must be defined both");
    }
    if (KeepPairOrNothing(onNodeCreated_, onNodeDeleted_)) {
      errors.AddError("Exported functions HRESULT " + names[2] + "(Node&, const ZEM::Arguments&) and HRESULT " +
                      names[3] + "(ZEM::Node&, const ZEM::Arguments&) must be defined both");
    }
    // The connection hooks are tested separately because they form no pair; a module may export
    // just one of them.
    if (!createPoolData_ && !onNodeCreated_ && !onConnect_ && !onDisconnect_) {
      errors.AddError("No exported function found (" + names[0] + ", " + names[1] + ", " + names[2] + ", " + names[3] +
                      ", " + names[4] + ", " + names[5] + ")");
    }
  }
  // Placed outside the load branch because the pointer alone decides: it is null after a failed
  // load or a dropped pair.
  if (createPoolData_) poolData_ = MakePoolData(createPoolData_, kDomain2, path, arguments, errors);
}

DeclarativePoolLibrary2::~DeclarativePoolLibrary2() {
  if (deletePoolData_) FreePoolData(deletePoolData_, kDomain2, GetPath(), poolData_);
}

// Unlike version 1, the hook gets neither pool name nor pool data, only the node and its
// arguments. The hook's own code is logged and returned unchanged.
long DeclarativePoolLibrary2::RunNodeHook(NodeHook hook, const char* event, Node& node, Arguments& arguments) {
  if (!hook) return S_OK;
  const Stopwatch watch;
  const long rc = hook(node, arguments);
  Log::Profiler(kDomain2, event, GetPath(), watch.Milliseconds(), rc);
  return rc;
}

long DeclarativePoolLibrary2::OnNodeCreated(Node& node, Arguments& arguments) {
  return RunNodeHook(onNodeCreated_, "OnNodeCreated", node, arguments);
}

long DeclarativePoolLibrary2::OnNodeDeleted(Node& node, Arguments& arguments) {
  return RunNodeHook(onNodeDeleted_, "OnNodeDeleted", node, arguments);
}

// The hook's answer goes straight back to the caller; connection hooks are not timed or logged as
// the node hooks are.
long DeclarativePoolLibrary2::OnConnect(Node& node, const HX::ChannelId& peer, const HX::ChannelInfos& infos) {
  return onConnect_ ? onConnect_(node, peer, infos) : E_NOTIMPL;
}

long DeclarativePoolLibrary2::OnDisconnect(Node& node, const HX::ChannelId& peer) {
  return onDisconnect_ ? onDisconnect_(node, peer) : E_NOTIMPL;
}

}  // namespace ZEM
