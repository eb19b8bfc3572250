/*
 * Drives a server with a random mix of calls and checks the answers against values computed
 * beforehand. Each lane runs on its own thread: it selects a server, subscribes to its events,
 * starts a batch of calls and waits for all of them up to a deadline. Handlers check an answer,
 * record how the call ended and close it in its batch, which wakes the lane. All lanes add to one
 * set of counters. `RunClient` reports progress until its standard input ends, then joins the
 * lanes and prints the totals.
 */
#include "Client.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Commands.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "ZEM/Request.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// The values index `callsByKind`, whose size is that of `kKinds`, so each kind added here needs
// its entry there.
enum class Kind { Add, Echo, Ping, Fail, Count, Tally, Steps, Graph, Workflow };

struct KindInfo {
  Kind kind;
  const char* name;
  int weight;  // share of the calls, out of the sum of the weights
};

// Mostly plain functions; the graph and the workflow each make calls of their own, so they come less often.
constexpr std::array<KindInfo, 9> kKinds = {{
    {Kind::Add, "add", 40},
    {Kind::Echo, "echo", 18},
    {Kind::Ping, "ping", 10},
    {Kind::Fail, "fail", 6},
    {Kind::Count, "count", 6},
    {Kind::Tally, "tally", 5},
    {Kind::Steps, "steps", 3},
    {Kind::Graph, "graph", 6},
    {Kind::Workflow, "workflow", 6},
}};

// The question mark is reached only for a kind without an entry in `kKinds`.
const char* NameOf(Kind kind) {
  for (const KindInfo& info : kKinds)
    if (info.kind == kind) return info.name;
  return "?";
}

// What every lane adds to; printed at the end.
struct Counters {
  // Raised after the send has returned, so an answer that comes quickly can make `answers` run
  // ahead of it for a moment.
  std::atomic<int64_t> calls{0};
  std::array<std::atomic<int64_t>, kKinds.size()> callsByKind{};
  std::atomic<int64_t> answers{0};  // calls that ended: a final answer, or a command's end
  // Tells how a call ended, not whether its values were right: an answer with a wrong sum counts
  // here and in `wrong`.
  std::atomic<int64_t> successes{0};
  std::atomic<int64_t> refused{0};  // sends refused at once (the target was gone): no call
  std::atomic<int64_t> events{0};
  std::atomic<int64_t> wrong{0};
  std::atomic<int64_t> doubles{0};  // a second final answer to one call
  std::atomic<int64_t> hangs{0};
  std::atomic<int64_t> late{0};  // ended after it had been counted as hung
  std::atomic<int64_t> selections{0};
  std::atomic<int64_t> stepsRefused{0};  // a command's later step refused at once: the call ends there
  std::mutex mutex;
  // Code 0 stands for an error that carried no readable code.
  std::map<int, int64_t> errorsByCode;        // guarded by mutex
  std::map<int, std::string> firstErrorText;  // guarded by mutex
};

Counters counters;

int KindIndex(Kind kind) { return static_cast<int>(kind); }

void Complain(const std::string& text) {
  static std::atomic<int> told{0};
  // The first 50 complaints of the whole process are printed; the counters go on counting after
  // that.
  if (told.fetch_add(1) < 50) std::fprintf(stderr, "soak client: %s\n", text.c_str());
}

// The default fallback lies far outside the values expected here: sums of at most three numbers
// stay within 3000000 either way. A missing key therefore shows up as a wrong answer.
int32_t ReadInt32(const ZEM::Parameters& set, const char* key, int32_t fallback = INT32_MIN) {
  int32_t value = fallback;
  set.ReadInt32(key, value);
  return value;
}

int ErrorCode(const ZEM::Parameters& error) {
  int32_t code = 0;
  // Both keys are tried, `errorCode` first.
  if (error.ReadInt32("errorCode", code) == S_OK) return code;
  if (error.ReadInt32("code", code) == S_OK) return code;
  return 0;
}

std::string ErrorText(const ZEM::Parameters& error) {
  VELUnicodeString text;
  error.Stringify(text);
  return text.ToUTF8();
}

// The calls of one batch; the lane waits for all of them, with a deadline.
struct Call;

