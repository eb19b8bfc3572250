#include "ZEM/Trace.h"

#include "HX/System.h"
#include "runtime/log/EventLog.h"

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
  if (auto start = eventlog::Get().traceStart) {
    const std::string joined = d4 + ":" + d5;
    start(kind_, Id()->c_str(), parentId_->c_str(), previousId_->c_str(), name.c_str(), number, d1.c_str(), d2.c_str(),
          d3.c_str(), joined.c_str());
  }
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
  auto end = result < 0 ? entries.traceEndWarning : entries.traceEnd;
  if (end) end(kind_, Id()->c_str(), static_cast<int32_t>(result));
  ended_ = true;
}

void Trace::Entry(int level, const char* label, const std::string& text) const {
  if (ended_) return;
  if (auto entry = eventlog::Get().traceLevels[level]) entry(label, Id()->c_str(), text.c_str());
}

void Trace::Critical(const char* label, const std::string& text) const { Entry(0, label, text); }
void Trace::Error(const char* label, const std::string& text) const { Entry(1, label, text); }
void Trace::Warning(const char* label, const std::string& text) const { Entry(2, label, text); }
void Trace::Info(const char* label, const std::string& text) const { Entry(3, label, text); }
void Trace::Debug(const char* label, const std::string& text) const { Entry(4, label, text); }

}  // namespace ZEM
