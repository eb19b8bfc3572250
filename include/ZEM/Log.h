// ZEM::Log: how the system reports errors, monitors calls and feeds the optional event-log library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZEM/Export.h"

namespace HX {
class Context;
class Node;
}  // namespace HX

namespace ZEM {

class Node;

/// The name of a result code: "S_OK", "E_FAIL", ... for the thirteen named codes, else "FAILED(rc)" for a negative
/// value and "SUCCEEDED(rc)" for any other.
ZEM_API const char* HResultName(long rc);

/// Static reporting operations, callable from any thread. Errors are published through the kernel with the domain
/// "Morvane". When the kernel enables monitoring, served calls and command stages send monitor lines. When the
/// environment variable HXLOG_ENABLED is set (it is read once per process), the event-log library is loaded on first
/// use and receives errors, infos, profiler timings, trace spans and queuing events. Nothing here can fail visibly:
/// a missing library, entry point, node or monitor only skips its part.
class ZEM_API Log {
 public:
  Log() = default;
  Log(const Log&) = default;
  Log& operator=(const Log&) { return *this; }
  Log& operator=(Log&&) noexcept { return *this; }

  /// Publishes `text` on the node (domain "Morvane"), then hands it, on one line, to the event-log library.
  static void Error(HX::Node& node, const std::string& text);
  /// The same through a kernel context, where no node exists.
  static void Error(const HX::Context& context, const std::string& text);
  /// The same on a node that may be null; a null node publishes nothing and still feeds the library.
  static void Error(HX::Node* node, const std::string& text);

  /// Sends `text` to the kernel's monitor when the node monitors, then to the event-log library.
  static void Info(Node& node, const char* domain, const std::string& text, long rc);
  static void Info(HX::Node* node, const char* domain, const std::string& text, long rc);

  /// Monitor line of a served function call: "[ZEM] Function name_vN (guid: G) called". Built only when monitoring.
  static void FunctionCall(HX::Node* node, const std::string& name, int version, int64_t guid, long rc);
  /// Monitor lines of the four command stages: "... stage OnBegin()", "OnCommand()", "onEnd()", "OnDisconnect()".
  static void CommandBegin(Node& node, const std::string& name, int version, int64_t guid, long rc);
  static void CommandDo(Node& node, const std::string& name, int version, int64_t guid, long rc);
  static void CommandEnd(Node& node, const std::string& name, int version, int64_t guid, long rc);
  static void CommandDisconnect(Node& node, const std::string& name, int version, int64_t guid, long rc);

  /// One timing entry of the event-log library; nothing else.
  static void Profiler(const char* domain, const char* event, const std::string& text, double milliseconds, long rc);

  /// Queuing events, offered to hosts: each forwards its arguments unchanged to the library entry of that name.
  static void QueuingError(Node& node, const char* first, const char* second);
  static void QueuingJobAnswer(const char* first, int code, const char* second);
  static void QueuingJobException(const char* first, int code, const char* second);
  static void QueuingJobFetch(const char* first, const char* second, const char* third, int code, const char* fourth);
  static void QueuingJobRun(const char* first, const char* second);
  /// Passes the first 824 arguments as one list text ["a","b"], unescaped, with its length counting a final NUL.
  static void QueuingUserExit(const std::vector<std::string>& arguments, int code, const char* text);

  /// Makes sure the event-log library state exists: loads it on the first call when HXLOG_ENABLED is set.
  static void LoadEventLibrary();
  /// The text as one line: every line feed becomes a blank, every carriage return goes.
  static std::string FlattenLine(std::string text);
};

}  // namespace ZEM