// A call is opened before it is sent, since its answer may arrive on another thread before the
// send returns. Each opened call must be closed exactly once: a missing close makes the lane wait
// until the deadline, and a second one would hide another call that is still open.
class Batch {
 public:
  void Open(const std::shared_ptr<Call>& call) {
    std::lock_guard lock(mutex_);
    ++open_;
    calls_.push_back(call);
  }
  // The calls that have not ended.
  std::vector<std::shared_ptr<Call>> Open() const;
  void Close() {
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  }
  // The number of calls still open when the deadline passed.
  int Wait(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return open_ == 0; });
    // Stays set after the lane has moved on, so that a call ending later is counted as late.
    hung_ = open_ > 0;
    return open_;
  }
  bool Hung() {
    std::lock_guard lock(mutex_);
    return hung_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 0;                            // guarded by mutex_
  bool hung_ = false;                       // guarded by mutex_
  // Weak, because each call holds its batch by shared pointer; strong pointers both ways would
  // keep the two alive forever.
  std::vector<std::weak_ptr<Call>> calls_;  // guarded by mutex_
};

// One call and what its answers must be.
struct Call {
  Kind kind;
  int64_t token = 0;
  // For tally and steps one total per answer, for a workflow the two sums of a single answer,
  // otherwise one number.
  std::vector<int32_t> expected;  // the numbers the answers must hold, in order
  std::string text;               // echo's text
  int progress = 0;               // progress answers seen (count) or success answers seen (commands)
  bool eventChecked = false;      // ping: the lane had subscribed on this selection before the call
  // The first increment decides which handler closes the call in its batch; later ones find it
  // above zero and must not close it again.
  std::atomic<int> finals{0};
  std::shared_ptr<Batch> batch;
};

std::vector<std::shared_ptr<Call>> Batch::Open() const {
  std::vector<std::shared_ptr<Call>> open;
  std::lock_guard lock(mutex_);
  for (const std::weak_ptr<Call>& weak : calls_)
    if (auto call = weak.lock(); call && call->finals.load() == 0) open.push_back(call);
  return open;
}

// The events of one lane's subscription, by token.
struct Heard {
  std::mutex mutex;
  std::unordered_set<int64_t> tokens;  // guarded by mutex
};

// Starts calls from one thread. The handlers are static or capture only shared state, never the
// lane, so an answer may still arrive after the lane has been destroyed.
class Lane {
 public:
  Lane(ZEM::Node& node, const ClientSettings& settings, int index)
      : node_(node),
        settings_(settings),
        qualifier_("c" + std::to_string(settings.index) + "l" + std::to_string(index)),
        random_(static_cast<uint32_t>(settings.index * 1000 + index + ::getpid())),
        nextToken_((int64_t{settings.index} << 40) | (int64_t{index} << 32)) {
    for (const KindInfo& info : kKinds) totalWeight_ += info.weight;
  }

  void Run(const std::atomic<bool>& stop) {
    // Tested between batches only, so a stopping lane first finishes its batch or waits out the
    // deadline.
    while (!stop.load()) {
      if (target_.GetStatus() == HX::disconnected || needsSelection_) Reselect();
      auto batch = std::make_shared<Batch>();
      for (int i = 0; i < settings_.batch; ++i) Start(PickKind(), batch);
      // One deadline covers the whole batch, counted from the moment its last call was started.
      const int open = batch->Wait(Clock::now() + std::chrono::seconds(settings_.hangSeconds));
      if (open > 0) {
        counters.hangs += open;
        std::string kinds;
        for (const auto& call : batch->Open()) kinds += std::string(" ") + NameOf(call->kind);
        Complain(std::to_string(open) + " call(s) of lane " + qualifier_ + " still open after " +
                 std::to_string(settings_.hangSeconds) + " s:" + kinds);
        // The calls left open are abandoned and the next batch goes to a fresh selection. Their
        // handlers still hold the old batch, so late answers do not disturb the new one.
        needsSelection_ = true;
      }
    }
  }

 private:
  Kind PickKind() {
    // Walks the table, taking each weight off the pick. The weights sum to 100: a pick of 57 fails
    // add (40), becomes 17 and falls under echo's 18; a pick of 58 becomes 18, passes echo as 0
    // and gives ping.
    int pick = std::uniform_int_distribution<int>(0, totalWeight_ - 1)(random_);
    for (const KindInfo& info : kKinds) {
      if (pick < info.weight) return info.kind;
      pick -= info.weight;
    }
    return Kind::Add;
  }

  // The range keeps the sums of two or three such numbers far from overflowing 32 bits.
  int32_t Small() { return std::uniform_int_distribution<int32_t>(-1000000, 1000000)(random_); }

