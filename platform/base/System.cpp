#include "HX/System.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace HX {

std::string getEnv(const char* name) {
  const char* value = name ? std::getenv(name) : nullptr;
  return value ? value : "";
}

VELUnicodeString getEnvAsString(const char* name) { return VELUnicodeString(getEnv(name)); }

bool isEnvSet(const char* name) { return name && std::getenv(name) != nullptr; }

double getCurrentTime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

void getCurrentTime(uint32_t& seconds, uint32_t& milliseconds) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  seconds = static_cast<uint32_t>(now.count() / 1000);
  milliseconds = static_cast<uint32_t>(now.count() % 1000);
}

std::tm localtime(std::time_t seconds) {
  std::tm out{};
  ::localtime_r(&seconds, &out);
  return out;
}

void sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int getPid() { return static_cast<int>(::getpid()); }

std::string getPrivateIP() {
  std::string address = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return address;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) {
      address = text;
      break;
    }
  }
  ::freeifaddrs(list);
  return address;
}

namespace {

// Appends `value` in base 36, left-padded with "0" or cut to its last `width` digits.
void AppendBase36(std::string& out, uint64_t value, size_t width) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string digits(width, '0');
  for (size_t i = width; i-- > 0; value /= 36) digits[i] = kDigits[value % 36];
  out += digits;
}

}  // namespace

std::string generateCUID() {
  // "c", 9 digits of milliseconds, 4 of a process-wide counter, 4 of the process, 8 random.
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}() ^
                                      std::hash<std::thread::id>()(std::this_thread::get_id()));
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string id = "c";
  id.reserve(26);
  AppendBase36(id, static_cast<uint64_t>(now.count()), 9);
  AppendBase36(id, counter.fetch_add(1, std::memory_order_relaxed), 4);
  AppendBase36(id, static_cast<uint64_t>(::getpid()), 4);
  AppendBase36(id, random(), 8);
  return id;
}

}  // namespace HX
