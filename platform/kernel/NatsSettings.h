// What the network transport is told: how to reach its server and log in, and the limits of its links.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/kernel/Tested.h"
#include "platform/kernel/Wire.h"

namespace HX::kernel {

/// How to reach the server and log in. Nothing is built in: every value comes from the caller or the environment.
struct NatsSettings {
  std::string url;          // HX_NATS_URL: one server URL, or several separated by commas
  std::string user;         // HX_NATS_USER
  std::string password;     // HX_NATS_PASSWORD
  std::string token;        // HX_NATS_TOKEN
  std::string credentials;  // HX_NATS_CREDS: a credentials file (user JWT and seed)
  std::string ca;           // HX_NATS_CA: the trusted certificates (PEM file); asks for TLS
  std::string certificate;  // HX_NATS_CERT: this client's certificate chain (PEM file), with HX_NATS_KEY
  std::string key;          // HX_NATS_KEY
  /// The first token of every subject; processes of one platform use the same.
  std::string subjects = "halvex";
  /// A link end that has sent nothing for this long sends a beat.
  std::chrono::milliseconds heartbeat{1000};
  /// A link, or a process's announcements, heard of for no longer than this is taken as gone.
  std::chrono::milliseconds silence{4000};
  /// The bytes of a link that one end may have on their way and not yet read by the other; the reader gives them
  /// back as it reads (at each quarter of its own window, and within a heartbeat). Both ends should use the same.
  uint64_t window = uint64_t{8} << 20;
  /// What a peer that does not keep up may cost: the memory of the frames queued for it on a link, their
  /// bookkeeping counted, past which the link is lost and what was queued for it freed.
  uint64_t maxQueued = kMaxFrameSize + (uint64_t{64} << 20);
  /// What the frames read from a peer and not handled yet by this end's node may keep, their bookkeeping counted,
  /// past which the link's credit is held back: the peer (a caller, or a server answering this node's calls) waits
  /// with its window shut until they fall to half. Credit flows all the same while the node's compute thread waits
  /// inside a callback, and, from a caller, while an interruption of that caller's calls is asked for.
  uint64_t maxUnhandled = uint64_t{64} << 20;
  /// For tests of a lossy server: true drops a link's data message (given its number and size) instead of
  /// publishing it.
  std::function<bool(uint64_t, size_t)> losesData;
};

/// The settings of the HX_NATS_ variables; `url` is empty when HX_NATS_URL is not set.
HX_KERNEL_TESTED NatsSettings NatsSettingsFromEnvironment();

/// A server URL as it may be shown: without the user and password it may hold.
HX_KERNEL_TESTED std::string ShownUrl(const std::string& url);

}  // namespace HX::kernel