  // A new selection, and the lane's subscription on it. A server that dies meanwhile only costs another round.
  void Reselect() {
    needsSelection_ = false;
    subscribed_ = false;
    if (subscription_ > 0) node_.Unsubscribe(subscription_);
    subscription_ = -1;
    // Counts attempts, including those that find no server.
    ++counters.selections;
    target_ = HX::NodeId();
    node_.Select(VELUnicodeString("SoakServer"), target_, HX::Criterion::Timeout(10));
    // Each subscription gets its own set, shared with its handler. Calls started earlier keep the
    // set they captured, so a new selection does not mix up their events.
    auto heard = std::make_shared<Heard>();
    int64_t id = -1;
    const long rc = node_.Subscribe(
        target_, VELUnicodeString("SoakPing"), VELUnicodeString(qualifier_.c_str()),
        [heard](const ZEM::Parameters& event) {
          int64_t token = 0;
          event.ReadInt64("token", token);
          ++counters.events;
          std::lock_guard lock(heard->mutex);
          heard->tokens.insert(token);
          return S_OK;
        },
        id);
    // When subscribing fails, `subscribed_` stays false and pings on this selection are not
    // checked for their event.
    if (rc == S_OK && id > 0) {
      subscribed_ = true;
      subscription_ = id;
      heard_ = heard;
    }
  }

  void Start(Kind kind, const std::shared_ptr<Batch>& batch) {
    auto call = std::make_shared<Call>();
    call->kind = kind;
    call->token = ++nextToken_;
    call->batch = batch;
    // Must come before the send, or a quick answer would close a call that the batch does not
    // count yet.
    batch->Open(call);
    long rc = E_FAIL;
    switch (kind) {
      case Kind::Add:
      case Kind::Graph:
        rc = StartSum(call);
        break;
      case Kind::Echo:
        rc = StartEcho(call);
        break;
      case Kind::Ping:
        rc = StartPing(call);
        break;
      case Kind::Fail:
        rc = StartFail(call);
        break;
      case Kind::Count:
        rc = StartCount(call);
        break;
      case Kind::Tally:
        rc = StartTally(call);
        break;
      case Kind::Steps:
        rc = StartSteps(call);
        break;
      case Kind::Workflow:
        rc = StartWorkflow(call);
        break;
    }
    // A negative result means that no handler will end this call, so it is closed here and left
    // out of `calls`.
    if (rc < 0) {
      // Refused at once, without callback: the selection is gone.
      ++counters.refused;
      needsSelection_ = true;
      batch->Close();
      return;
    }
    ++counters.calls;
    ++counters.callsByKind[KindIndex(kind)];
  }

  long CallFunction(const std::shared_ptr<Call>& call, const char* name, const ZEM::Parameters& inputs,
                    bool withProgress = false) {
    // Captures the lane's current event set, because `heard_` may be replaced by a new selection
    // before the answer comes.
    ZEM::OnSuccess success = [call, heard = heard_](const ZEM::Parameters& answer) {
      Check(*call, answer, heard.get());
      End(*call);
      return S_OK;
    };
    ZEM::OnError error = [call](const ZEM::Parameters& answer) {
      Failed(*call, answer);
      End(*call);
      return S_OK;
    };
    if (!withProgress) return node_.Call(target_, VELUnicodeString(name), 1, inputs, ZEM::Callbacks(success, error));
    ZEM::OnProgress progress = [call](const ZEM::Parameters& answer) {
      ++call->progress;
      if (call->finals.load() > 0) Wrong(*call, "a progress answer after the final answer");
      // Steps count from 1 and must come without gaps: for n = 3 the answers must carry 1, 2, 3 in
      // that order.
      if (ReadInt32(answer, "step") != call->progress) Wrong(*call, "progress out of order");
      return S_OK;
    };
    return node_.Call(target_, VELUnicodeString(name), 1, inputs, ZEM::Callbacks(success, error, progress));
  }

  long StartSum(const std::shared_ptr<Call>& call) {
    ZEM::Parameters inputs = node_.CreateParameters();
    const int32_t a = Small(), b = Small();
    inputs.WriteInt32("a", a);
    inputs.WriteInt32("b", b);
    if (call->kind == Kind::Add) {
      call->expected = {a + b};
      return CallFunction(call, "add", inputs);
    }
    const int32_t c = Small();
    inputs.WriteInt32("c", c);
    call->expected = {a + b + c};
    return CallFunction(call, "addThree", inputs);
  }

