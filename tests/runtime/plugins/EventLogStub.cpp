// Records each call of an event-log entry point as one line "entry|arg|arg|...", for the tests to read back through
// the plain-named accessors below.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZEM/Export.h"

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

std::string Text(const char* text) { return text ? text : "<null>"; }

template <typename... Parts>
void Record(const char* entry, const Parts&... parts) {
  std::string line = entry;
  ((line += "|", line += parts), ...);
  std::lock_guard lock(Mutex());
  Lines().push_back(std::move(line));
}

}  // namespace

ZEM_ENTRY void zemProfiler(const char* domain, const char* event, const char* text, double ms, const char* rc) {
  Record("zemProfiler", Text(domain), Text(event), Text(text), std::to_string(static_cast<long>(ms)), Text(rc));
}
ZEM_ENTRY void zemError(const char* domain, const char* text, const char* rc) {
  Record("zemError", Text(domain), Text(text), Text(rc));
}
ZEM_ENTRY void zemInfo(const char* domain, const char* text, const char* rc) {
  Record("zemInfo", Text(domain), Text(text), Text(rc));
}
ZEM_ENTRY void zemTraceStart_v2(const char* kind, const char* id, const char* parent, const char* previous,
                                const char* name, int32_t number, const char* d1, const char* d2, const char* d3,
                                const char* joined) {
  Record("zemTraceStart_v2", Text(kind), Text(id), Text(parent), Text(previous), Text(name), std::to_string(number),
         Text(d1), Text(d2), Text(d3), Text(joined));
}
#define MORVANE_STUB_LEVEL(entry)                                             \
  ZEM_ENTRY void entry(const char* label, const char* id, const char* text) { \
    Record(#entry, Text(label), Text(id), Text(text));                        \
  }
MORVANE_STUB_LEVEL(zemTraceCritical)
MORVANE_STUB_LEVEL(zemTraceError)
MORVANE_STUB_LEVEL(zemTraceWarning)
MORVANE_STUB_LEVEL(zemTraceInfo)
MORVANE_STUB_LEVEL(zemTraceDebug)
ZEM_ENTRY void zemTraceEnd(const char* kind, const char* id, int32_t rc) {
  Record("zemTraceEnd", Text(kind), Text(id), std::to_string(rc));
}
ZEM_ENTRY void zemTraceEndWarning(const char* kind, const char* id, int32_t rc) {
  Record("zemTraceEndWarning", Text(kind), Text(id), std::to_string(rc));
}
ZEM_ENTRY void zemQueuingJobAnswer(const char* first, int32_t code, const char* second) {
  Record("zemQueuingJobAnswer", Text(first), std::to_string(code), Text(second));
}
ZEM_ENTRY void zemQueuingJobAnswerWarning(const char* first, int32_t code, const char* second) {
  Record("zemQueuingJobAnswerWarning", Text(first), std::to_string(code), Text(second));
}
ZEM_ENTRY void zemQueuingUserExit(const char* list, uint64_t length, int32_t code, const char* text) {
  // The length counts the terminating NUL.
  Record("zemQueuingUserExit", std::string(list, length ? length - 1 : 0), std::to_string(length), std::to_string(code),
         Text(text));
}
// zemQueuingJobFetch, zemQueuingJobRun, zemQueuingJobException and zemQueuingError are left out on purpose: a
// missing entry point must only skip its own calls.

ZEM_ENTRY uint64_t stubLogCount() {
  std::lock_guard lock(Mutex());
  return Lines().size();
}
ZEM_ENTRY const char* stubLogLine(uint64_t index) {
  std::lock_guard lock(Mutex());
  return index < Lines().size() ? Lines()[index].c_str() : nullptr;
}
