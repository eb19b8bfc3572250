// The transport between the processes of one machine: Unix-domain sockets, and an announcement folder that only
// this user can read or write.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "HX/Context.h"
#include "platform/kernel/SocketLimits.h"
#include "platform/kernel/Tested.h"
#include "platform/kernel/Transport.h"
#include "platform/kernel/Wire.h"

namespace HX::kernel {

/// The announcement folder of this user: `HX_RUNTIME_DIR`, else `XDG_RUNTIME_DIR`/halvex, else halvex-<uid> in the
/// temporary folder. It is made with mode 0700 when missing; empty, with `error` set, when it belongs to another
/// user or others may write it.
HX_KERNEL_TESTED std::string RuntimeFolder(std::string& error);

/// Checks that `folder` exists (making it, mode 0700, when missing), is owned by this user and writable by nobody
/// else. False with a clear `error` otherwise.
HX_KERNEL_TESTED bool CheckRuntimeFolder(const std::string& folder, std::string& error);

/// A socket transport announcing in `folder` (checked as by `CheckRuntimeFolder`); null with `error` set when the
/// folder is refused. It opens nothing until a node is announced or a stream opened.
HX_KERNEL_TESTED std::shared_ptr<Transport> SocketTransport(const std::string& folder, std::string& error,
                                                            const SocketLimits& limits = {});

/// The transport of contexts made with no argument: nodes of this process are reached in process, the others
/// through the machine's sockets. `error` tells why the sockets are not used, once.
std::shared_ptr<Transport> DefaultTransport(std::string& error);

/// A context whose nodes reach each other through `transport` only, and serve links within `links`.
HX_KERNEL_TESTED Context ContextOver(std::shared_ptr<Transport> transport, const LinkLimits& links = {});

/// The escaped form of a pool name in the announcement folder: letters, digits, '-' and '_' stand, every other byte
/// becomes %XX.
HX_KERNEL_TESTED std::string EscapePoolName(const std::string& pool);

}  // namespace HX::kernel
