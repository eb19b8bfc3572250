#include "ZEM/RecordClientAPI.h"

#include <unistd.h>

#include <set>

#include "HX/JSON.h"
#include "record/RecordHooks.h"
#include "record/RecordSession.h"

namespace ZEM {

RecordClientAPI::RecordClientAPI(Node& node) : node_(&node) {}
RecordClientAPI::RecordClientAPI(const RecordClientAPI& other) = default;
RecordClientAPI::~RecordClientAPI() = default;

void RecordClientAPI::Start(const std::vector<VELUnicodeString>& targetPools, const VELUnicodeString& recorderName) {
  std::vector<std::string> pools;
  pools.reserve(targetPools.size());
  for (const auto& pool : targetPools) pools.push_back(pool.ToUTF8());
  infoPath_ = VELUnicodeString(RecordStateOf(*node_).StartClientRecord(pools, recorderName.ToUTF8()));
}

RecordResults RecordClientAPI::Stop() {
  std::string path;
  RecordStateOf(*node_).StopClientRecord(path);
  if (infoPath_.IsEmpty()) infoPath_ = VELUnicodeString(path);
  return ParseInfoFile();
}

RecordResults RecordClientAPI::GetCurrentRecordResults() const { return ParseInfoFile(); }

RecordResults RecordClientAPI::ParseInfoFile() const {
  RecordResults results;
  results.infoFilePath = infoPath_;
  JSON::JIStream info;
  if (infoPath_.IsEmpty() || !info.ParseFile(infoPath_.ToUTF8())) return results;
  results.recordPaths = info.ReadUnicodeStrings("recordPaths");
  results.infoPaths = info.ReadUnicodeStrings("infoPaths");
  results.warnings = info.ReadUnicodeStrings("warnings");
  return results;
}

void RecordClientAPI::ClearAllRecordFiles() {
  const RecordResults results = ParseInfoFile();
  std::set<std::string> folders;
  // The lists hold texts that peers sent: only a file named as a record, on a path without "..", is deleted.
  const auto remove = [&](const std::string& path) {
    if (!IsRecordFilePath(path)) return;
    ::unlink(path.c_str());
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) folders.insert(path.substr(0, slash + 1));
  };
  remove(infoPath_.ToUTF8());
  for (const auto& path : results.recordPaths) remove(path.ToUTF8());
  for (const auto& path : results.infoPaths) remove(path.ToUTF8());
  for (const std::string& folder : folders) ::rmdir(folder.c_str());  // Only empty folders go.
  infoPath_ = VELUnicodeString();
}

}  // namespace ZEM