  long StartEcho(const std::shared_ptr<Call>& call) {
    const size_t length = std::uniform_int_distribution<size_t>(0, 4096)(random_);
    // The token in front makes each text unique, so an answer that belongs to another call is
    // noticed. A length of 27 gives the token, a colon and 27 times the letter b.
    call->text = std::to_string(call->token) + ":" + std::string(length, static_cast<char>('a' + length % 26));
    ZEM::Parameters inputs = node_.CreateParameters();
    inputs.WriteString("text", call->text);
    return CallFunction(call, "echo", inputs);
  }

  long StartPing(const std::shared_ptr<Call>& call) {
    // Fixed at the start of the call; a later change of subscription must not alter what this
    // answer is checked against.
    call->eventChecked = subscribed_;
    ZEM::Parameters inputs = node_.CreateParameters();
    inputs.WriteString("qualifier", qualifier_);
    inputs.WriteInt64("token", call->token);
    return CallFunction(call, "ping", inputs);
  }

  long StartFail(const std::shared_ptr<Call>& call) {
    ZEM::Parameters inputs = node_.CreateParameters();
    inputs.WriteInt64("token", call->token);
    return CallFunction(call, "fail", inputs);
  }

  long StartCount(const std::shared_ptr<Call>& call) {
    // Zero is a valid case: a final answer and no progress answers.
    const int32_t n = std::uniform_int_distribution<int32_t>(0, 8)(random_);
    call->expected = {n};
    ZEM::Parameters inputs = node_.CreateParameters();
    inputs.WriteInt32("n", n);
    return CallFunction(call, "count", inputs, true);
  }

  // A command ends with its terminate handler or its first error; its success answers come in order before.
  long SendCommand(const std::shared_ptr<Call>& call, const char* name, const ZEM::Parameters& begin,
                   const ZEM::Parameters& command, const ZEM::Parameters& end) {
    ZEM::Request request =
        node_.CreateRequest(target_, VELUnicodeString(name), 1, [call](const ZEM::Parameters& answer) {
          CheckStep(*call, answer);
          return S_OK;
        });
    if (request.IsNull()) return E_FAIL;
    // Both handlers are set before `Send`, since answers can arrive as soon as the request is out.
    request.OnErrorCallback([call](const ZEM::Parameters& answer) {
      // An error after the command's end is not recorded again, and `EndCommand` ignores it as
      // well.
      if (call->finals.load() == 0) Failed(*call, answer);
      EndCommand(*call);
      return S_OK;
    });
    request.OnTerminateCallback([call] {
      if (call->finals.load() == 0) {
        // Progress counts only the answer with the sums for a workflow, so 1 is expected there; a
        // tally needs one answer for each expected total, which is 3.
        const int steps = call->kind == Kind::Workflow ? 1 : static_cast<int>(call->expected.size());
        if (call->progress != steps) Wrong(*call, "the command ended early");
        ++counters.successes;
      }
      EndCommand(*call);
      return S_OK;
    });
    return request.Send(begin, command, end);
  }

  long StartTally(const std::shared_ptr<Call>& call) {
    const int32_t start = Small(), add = Small();
    // One total for each of begin, command and end: start 5 and add 3 must give 5, 8 and 8, as the
    // end adds nothing.
    call->expected = {start, start + add, start + add};
    ZEM::Parameters begin = node_.CreateParameters();
    begin.WriteInt32("start", start);
    ZEM::Parameters command = node_.CreateParameters();
    command.WriteInt32("add", add);
    return SendCommand(call, "tally", begin, command, node_.CreateParameters());
  }

  // The same command one step at a time. A later step refused at once (the server went meanwhile) ends the call
  // here: the sender was told, and no end of the command will come.
  long StartSteps(const std::shared_ptr<Call>& call) {
    const int32_t start = Small(), add = Small();
    call->expected = {start, start + add, start + add};
    ZEM::IterativeRequest request =
        node_.CreateIterativeRequest(target_, VELUnicodeString("tally"), 1, [call](const ZEM::Parameters& answer) {
          CheckStep(*call, answer);
          return S_OK;
        });
    if (request.IsNull()) return E_FAIL;
    request.OnErrorCallback([call](const ZEM::Parameters& answer) {
      if (call->finals.load() == 0) Failed(*call, answer);
      EndCommand(*call);
      return S_OK;
    });
    request.OnTerminateCallback([call] {
      if (call->finals.load() == 0) {
        if (call->progress != 3) Wrong(*call, "the command ended early");
        ++counters.successes;
      }
      EndCommand(*call);
      return S_OK;
    });
    ZEM::Parameters begin = node_.CreateParameters();
    begin.WriteInt32("start", start);
    // Nothing has been sent successfully yet, so the failure goes back to `Start`, which counts a
    // refusal and closes the call.
    if (FAILED(request.Begin(begin))) return E_FAIL;
    ZEM::Parameters step = node_.CreateParameters();
    step.WriteInt32("add", add);
    if (FAILED(request.Send(step)) || FAILED(request.End(node_.CreateParameters()))) {
      ++counters.stepsRefused;
      needsSelection_ = true;
      // The error handler may also run for this call; `finals` lets only the first of the two
      // close it.
      EndCommand(*call);
    }
    // Success even when a later step was refused: the call has already been closed, and a negative
    // result would make `Start` close it twice.
    return S_OK;
  }

