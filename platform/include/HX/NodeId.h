// HX::NodeId: a selection of one node by another.
#pragma once

#include <compare>
#include <functional>
#include <memory>

#include "HX/Export.h"
#include "HX/Status.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"

namespace HX {

class NodeId;

namespace kernel {
class NodeIdState;
struct Access;
}  // namespace kernel

/// Called on the compute thread of the selecting node when a selection's status changes to connected or gone,
/// with the id and the selected pool's name.
using StatusCallback = std::function<void(const NodeId& id, const StringView& pool)>;

/// A handle on a selection: what `NodePool::Select` or `Node::SelectMyself` fills. Copies share the selection, so
/// a status callback or a new selection made through one copy is seen by all. Ids compare and order by selection
/// (every never-selected id is equal to every other), the same way whatever their status.
///
/// Status: 0 pending, 1 connected, 2 gone or never selected. Sends made while pending queue behind the selection
/// in order. When the last copy goes, the selection is closed as by `Close`.
class HX_API NodeId {
 public:
  /// An id that is not selected (status 2).
  NodeId();
  NodeId(const NodeId& other);
  NodeId(NodeId&& other) noexcept;
  NodeId& operator=(const NodeId& other);
  NodeId& operator=(NodeId&& other) noexcept;
  ~NodeId();

  Status GetStatus() const;
  /// The pool that was selected; empty when never selected.
  VELUnicodeString GetPoolName() const;

  /// Sets the one status callback, replacing an earlier one. It survives later selections into this id.
  void OnStatusChange(StatusCallback callback);
  /// Removes the status callback. Once this returns, the callback does not run again (when called from another
  /// thread while the callback runs, waits for it to return).
  void UnregisterOnStatusChange();
  StatusCallback GetOnStatusChange() const;

  /// Ends this selection and its exchanges (their results are destroyed); status becomes 2 and no status callback
  /// runs. Safe on an id that is not selected and inside the status callback.
  void Close();

  bool operator==(const NodeId& other) const;
  std::strong_ordering operator<=>(const NodeId& other) const;

 private:
  friend struct kernel::Access;
  std::shared_ptr<kernel::NodeIdState> state_;
};

}  // namespace HX
