/*
 * Collects timing and size samples in memory while calls run, then groups them by call guid and
 * appends them to one JSON file in WriteProfile, which the destructor runs. Received messages and
 * phases go straight into `samples_`. Answers and events first wait in `pending_`, because their
 * sent size becomes known when OnBinarySent reports the same binary, and move to `samples_` then.
 * Sample order matters: a call's profile gives a step the sizes of the last message before it, and
 * an unstream time to the latest stage seen by then. Code that needs both locks takes
 * `pendingLock_` first.
 */
#include "record/CallProfiler.h"

#include <bitset>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/PrivateServices.h"
#include "HX/System.h"

namespace ZEM {

namespace {

// WriteProfile appends to the file once its text grows past this many characters, 1,048,576, so a
// large profile is not built as one string.
constexpr size_t kTextThreshold = 0x100000;

// ---- Writing: numbers in the "C" conventions whatever the locale, names as JSON strings.

std::string Size(uint64_t value) { return std::to_string(value); }

/// Rounded up to the microsecond, then as "%.6g" would print it.
std::string Time(double value) {
  // A value of 0.0000012 becomes 2 microseconds and prints as 2e-06; 12.3456789 becomes 12.345679
  // and prints as 12.3457. Six significant digits with sign and exponent fit the buffer.
  double rounded = std::ceil(value * 1e6) / 1e6;
  if (rounded == 0) rounded = 0;  // No "-0".
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string Quoted(const std::string& text) { return JSON::QuoteString(text); }

/// Members "key":value joined by `separator`.
class Members {
 public:
  explicit Members(const char* separator) : separator_(separator) {}
  Members& Add(const char* key, const std::string& value) {
    if (!text_.empty()) text_ += separator_;
    text_ += '"';
    text_ += key;
    text_ += "\":";
    // Goes in as it stands, so the caller passes finished JSON such as the result of Size, Time or
    // Quoted.
    text_ += value;
    return *this;
  }
  const std::string& Text() const { return text_; }

 private:
  const char* separator_;
  std::string text_;
};

// Here `timestamp` is in seconds from the profiler's start, as CallProfile fills it from the
// sample's `seconds`.
struct Answer {
  double timestamp = 0;
  uint64_t parameterSize = 0;
  uint64_t sentSize = 0;

  std::string Json() const {
    return "{" +
           Members(",")
               .Add("timestamp", Time(timestamp))
               .Add("parameterSize", Size(parameterSize))
               .Add("sentSize", Size(sentSize))
               .Text() +
           "}";
  }
};

std::string AnswerList(const std::vector<Answer>& answers, const char* separator) {
  std::string out = "[";
  for (size_t i = 0; i < answers.size(); ++i) out += (i ? separator : "") + answers[i].Json();
  return out + "]";
}

struct Phase {
  double elapsed = 0;
  double timestamp = 0;

  std::string Json() const {
    return "{" + Members(",").Add("elapsed", Time(elapsed)).Add("timestamp", Time(timestamp)).Text() + "}";
  }
};

// One begin, do or end step of a command. Sizes and unstream time are written when the step came
// in a message of its own; for a whole call they stand in the call's entry instead.
struct Part {
  Phase phase;
  bool stepMessage = false;
  uint64_t parameterSize = 0;
  uint64_t sentSize = 0;
  double unstream = 0;
  std::vector<Answer> answers;

  std::string Json(bool withAnswers) const {
    Members members(",");
    members.Add("elapsed", Time(phase.elapsed)).Add("timestamp", Time(phase.timestamp));
    if (stepMessage) {
      members.Add("parameterSize", Size(parameterSize)).Add("sentSize", Size(sentSize)).Add("unstream", Time(unstream));
    }
    if (withAnswers) members.Add("answers", AnswerList(answers, ",\n"));
    return "{" + members.Text() + "}";
  }
};

class Entry {
 public:
  virtual ~Entry() = default;
  virtual std::string WriteJSON() const = 0;
};

class EventProfile final : public Entry {
 public:
  explicit EventProfile(const ProfilerSample& sample) : sample_(sample) {}
  std::string WriteJSON() const override {
    return Members(",\n")
        .Add("event", Quoted(sample_.name))
        .Add("timestamp", Time(sample_.seconds))
        .Add("parameterSize", Size(sample_.parameterSize))
        .Add("sentSize", Size(sample_.sentSize))
        .Text();
  }

 private:
  ProfilerSample sample_;
};

// Builds one call's entry from its samples, fed through Add in recorded order. `seen_` remembers
// which kinds came, so WriteJSON can tell a member that was not measured from one that measured
// zero.
class CallProfile final : public Entry {
 public:
  CallProfile(const std::string& name, uint64_t guid) : name_(name), guid_(std::to_string(guid)) {}

  void Add(const ProfilerSample& sample, double startTime) {
    seen_.set(sample.kind);
    switch (sample.kind) {
      case kProfileMessage:
        // Kept until the call's next message replaces it; the steps that follow copy their sizes
        // from it.
        message_ = {sample.seconds, sample.parameterSize, sample.sentSize, (sample.flags & kProfilerStepMessage) != 0};
        return;
      case kProfileUnstream:
        if (Part* part = UnstreamPart())
          part->unstream = sample.seconds;
        else if (!message_.step)
          unstream_ = sample.seconds;
        return;
      default:
        break;
    }
    if (sample.kind <= kProfileFunctionDeletion) {
      // A phase sample is made when the phase ends, so its beginning is worked out: with the
      // profiler started at 100, a sample made at 103.5 after 1.5 seconds gives a timestamp of 2.
      AddPhase(sample.kind, Phase{sample.seconds, sample.timestamp - sample.seconds - startTime});
      return;
    }
    const Answer answer{sample.seconds, sample.parameterSize, sample.sentSize};
    switch (sample.kind) {
      case kProfileBeginAnswer:
        begin_.answers.push_back(answer);
        break;
      case kProfileDoAnswer:
        // An answer can be recorded before the phase sample of its step, which is made at the
        // step's end; indexing the map creates the part for whichever comes first.
        do_[sample.step].answers.push_back(answer);
        break;
      case kProfileEndAnswer:
        end_.answers.push_back(answer);
        break;
      case kProfileSuccessAnswer:
        success_ = answer;
        break;
      case kProfileProgressAnswer:
        progress_.push_back(answer);
        break;
      case kProfileErrorAnswer:
        error_ = answer;
        break;
      default:
        break;
    }
  }

  std::string WriteJSON() const override {
    Members members(",\n");
    // As a string, the guid keeps all 64 bits in readers that hold numbers as doubles, which are
    // exact up to 2^53.
    members.Add(Seen(kProfileFunctionCreation) ? "function" : "command", Quoted(name_)).Add("guid", Quoted(guid_));
    if (!message_.step) {
      members.Add("parameterSize", Size(message_.parameterSize))
          .Add("sentSize", Size(message_.sentSize))
          .Add("unstream", Time(unstream_));
    }
    if (Seen(kProfileFunctionCreation)) members.Add("create", create_.Json());
    if (Seen(kProfileFunctionDeletion)) members.Add("delete", delete_.Json());
    if (Seen(kProfileFunctionExecution)) {
      members.Add("call", call_.Json());
      if (Seen(kProfileSuccessAnswer)) members.Add("success", success_.Json());
      if (Seen(kProfileProgressAnswer)) members.Add("progress", AnswerList(progress_, ","));
      if (Seen(kProfileErrorAnswer)) members.Add("error", error_.Json());
    }
    if (Seen(kProfileCommandCreation)) members.Add("create", create_.Json());
    if (Seen(kProfileCommandBegin)) members.Add("begin", begin_.Json(Seen(kProfileBeginAnswer)));
    if (Seen(kProfileCommandDo)) {
      std::string parts = "[";
      for (const auto& [step, part] : do_) {
        if (parts.size() > 1) parts += ",\n";
        // One do answer anywhere gives every do part an `answers` list, empty for the steps that
        // have none.
        parts += part.Json(Seen(kProfileDoAnswer));
      }
      members.Add("do", parts + "]");
    }
    if (Seen(kProfileCommandEnd)) members.Add("end", end_.Json(Seen(kProfileEndAnswer)));
    if (Seen(kProfileCommandDestruction)) members.Add("delete", delete_.Json());
    if (Seen(kProfileCommandDisconnect)) members.Add("disconnect", disconnect_.Json());
    return members.Text();
  }

 private:
  struct Message {
    double seconds = 0;
    uint64_t parameterSize = 0;
    uint64_t sentSize = 0;
    bool step = false;
  };

  bool Seen(int kind) const { return seen_.test(static_cast<size_t>(kind)); }

  // Finds the step that an unstream sample belongs to. The sample is made after the message's
  // phases, so the latest stage seen, tried from end back to begin, is taken. Null for a message
  // that is not a step, or when no step has been recorded yet.
  Part* UnstreamPart() {
    if (!message_.step) return nullptr;
    if (Seen(kProfileCommandEnd)) return &end_;
    if (Seen(kProfileCommandDo)) return &do_[doSteps_];
    if (Seen(kProfileCommandBegin)) return &begin_;
    return nullptr;
  }

  void AddPhase(uint32_t kind, const Phase& phase) {
    Part* part = nullptr;
    switch (kind) {
      case kProfileCommandBegin:
        part = &begin_;
        break;
      case kProfileCommandDo:
        // Do steps count from 1 in the order of their samples, matching the numbers that
        // AddCommandAnswer works out.
        part = &do_[++doSteps_];
        break;
      case kProfileCommandEnd:
        part = &end_;
        break;
      case kProfileCommandCreation:
      case kProfileFunctionCreation:
        create_ = phase;
        return;
      case kProfileCommandDestruction:
      case kProfileFunctionDeletion:
        delete_ = phase;
        return;
      case kProfileCommandDisconnect:
        disconnect_ = phase;
        return;
      case kProfileFunctionExecution:
        call_ = phase;
        return;
      default:
        return;
    }
    // The kinds that are not steps have returned by now, so `part` is set.
    part->phase = phase;
    part->stepMessage = message_.step;
    part->parameterSize = message_.parameterSize;
    part->sentSize = message_.sentSize;
  }

  std::string name_;
  std::string guid_;
  std::bitset<18> seen_;
  Message message_;
  double unstream_ = 0;
  Phase create_, call_, delete_, disconnect_;
  Part begin_, end_;
  std::map<uint32_t, Part> do_;
  uint32_t doSteps_ = 0;
  Answer success_, error_;
  std::vector<Answer> progress_;
};

}  // namespace

CallProfiler::CallProfiler(const HX::Context& context, std::string path)
    : context_(context), path_(std::move(path)), startTime_(HX::getCurrentTime()) {
  HX::writeFile(path_, "[");
  hookId_ = HX::PrivateServices::OnBinarySent(
      context_, [this](const HX::Binary& binary, uint64_t sentSize) { OnBinarySent(binary, sentSize); });
}

CallProfiler::~CallProfiler() {
  // Once withdrawn the kernel never calls the hook again, so nothing reaches this profiler past here.
  HX::PrivateServices::WithdrawOnBinarySent(context_, hookId_);
  WriteProfile();
}

double CallProfiler::Now() const { return HX::getCurrentTime(); }

// Returns an index, not a pointer, because later additions may move the vector's elements. The
// index holds until WriteProfile clears the vector, so message scopes must end before the profiler
// is destroyed. The clock is read before the lock, which keeps waiting time out of the stamp.
size_t CallProfiler::AddMessage(uint64_t parameterSize, uint64_t sentSize) {
  const double now = Now();
  std::lock_guard lock(samplesLock_);
  samples_.push_back({{}, 0, kProfileMessage, now - startTime_, parameterSize, sentSize, 0, 0, now});
  return samples_.size() - 1;
}

void CallProfiler::NameMessage(size_t index, const CallId& call, bool wholeCall) {
  std::lock_guard lock(samplesLock_);
  ProfilerSample& sample = samples_[index];
  sample.name = call.GetName();
  sample.guid = call.GetGuid();
  sample.flags = wholeCall ? kProfilerWholeCall : kProfilerStepMessage;
}

// Closes a message. If its scope set a call, the time not spent in phases becomes an unstream
// sample: arrival at 2.0, end at 2.5 and phases of 0.3 in between give 0.2. Other messages just
// keep their flags.
void CallProfiler::EndMessage(size_t index, uint32_t scopeFlags) {
  const double now = Now();
  std::lock_guard lock(samplesLock_);
  ProfilerSample& message = samples_[index];
  if (!(scopeFlags & kProfilerCallSet)) {
    message.flags = (scopeFlags & kProfilerAnswer) ? kProfilerAnswer : scopeFlags;
    return;
  }
  const double t0 = message.seconds;
  if (t0 == 0) return;
  double unstream = (now - startTime_) - t0;
  for (size_t i = index; i < samples_.size(); ++i) {
    const uint32_t kind = samples_[i].kind;
    if (kind >= kProfileCommandBegin && kind <= kProfileFunctionDeletion) unstream -= samples_[i].seconds;
  }
  // Built as a separate object because push_back may reallocate and leave `message` dangling. A
  // negative remainder is stored as 0.
  ProfilerSample sample{message.name, message.guid, kProfileUnstream, unstream < 0 ? 0 : unstream, 0, 0, 0, 0, now};
  samples_.push_back(std::move(sample));
}

void CallProfiler::AddPhase(const CallId& call, uint32_t kind, double elapsed) {
  if (elapsed < 0) return;
  const double now = Now();
  std::lock_guard lock(samplesLock_);
  samples_.push_back({call.GetName(), call.GetGuid(), kind, elapsed, 0, 0, 0, 0, now});
}

// Fills in the fields that answers and events share. The binary is kept beside the sample so that
// OnBinarySent can match it.
void CallProfiler::AddPending(ProfilerSample sample, const HX::Binary& binary) {
  sample.timestamp = Now();
  sample.seconds = sample.timestamp - startTime_;
  sample.parameterSize = binary.GetSize();
  sample.flags = kProfilerSent;
  std::lock_guard lock(pendingLock_);
  pending_.push_back({std::move(sample), binary});
}

void CallProfiler::AddCommandAnswer(const std::string& name, uint32_t step, uint64_t guid, const HX::Binary& answer,
                                    uint32_t position) {
  // The kind is computed as kProfileBeginAnswer plus `step`, so a step of 3 would land on
  // kProfileSuccessAnswer.
  if (step > 2) return;
  // A do step's channel sits one place after the begin step: do step k answers at position k + 1.
  const uint32_t doStep = step == 1 && position > 0 ? position - 1 : position;
  // A do answer at position 3 gets kind 11 and step 2. Begin and end answers keep their position,
  // which the profile does not use.
  AddPending({name, guid, kProfileBeginAnswer + step, 0, 0, 0, doStep, 0, 0}, answer);
}

void CallProfiler::AddFunctionAnswer(const std::string& name, ProfilerKind kind, uint64_t guid,
                                     const HX::Binary& answer, uint32_t step) {
  if (kind < kProfileSuccessAnswer || kind > kProfileErrorAnswer) return;
  AddPending({name, guid, static_cast<uint32_t>(kind), 0, 0, 0, step, 0, 0}, answer);
}

void CallProfiler::AddEvent(const std::string& name, const HX::Binary& event) {
  // Events carry guid 0; WriteProfile picks them out by kind before it skips samples without a
  // guid.
  AddPending({name, 0, kProfileEvent, 0, 0, 0, 0, 0, 0}, event);
}

// Settles the oldest pending entry for this binary, so two entries that share a binary need two
// reports. A binary that matches no entry changes nothing.
void CallProfiler::OnBinarySent(const HX::Binary& binary, uint64_t sentSize) {
  std::lock_guard pending(pendingLock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (!it->binary.IsSameBinary(binary)) continue;
    it->sample.sentSize = sentSize;
    {
      std::lock_guard samples(samplesLock_);
      samples_.push_back(std::move(it->sample));
    }
    pending_.erase(it);
    return;
  }
}

// Writes entries in the order of their first samples. What still sits in `pending_` has not been
// reported as sent and is left out.
void CallProfiler::WriteProfile() {
  std::lock_guard pending(pendingLock_);
  std::lock_guard lock(samplesLock_);
  std::vector<std::unique_ptr<Entry>> entries;
  std::map<uint64_t, CallProfile*> calls;
  for (const ProfilerSample& sample : samples_) {
    if (sample.kind == kProfileEvent) {
      entries.push_back(std::make_unique<EventProfile>(sample));
      continue;
    }
    if (sample.flags == kProfilerAnswer || sample.guid == 0) continue;
    // The reference lets the first sample of a guid fill the map's slot. `entries` owns the
    // profile; the map just points at it.
    CallProfile*& call = calls[sample.guid];
    if (!call) {
      auto made = std::make_unique<CallProfile>(sample.name, sample.guid);
      call = made.get();
      entries.push_back(std::move(made));
    }
    call->Add(sample, startTime_);
  }
  std::string text;
  for (const auto& entry : entries) {
    if (entriesWritten_++ > 0) text += ",";
    text += "\n{\n" + entry->WriteJSON() + "\n}";
    if (text.size() > kTextThreshold) {
      HX::appendToFile(path_, text);
      text.clear();
    }
  }
  if (!text.empty()) HX::appendToFile(path_, text);
  samples_.clear();
  // Closes the array that the constructor opened; without entries the file reads [].
  HX::appendToFile(path_, "]");
}

void ProfilerMessageScope::Begin(const HX::Binary& message, const HX::Channel* channel) {
  // The scope's constructor calls this only with a profiler. Without a channel the received size
  // is recorded as 0.
  const uint64_t received = channel ? HX::PrivateServices::GetReceptionSize(*channel) : 0;
  index_ = profiler_->AddMessage(message.GetSize(), received);
}

}  // namespace ZEM