  // The workflow answers each step; only the command step carries the two sums.
  long StartWorkflow(const std::shared_ptr<Call>& call) {
    const int32_t a = Small(), b = Small(), c = Small(), d = Small();
    call->expected = {a + b, c + d};
    ZEM::Parameters command = node_.CreateParameters();
    command.WriteInt32("a", a);
    command.WriteInt32("b", b);
    command.WriteInt32("c", c);
    command.WriteInt32("d", d);
    return SendCommand(call, "pair", node_.CreateParameters(), command, node_.CreateParameters());
  }

  static void Wrong(const Call& call, const std::string& what) {
    ++counters.wrong;
    Complain(std::string("wrong answer to ") + NameOf(call.kind) + " " + std::to_string(call.token) + ": " + what);
  }

  static void Check(Call& call, const ZEM::Parameters& answer, Heard* heard) {
    switch (call.kind) {
      case Kind::Add:
        if (ReadInt32(answer, "sum") != call.expected[0]) Wrong(call, "a wrong sum");
        break;
      case Kind::Graph:
        if (ReadInt32(answer, "total") != call.expected[0]) Wrong(call, "a wrong total: " + ErrorText(answer));
        break;
      case Kind::Echo: {
        std::string text;
        answer.ReadString("text", text);
        if (text != call.text) Wrong(call, "another text");
        break;
      }
      case Kind::Ping: {
        int64_t token = 0;
        answer.ReadInt64("token", token);
        if (token != call.token) Wrong(call, "another token");
        // The server's event must have been heard before the answer to the ping. Erasing the token
        // checks this and keeps the set from growing.
        if (call.eventChecked && heard) {
          std::lock_guard lock(heard->mutex);
          if (heard->tokens.erase(call.token) == 0) Wrong(call, "the answer came before its event");
        }
        break;
      }
      case Kind::Fail:
        // This function must answer with an error, so any success is wrong and is not added to
        // `successes`.
        Wrong(call, "a success");
        return;
      case Kind::Count:
        if (ReadInt32(answer, "n") != call.expected[0]) Wrong(call, "a wrong count");
        // Catches lost progress answers, which the order check alone would miss when the last ones
        // are absent.
        if (call.progress != call.expected[0]) Wrong(call, "missing progress answers");
        break;
      default:
        break;
    }
    // A success that follows another final answer is not counted; `End` records it as a double.
    if (call.finals.load() == 0) ++counters.successes;
  }

  static void CheckStep(Call& call, const ZEM::Parameters& answer) {
    if (call.finals.load() > 0) Wrong(call, "an answer after the command's end");
    if (call.kind != Kind::Workflow) {
      const size_t step = static_cast<size_t>(call.progress++);
      // The bound is tested first, so a fourth answer to a tally is reported instead of reading
      // past `expected`.
      if (step >= call.expected.size() || ReadInt32(answer, "total") != call.expected[step])
        Wrong(call, "a wrong total at step " + std::to_string(step) + ": " + ErrorText(answer));
      return;
    }
    // The workflow: empty answers to begin and end, the two sums to the command step.
    if (!answer.Exists("first") && !answer.Exists("second")) return;
    // Only answers that carry a sum get this far, so progress ends at 1, as the terminate handler
    // expects.
    if (call.progress++ > 0) Wrong(call, "the sums came twice");
    if (ReadInt32(answer, "first") != call.expected[0] || ReadInt32(answer, "second") != call.expected[1])
      Wrong(call, "wrong sums: " + ErrorText(answer));
  }

