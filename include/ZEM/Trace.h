// ZEM::Trace: one span of a hierarchical trace, emitted through the event-log library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZEM/Export.h"

namespace ZEM {

/// A span is opened when constructed and closed once with a result. A child names its parent; a next span names its
/// parent's parent and the span it follows. Ids are shared between spans, so a parent's id lives as long as any
/// span that names it. Every operation goes to the event-log library; without it spans cost little and do nothing.
/// One thread at a time.
class ZEM_API Trace {
 public:
  static constexpr uint64_t TRACEID_BUFF_SIZE = 26;

  /// Opens a root span. `kind` must outlive the span (a literal). At call sites `number` is the callable's version
  /// and the first two details are the callable's pool and the node's pool.
  Trace(const char* kind, const std::string& name, int number, const std::string& detail1 = {},
        const std::string& detail2 = {}, const std::string& detail3 = {}, const std::string& detail4 = {},
        const std::string& detail5 = {});
  /// Ends the span with 0 when it was not ended.
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  /// A new span below this one; this span stays open.
  std::unique_ptr<Trace> Child(const char* kind, const std::string& name, int number, const std::string& detail1 = {},
                               const std::string& detail2 = {}, const std::string& detail3 = {},
                               const std::string& detail4 = {}, const std::string& detail5 = {}) const;
  /// Ends this span with `result` and opens the span that follows it, under the same parent.
  std::unique_ptr<Trace> Next(const char* kind, const std::string& name, int number, long result,
                              const std::string& detail1 = {}, const std::string& detail2 = {},
                              const std::string& detail3 = {}, const std::string& detail4 = {},
                              const std::string& detail5 = {});
  /// Ends the span; a second call reports a second end.
  void End(long result);

  /// One entry of a level, only while the span is open.
  void Critical(const char* label, const std::string& text) const;
  void Error(const char* label, const std::string& text) const;
  void Warning(const char* label, const std::string& text) const;
  void Info(const char* label, const std::string& text) const;
  void Debug(const char* label, const std::string& text) const;

  const std::string& GetId() const { return *Id(); }
  const std::string& GetParentId() const { return *parentId_; }
  const std::string& GetPreviousId() const { return *previousId_; }
  bool IsEnded() const { return ended_; }

 private:
  using SharedId = std::shared_ptr<const std::string>;
  Trace(const char* kind, const std::string& name, int number, SharedId parent, SharedId previous,
        const std::string& d1, const std::string& d2, const std::string& d3, const std::string& d4,
        const std::string& d5);
  void Entry(int level, const char* label, const std::string& text) const;
  /// The event-log library's trace entries, each called only when the library defines it.
  static void start(const char* kind, const char* id, const char* parent, const char* previous, const char* name,
                    int number, const char* detail1, const char* detail2, const char* detail3, const char* joined);
  static void critical(const char* label, const char* id, const char* text);
  static void error(const char* label, const char* id, const char* text);
  static void warning(const char* label, const char* id, const char* text);
  static void info(const char* label, const char* id, const char* text);
  static void debug(const char* label, const char* id, const char* text);
  /// A negative result goes to the library's warning end.
  static void end(const char* kind, const char* id, int result);
  /// The id, made on first use: a span that nothing reads or reports costs no id.
  const SharedId& Id() const;

  const char* kind_;
  mutable SharedId id_;
  SharedId parentId_;
  SharedId previousId_;
  bool ended_ = false;
};

}  // namespace ZEM
