// ZEM::RecordClientAPI: records what a host's node causes on the nodes that it selects.
#pragma once

#include <vector>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"

namespace ZEM {

class Node;

/// What the info file of a record lists.
struct ZEM_API RecordResults {
  std::vector<VELUnicodeString> infoPaths;
  std::vector<VELUnicodeString> recordPaths;
  std::vector<VELUnicodeString> warnings;
  /// The info file that was read.
  VELUnicodeString infoFilePath;
};

/// Starts a record on one node: from then on every node that it selects records the calls that this node makes to
/// it, and forwards the record to the nodes that it selects in turn. The object does not own the record: destroying
/// it neither stops the record nor deletes files.
///
///     ZEM::RecordClientAPI record(node);
///     record.Start({"Bakery"}, "ExecGraph");
///     ... select and call ...
///     ZEM::RecordResults results = record.Stop();
class ZEM_API RecordClientAPI {
 public:
  explicit RecordClientAPI(Node& node);
  RecordClientAPI(const RecordClientAPI& other);
  ~RecordClientAPI();

  /// Records the pools of `targetPools` (every pool when empty) with the recorder "ExecGraph" (also for an empty
  /// name) or "JavaScript". On a node that already records, nothing changes and this object keeps no info path.
  void Start(const std::vector<VELUnicodeString>& targetPools, const VELUnicodeString& recorderName);
  /// Sends the stop to every recorded node, waiting up to 5 s for each, and returns the info file's lists.
  RecordResults Stop();
  /// The info file's lists now; empty lists before `Start`.
  RecordResults GetCurrentRecordResults() const;
  /// Deletes the info file and the record and info files that it lists, then their folders when empty. Only files
  /// named as records are deleted, whatever the info file holds.
  void ClearAllRecordFiles();

 private:
  RecordResults ParseInfoFile() const;

  Node* node_;
  VELUnicodeString infoPath_;
};

}  // namespace ZEM