  static void Failed(Call& call, const ZEM::Parameters& answer) {
    const int code = ErrorCode(answer);
    if (call.kind == Kind::Fail) {
      std::string text;
      answer.ReadString("error", text);
      // The text is compared only for code 409. Other codes, such as that of a lost connection,
      // are legitimate while servers come and go and are merely tallied.
      if (code == 409 && text != "refused <" + std::to_string(call.token) + ">") Wrong(call, "another error text");
    }
    std::lock_guard lock(counters.mutex);
    // Only the first error of each code is turned into text, which gives one sample per code for
    // the final report.
    if (++counters.errorsByCode[code] == 1) counters.firstErrorText[code] = ErrorText(answer);
  }

  static void End(Call& call) {
    // A function call may have one final answer. A second is reported as a fault of the answers
    // and must not close the batch again.
    if (call.finals.fetch_add(1) > 0) {
      ++counters.doubles;
      Complain(std::string("a second final answer to ") + NameOf(call.kind) + " " + std::to_string(call.token));
      return;
    }
    Ended(call);
  }

  // A command may be told both its error and its end; the first ends it.
  static void EndCommand(Call& call) {
    if (call.finals.fetch_add(1) == 0) Ended(call);
  }

  static void Ended(Call& call) {
    ++counters.answers;
    // Asked before `Close`, while this call still counts as open in its batch.
    if (call.batch->Hung()) ++counters.late;
    call.batch->Close();
  }

  ZEM::Node& node_;
  const ClientSettings& settings_;
  const std::string qualifier_;
  std::mt19937 random_;
  int64_t nextToken_;
  int totalWeight_ = 0;
  HX::NodeId target_;
  bool needsSelection_ = true;
  bool subscribed_ = false;
  int64_t subscription_ = -1;
  std::shared_ptr<Heard> heard_;
};

void PrintFinal() {
  std::printf("count calls %lld\n", static_cast<long long>(counters.calls.load()));
  for (const KindInfo& info : kKinds)
    std::printf("count calls.%s %lld\n", info.name,
                static_cast<long long>(counters.callsByKind[KindIndex(info.kind)].load()));
  const std::pair<const char*, const std::atomic<int64_t>*> named[] = {
      {"answers", &counters.answers},       {"successes", &counters.successes},
      {"refused", &counters.refused},       {"events", &counters.events},
      {"wrong", &counters.wrong},           {"doubles", &counters.doubles},
      {"hangs", &counters.hangs},           {"late", &counters.late},
      {"selections", &counters.selections}, {"stepsRefused", &counters.stepsRefused},
  };
  for (const auto& [name, value] : named) std::printf("count %s %lld\n", name, static_cast<long long>(value->load()));
  // Handlers may still run at this point, because the node has not been stopped yet.
  std::lock_guard lock(counters.mutex);
  for (const auto& [code, count] : counters.errorsByCode) {
    std::printf("error %d %lld\n", code, static_cast<long long>(count));
    std::fprintf(stderr, "soak client: first error %d: %s\n", code, counters.firstErrorText[code].c_str());
  }
  std::printf("end\n");
  std::fflush(stdout);
}

}  // namespace

int RunClient(const ClientSettings& settings) {
  ZEM::Commands root(VELUnicodeString(settings.roots.c_str()));
  ZEM::Node* node = root.CreateNode("SoakClient");
  if (!node) {
    std::fprintf(stderr, "soak client: could not create the node\n");
    return 2;
  }
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<std::thread> threads;
  for (int i = 0; i < settings.lanes; ++i) {
    lanes.push_back(std::make_unique<Lane>(*node, settings, i));
    // Captures the plain pointer, which stays valid when `lanes` grows, since only the unique
    // pointers move.
    threads.emplace_back([&stop, lane = lanes.back().get()] { lane->Run(stop); });
  }
  std::thread reporter([&stop] {
    while (!stop.load()) {
      std::printf("progress %lld %lld\n", static_cast<long long>(counters.calls.load()),
                  static_cast<long long>(counters.answers.load()));
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  char byte;
  // The bytes themselves are ignored; end of input or a read error is the signal to stop.
  while (::read(0, &byte, 1) > 0) {
  }
  stop = true;
  // The threads use the lanes and `stop`, so both must outlive them. A lane can take up to its
  // hang deadline to return.
  for (std::thread& thread : threads) thread.join();
  reporter.join();
  // Printed before the node stops, so that errors caused by the shutdown itself do not enter the
  // totals.
  PrintFinal();
  // The lanes refer to the node and hold selections made through it, so they go before it is
  // stopped.
  lanes.clear();
  node->Stop();
  root.WaitAll();
  return 0;
}

}  // namespace soak
