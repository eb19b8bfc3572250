#include "runtime/request/CommandRefusal.h"

#include <string>

#include "HX/Result.h"
#include "ZEM/Parameters.h"

namespace ZEM {
namespace {

/// `line` is `heading` + fullName + "> from pool " + a pool name, as the serving node writes it.
bool IsRefusalLine(std::string_view line, std::string_view heading, std::string_view fullName) {
  constexpr std::string_view kFromPool = "> from pool ";
  if (line.size() <= heading.size() + fullName.size() + kFromPool.size()) return false;
  if (line.substr(0, heading.size()) != heading) return false;
  line.remove_prefix(heading.size());
  if (line.substr(0, fullName.size()) != fullName) return false;
  line.remove_prefix(fullName.size());
  if (line.substr(0, kFromPool.size()) != kFromPool) return false;
  line.remove_prefix(kFromPool.size());
  return line.find_first_of("<>\r\n") == std::string_view::npos;
}

}  // namespace

bool IsCommandRefusal(const Parameters& error, std::string_view fullName) {
  if (error.GetObjectType() != "ZEMSystemError") return false;
  std::string text;
  if (FAILED(error.ReadString("error", text))) return false;
  // An unknown command is the whole text; an implementation that could not be made is its last line, after the
  // factory's own texts. A command's own error that quotes these words is neither.
  const size_t lastBreak = text.rfind('\n');
  if (lastBreak == std::string::npos && IsRefusalLine(text, "Unknown command <", fullName)) return true;
  const std::string_view last =
      lastBreak == std::string::npos ? std::string_view(text) : std::string_view(text).substr(lastBreak + 1);
  return IsRefusalLine(last, "Unable to instantiate command <", fullName);
}

bool IsLostServer(const Parameters& error) {
  if (error.GetObjectType() != "ZEMSystemError") return false;
  int32_t code = 0;
  std::string text;
  return SUCCEEDED(error.ReadInt32("errorCode", code)) && code == 500 && SUCCEEDED(error.ReadString("error", text)) &&
         text == "The connection with the server node has been closed before any success or error answer";
}

}  // namespace ZEM
