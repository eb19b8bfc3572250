// The transport between machines: a NATS server or cluster carries the announcements and the links. The server
// may drop messages, limits their size and does not tell of a lost peer, so each direction of a link is a
// numbered sequence of messages cut to the server's limit, a sender waits for the receiver's credit, both ends
// beat from a thread that no computation blocks, and a gap or a silence closes the link.
#pragma once

#include <memory>

#include "platform/kernel/NatsSettings.h"
#include "platform/kernel/Tested.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

/// A transport that reaches every node through the server, those of this process too. It connects in the
/// background on first use and keeps trying; what goes wrong with the server goes to the error listeners, once
/// for each outage, and never shows a secret.
HX_KERNEL_TESTED std::shared_ptr<Transport> NatsTransport(const NatsSettings& settings);

}  // namespace HX::kernel
