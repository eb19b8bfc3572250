// The status and priority of a job in the remote queue.
#pragma once

#include <cstdint>

namespace ZEM {

/// A job's status as the queue reports it. The jobs client itself sets only 0 (created) and 1 (created and
/// submitted); every other value is the queue's and passes through unchanged, so any int32 is a valid status.
enum class JobStatus : int32_t {};

/// A job's priority; 2 is the default of a job's creation parameters. Any int32 is valid.
enum class JobPriority : int32_t {};

}  // namespace ZEM
