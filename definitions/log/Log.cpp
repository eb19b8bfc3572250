/*
 * Sends errors, messages, timings and queuing steps to two sinks: the kernel's services, reached
 * through platform, and the entry points of the event library. Errors and Info go to both sinks,
 * FunctionCall to the monitor alone, Profiler and the Queuing methods to the library alone. A sink
 * that is not there, such as a null node or a null entry point, is skipped without a word to the
 * caller.
 */
#include "ZEM/Log.h"

#include <algorithm>

#include "HX/Result.h"
#include "definitions/log/EventLog.h"
#include "definitions/log/Publish.h"

namespace ZEM {
namespace {

constexpr const char* kDomain = "Morvane";

struct NamedCode {
  long rc;
  const char* name;
};

constexpr NamedCode kCodeNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_FAIL, "E_FAIL"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_POINTER, "E_POINTER"},
    {E_HANDLE, "E_HANDLE"},
    {E_ABORT, "E_ABORT"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {E_PENDING, "E_PENDING"},
};

// The temporary string lives until the entry returns, which keeps the pointer valid during the
// call.
void LibraryError(const std::string& text) {
  if (auto entry = eventlog::Get().error) entry(kDomain, Log::FlattenLine(text).c_str(), HResultName(E_FAIL));
}

}  // namespace

// A code outside the table is named by its sign alone. The result is a string literal, so nobody
// frees it.
const char* HResultName(long rc) {
  for (const auto& code : kCodeNames) {
    if (code.rc == rc) return code.name;
  }
  return rc < 0 ? "FAILED(rc)" : "SUCCEEDED(rc)";
}

// Keeps a message on one line: "a\r\nb" becomes "a b", since the line feed turns into a space and
// the carriage return is dropped.
std::string Log::FlattenLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::erase(text, '\r');
  return text;
}

void Log::LoadEventLibrary() { eventlog::Get(); }

void Log::Error(HX::Node& node, const std::string& text) {
  platform::PublishError(node, text, kDomain);
  LibraryError(text);
}

void Log::Error(HX::Node* node, const std::string& text) {
  if (node) platform::PublishError(*node, text, kDomain);
  LibraryError(text);
}

void Log::Error(const HX::Context& context, const std::string& text) {
  platform::PublishError(context, text, kDomain);
  LibraryError(text);
}

// The monitor gets the text with its line breaks; the domain goes to the library only.
void Log::Info(HX::Node* node, const char* domain, const std::string& text, long rc) {
  if (node && platform::IsMonitorEnabled(*node)) platform::Monitor(*node, text, rc);
  if (auto entry = eventlog::Get().info) entry(domain, FlattenLine(text).c_str(), HResultName(rc));
}

void Log::FunctionCall(HX::Node* node, const std::string& name, int version, int64_t guid, long rc) {
  if (!node || !platform::IsMonitorEnabled(*node)) return;
  std::string line =
      "[ZEM] Function " + name + "_v" + std::to_string(version) + " (guid: " + std::to_string(guid) + ") called";
  platform::Monitor(*node, line, rc);
}

void Log::Profiler(const char* domain, const char* event, const std::string& text, double milliseconds, long rc) {
  if (auto entry = eventlog::Get().profiler) entry(domain, event, text.c_str(), milliseconds, HResultName(rc));
}

// The code picks the entry point. With code 0 the second text is dropped and an empty one is
// passed on.
void Log::QueuingJobAnswer(const char* first, int code, const char* second) {
  const auto& entries = eventlog::Get();
  if (code != 0) {
    if (entries.jobAnswerWarning) entries.jobAnswerWarning(first, code, second);
  } else if (entries.jobAnswer) {
    entries.jobAnswer(first, 0, "");
  }
}

void Log::QueuingJobException(const char* first, int code, const char* second) {
  if (auto entry = eventlog::Get().jobException) entry(first, code, second);
}

void Log::QueuingJobFetch(const char* first, const char* second, const char* third, int code, const char* fourth) {
  if (auto entry = eventlog::Get().jobFetch) entry(first, second, third, code, fourth);
}

void Log::QueuingJobRun(const char* first, const char* second) {
  if (auto entry = eventlog::Get().jobRun) entry(first, second);
}

void Log::QueuingUserExit(const std::vector<std::string>& arguments, int code, const char* text) {
  auto entry = eventlog::Get().userExit;
  if (!entry) return;
  // Arguments after the first 824 are left out of the list.
  constexpr size_t kMaxArguments = 824;
  std::string list;
  list.reserve(32143);
  // The arguments a and b give ["a","b"], 9 characters, and a length of 10 is passed; no arguments
  // give [] and 3.
  list += '[';
  const size_t count = std::min(arguments.size(), kMaxArguments);
  for (size_t i = 0; i < count; ++i) {
    if (i) list += ',';
    list += '"';
    list += arguments[i];
    list += '"';
  }
  list += ']';
  // The length passed counts the terminating NUL that c_str() provides.
  entry(list.c_str(), list.size() + 1, code, text);
}

}  // namespace ZEM
