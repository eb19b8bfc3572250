// HX::PrivateServices: error publication, monitoring, usage statistics and the sent-binary hooks.
#pragma once

#include <cstdint>
#include <functional>

#include "HX/Binary.h"
#include "HX/Export.h"
#include "HX/StringView.h"

namespace HX {

class Channel;
class Context;
class Node;

/// Called once for each binary sent in a context (sends, answers and events), with the very buffer sent and the
/// number of bytes that went out for it. Runs on the sending thread: it must be quick and must not send.
using SentBinaryHook = std::function<void(const Binary& binary, uint64_t sentSize)>;

/// Services of the kernel for the modules that run on it. A node that was never launched has no context: its
/// errors go to standard error and its switches read off.
class HX_API PrivateServices {
 public:
  /// Publishes `text` under `domain` to the context's error sink.
  static long PublishError(const Context& context, StringView text, StringView domain);
  static long PublishError(const Node& node, StringView text, StringView domain);

  static bool IsMonitorEnabled(const Node& node);
  /// One monitoring line; dropped while monitoring is off.
  static long Monitor(const Node& node, StringView line, long rc);

  static bool IsUsageEnabled(const Node& node);
  /// A callable that the node offers; dropped while usage is off.
  static long DeclareUsage(const Node& node, StringView callable);
  /// One call of a callable; dropped while usage is off.
  static long AddUsage(const Node& node, StringView callable);

  /// Adds a sent-binary hook to the context and returns its id, for `WithdrawOnBinarySent`.
  static uint64_t OnBinarySent(const Context& context, SentBinaryHook hook);
  /// Removes a hook; once this returns it does not run again. Unknown ids are ignored.
  static void WithdrawOnBinarySent(const Context& context, uint64_t hookId);

  /// The number of bytes that arrived for the message that opened the exchange of `channel`; 0 for a null one.
  static uint64_t GetReceptionSize(const Channel& channel);
};

}  // namespace HX
