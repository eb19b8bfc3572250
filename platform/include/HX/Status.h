// HX::Status: where a selection, or the link under a channel, stands.
#pragma once

namespace HX {

/// 0 pending (selected, not yet accepted), 1 connected, 2 gone or never selected. Compares with plain integers.
enum Status : int {
  pending = 0,
  connected = 1,
  disconnected = 2,
};

}  // namespace HX
