// The context that every job object calls the remote job queue through.
#pragma once

#include <memory>

#include "HX/ChannelInfos.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"

namespace ZEM {

class Node;
class JobContextImpl;

/// Names the host node that calls the queue (pool "ZEMQueue"), the caller on whose behalf it calls, and the queue
/// node in use. Copies share the caller and the queue node: a queue node selected through one copy serves all of
/// them, and one that went away is selected again by the next operation through any of them. The queue node is
/// closed when its last holder goes.
///
/// Every job operation is one synchronous call that blocks the calling thread until the queue has answered. Call
/// them from the host's own threads: the node's compute thread is refused. A context and its copies are used from one
/// thread at a time. When no queue node exists, an operation waits up to 300 seconds for one to appear, then fails.
class ZEM_API JobContext {
 public:
  /// `node` must outlive the context and all its copies. `infos` is the caller's identity as JSON text.
  JobContext(Node& node, const VELUnicodeString& infos);
  JobContext(Node& node, const HX::ChannelInfos& infos);
  JobContext(const JobContext& other);
  /// Leaves `other` empty: it may then only be destroyed or assigned to.
  JobContext(JobContext&& other) noexcept;
  JobContext& operator=(const JobContext& other);
  JobContext& operator=(JobContext&& other) noexcept;
  ~JobContext();

 private:
  friend class JobContextImpl;

  std::unique_ptr<JobContextImpl> impl_;
};

}  // namespace ZEM
