// The optional event-log library: loaded once per process when HXLOG_ENABLED is set, then only read.
#pragma once

#include <cstdint>

namespace ZEM::eventlog {

using Profiler = void (*)(const char* domain, const char* event, const char* text, double milliseconds, const char* rc);
using Message = void (*)(const char* domain, const char* text, const char* rc);
using TraceStart = void (*)(const char* kind, const char* id, const char* parent, const char* previous,
                            const char* name, int32_t number, const char* detail1, const char* detail2,
                            const char* detail3, const char* joined);
using TraceEntry = void (*)(const char* label, const char* id, const char* text);
using TraceEnd = void (*)(const char* kind, const char* id, int32_t result);
using TwoTexts = void (*)(const char* first, const char* second);
using JobFetch = void (*)(const char* first, const char* second, const char* third, int32_t code, const char* fourth);
using TextCodeText = void (*)(const char* first, int32_t code, const char* second);
using UserExit = void (*)(const char* list, uint64_t length, int32_t code, const char* text);

/// The resolved entry points; each is null when the library is absent or does not define it.
struct Entries {
  Profiler profiler = nullptr;
  Message error = nullptr;
  Message info = nullptr;
  TraceStart traceStart = nullptr;
  TraceEntry traceLevels[5] = {};  // critical, error, warning, info, debug
  TraceEnd traceEnd = nullptr;
  TraceEnd traceEndWarning = nullptr;
  JobFetch jobFetch = nullptr;
  TwoTexts jobRun = nullptr;
  TextCodeText jobAnswer = nullptr;
  TextCodeText jobAnswerWarning = nullptr;
  TextCodeText jobException = nullptr;
  UserExit userExit = nullptr;
  TwoTexts queuingError = nullptr;
};

/// The entry points, loading the library on the first call (thread-safe; later callers wait for the first).
const Entries& Get();

}  // namespace ZEM::eventlog
