// A node's refusal to start a command: the one error answer that no end of the command follows.
#pragma once

#include <string_view>

#include "ZEM/Export.h"

namespace ZEM {

class Parameters;

/// True when `error` is the serving node's own refusal of the command `fullName` ("name_vN"): unknown to its pool,
/// or no implementation could be made. Such a command never started, so no end notice will come for it. Other
/// errors, including a command's own error that merely quotes these words, are not refusals.
ZEM_INTERNAL bool IsCommandRefusal(const Parameters& error, std::string_view fullName);

/// True when `error` is the requester's own error for a request whose server was lost before the command's end
/// (code 500, "The connection with the server node has been closed before any success or error answer"). No end
/// follows it either.
ZEM_INTERNAL bool IsLostServer(const Parameters& error);

}  // namespace ZEM
