// Environment, time, process and machine.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "HX/Export.h"
#include "VEL/UnicodeString.h"

namespace HX {

/// The value of an environment variable; empty when it is unset.
HX_API std::string getEnv(const char* name);
/// The same, as a `VELUnicodeString`.
HX_API VELUnicodeString getEnvAsString(const char* name);
/// True when the variable is set, even to the empty text.
HX_API bool isEnvSet(const char* name);

/// Wall-clock time in seconds since the epoch, with sub-second precision.
HX_API double getCurrentTime();
/// The same time as whole seconds and the milliseconds past them.
HX_API void getCurrentTime(uint32_t& seconds, uint32_t& milliseconds);
/// The local calendar time of `seconds` since the epoch; thread-safe.
HX_API std::tm localtime(std::time_t seconds);
/// Blocks the calling thread for `milliseconds`.
HX_API void sleep(uint32_t milliseconds);

/// The id of this process.
HX_API int getPid();
/// The first private (not loopback) IPv4 address of this machine, dotted; "127.0.0.1" when there is none.
HX_API std::string getPrivateIP();
/// A new identifier of 26 lower-case letters and digits, starting with "c"; never repeated in a process and
/// unlikely to repeat anywhere.
HX_API std::string generateCUID();

}  // namespace HX
