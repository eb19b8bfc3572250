#include "ZEM/Trace.h"

#include "HX/System.h"
#include "definitions/log/EventLog.h"

namespace ZEM {
namespace {

std::shared_ptr<const std::string> NewId() {
  std::string id = HX::generateCUID();
  id.resize(Trace::TRACEID_BUFF_SIZE, '0');
  return std::make_shared<const std::string>(std::move(id));
}

std::shared_ptr<const std::string> EmptyId() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}

}  // namespace

Trace::Trace(const char* kind, const std::string& name, int number, const std::string& detail1,
             const std::string& detail2, const std::string& detail3, const std::string& detail4,
             const std::string& detail5)
    : Trace(kind, name, number, EmptyId(), EmptyId(), detail1, detail2, detail3, detail4, detail5) {}

Trace::Trace(const char* kind, const std::string& name, int number, SharedId parent, SharedId previous,
             const std::string& d1, const std::string& d2, const std::string& d3, const std::string& d4,
             const std::string& d5)
    : kind_(kind), parentId_(std::move(parent)), previousId_(std::move(previous)) {
  // Without the library a span builds neither its id nor its texts until something asks for them.
  if (!eventlog::Get().traceStart) return;
  const std::string joined = d4 + ":" + d5;
  start(kind_, Id()->c_str(), parentId_->c_str(), previousId_->c_str(), name.c_str(), number, d1.c_str(), d2.c_str(),
        d3.c_str(), joined.c_str());
}

void Trace::start(const char* kind, const char* id, const char* parent, const char* previous, const char* name,
                  int number, const char* detail1, const char* detail2, const char* detail3, const char* joined) {
  if (auto entry = eventlog::Get().traceStart) {
    entry(kind, id, parent, previous, name, number, detail1, detail2, detail3, joined);
  }
}

namespace {

void TraceEntry(int level, const char* label, const char* id, const char* text) {
  if (auto entry = eventlog::Get().traceLevels[level]) entry(label, id, text);
}

}  // namespace

void Trace::critical(const char* label, const char* id, const char* text) { TraceEntry(0, label, id, text); }
void Trace::error(const char* label, const char* id, const char* text) { TraceEntry(1, label, id, text); }
void Trace::warning(const char* label, const char* id, const char* text) { TraceEntry(2, label, id, text); }
void Trace::info(const char* label, const char* id, const char* text) { TraceEntry(3, label, id, text); }
void Trace::debug(const char* label, const char* id, const char* text) { TraceEntry(4, label, id, text); }

void Trace::end(const char* kind, const char* id, int result) {
  const auto& entries = eventlog::Get();
  if (auto entry = result < 0 ? entries.traceEndWarning : entries.traceEnd) entry(kind, id, result);
}

const Trace::SharedId& Trace::Id() const {
  if (!id_) id_ = NewId();
  return id_;
}

Trace::~Trace() {
  if (!ended_) End(0);
}

std::unique_ptr<Trace> Trace::Child(const char* kind, const std::string& name, int number, const std::string& d1,
                                    const std::string& d2, const std::string& d3, const std::string& d4,
                                    const std::string& d5) const {
  return std::unique_ptr<Trace>(new Trace(kind, name, number, Id(), EmptyId(), d1, d2, d3, d4, d5));
}

std::unique_ptr<Trace> Trace::Next(const char* kind, const std::string& name, int number, long result,
                                   const std::string& d1, const std::string& d2, const std::string& d3,
                                   const std::string& d4, const std::string& d5) {
  End(result);
  return std::unique_ptr<Trace>(new Trace(kind, name, number, parentId_, Id(), d1, d2, d3, d4, d5));
}

void Trace::End(long result) {
  const auto& entries = eventlog::Get();
  if (entries.traceEnd || entries.traceEndWarning) end(kind_, Id()->c_str(), static_cast<int>(result));
  ended_ = true;
}

void Trace::Entry(int level, const char* label, const std::string& text) const {
  constexpr void (*kForwarders[])(const char*, const char*, const char*) = {&critical, &error, &warning, &info, &debug};
  if (ended_ || !eventlog::Get().traceLevels[level]) return;
  kForwarders[level](label, Id()->c_str(), text.c_str());
}

void Trace::Critical(const char* label, const std::string& text) const { Entry(0, label, text); }
void Trace::Error(const char* label, const std::string& text) const { Entry(1, label, text); }
void Trace::Warning(const char* label, const std::string& text) const { Entry(2, label, text); }
void Trace::Info(const char* label, const std::string& text) const { Entry(3, label, text); }
void Trace::Debug(const char* label, const std::string& text) const { Entry(4, label, text); }

}  // namespace ZEM
