// One stream of the socket transport over a connected socket: a frame reader and a write queue, read by the
// reading thread (SocketIo.h) or, once handed over, by its node's poller.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/kernel/SocketLimits.h"
#include "platform/kernel/Transport.h"
#include "platform/kernel/UniqueFd.h"
#include "platform/kernel/Wire.h"

namespace HX::kernel::sockets {

/// What a server's end does with the caller's hello: the sink of the stream to the node it names, or null to refuse.
using HelloHandler =
    std::function<std::shared_ptr<FrameSink>(const NodeAddress&, uint64_t node, std::shared_ptr<Stream> back)>;

/// Starts a server's end on an accepted socket: the caller's hello must be its first frame, within the handshake
/// limit.
void Serve(UniqueFd fd, const SocketLimits& limits, HelloHandler onHello);

/// Starts a caller's end: `hello` leaves first, and the server's answer must be the first frame back, within the
/// handshake limit; nothing waits for it here. A socket whose server had no room to take it yet (`later` holds the
/// server's address) is connected from the reading thread, and what is sent meanwhile queues behind the hello.
std::shared_ptr<Stream> Call(UniqueFd fd, const SocketLimits& limits, std::shared_ptr<FrameSink> sink,
                             wire::Coded hello, std::optional<sockaddr_un> later);

/// Whether the peer of the socket runs as this user.
bool PeerIsThisUser(int fd);

}  // namespace HX::kernel::sockets
