/*
 * Fills the connection settings from environment variables, and cuts the login part out of server
 * URLs for display.
 */
#include "platform/kernel/NatsSettings.h"

#include <algorithm>

#include "HX/System.h"

namespace HX::kernel {

NatsSettings NatsSettingsFromEnvironment() {
  // Fields that are not read below keep the struct's defaults.
  NatsSettings settings;
  auto read = [](const char* name) { return isEnvSet(name) ? getEnv(name) : std::string(); };
  settings.url = read("HX_NATS_URL");
  settings.user = read("HX_NATS_USER");
  settings.password = read("HX_NATS_PASSWORD");
  settings.token = read("HX_NATS_TOKEN");
  settings.credentials = read("HX_NATS_CREDS");
  settings.ca = read("HX_NATS_CA");
  settings.certificate = read("HX_NATS_CERT");
  settings.key = read("HX_NATS_KEY");
  return settings;
}

std::string ShownUrl(const std::string& url) {
  std::string shown;
  for (size_t begin = 0; begin <= url.size();) {
    // With no comma left, `end` is the size, so `begin` passes it and the loop stops.
    size_t end = std::min(url.find(',', begin), url.size());
    std::string one = url.substr(begin, end - begin);
    size_t scheme = one.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t at = one.rfind('@');
    if (at != std::string::npos && at >= hostStart) one.erase(hostStart, at + 1 - hostStart);
    if (!shown.empty()) shown += ",";
    shown += one;
    begin = end + 1;
  }
  return shown;
}

}  // namespace HX::kernel
