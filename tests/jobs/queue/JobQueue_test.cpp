// The jobs client against the stand-in queue: what each operation sends, what it reads back, and how it fails.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "HX/Node.h"
#include "HX/Result.h"
#include "QueueFixture.h"
#include "ZEM/JobBuilder.h"
#include "ZEM/JobController.h"
#include "ZEM/JobField.h"
#include "ZEM/JobQuery.h"

namespace jobs_test {
namespace {

using F = ZEM::JobBuiltInField;
using ZEM::Parameters;

// Expected error text when the queue node vanishes before answering. The same text must reach the
// caller through the builder, the controller and the query runner.
constexpr const char* kConnectionClosed =
    "The connection with the server node has been closed before any success or error answer";

// Compares the whole parameter set, not single keys, so a key sent without being expected fails
// the test just as a missing one does. Both sides are exported as text only for the failure
// message.
void ExpectReceived(const ReceivedCall& call, const char* function, const Parameters& expected) {
  EXPECT_EQ(call.function, function);
  EXPECT_TRUE(call.inputs == expected) << function << " received " << call.inputs.ExportToString().ToUTF8()
                                       << "\nexpected " << expected.ExportToString().ToUTF8();
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
// function that returns one. A text that does not parse still marks the test as failed.
JSON::JIStream Json(const char* text) {
  JSON::JIStream json;
  EXPECT_TRUE(json.Parse(text));
  return json;
}

class JobBuilderTest : public QueueTest {};

TEST_F(JobBuilderTest, CreateSendsStatusZeroAndTheFunctionAndReadsTheNewJobId) {
  Parameters answer = Params();
  answer.WriteString("jobId", "j-1");
  standIn_->Script("zemPushJob", Reply::Success, answer);
  ZEM::JobBuilder builder(Context(), "Render", "renderFrame", 2);
  // The leftover text shows that a successful call clears `error` rather than leaving it
  // untouched.
  VELUnicodeString jobId, error = "stale";
  EXPECT_EQ(builder.Create(jobId, error), S_OK);
  EXPECT_EQ(jobId, "j-1");
  EXPECT_EQ(error, "");
  Parameters expected = Params();
  expected.WriteInt32("status", 0);
  expected.WriteString("pool", "Render");
  expected.WriteString("functionName", "renderFrame");
  expected.WriteInt32("functionVersion", 2);
  ExpectReceived(OnlyCall(), "zemPushJob", expected);
}

TEST_F(JobBuilderTest, CreateAndSubmitSendsStatusOneWithTheSettersKeysAndTheStatusStays) {
  Parameters inputs = Params();
  inputs.WriteString("frame", "f-7");
  ZEM::JobBuilder builder(Context(), "Render", "renderFrame", 1);
  // The setters return the builder, so calls chain and collect into one parameter set that is sent
  // on each creation.
  builder.Inputs(inputs).TTK(10).KeepAllProgress();
  VELUnicodeString jobId, error;
  EXPECT_EQ(builder.CreateAndSubmit(jobId, error), S_OK);
  // Create on its own sends status 0, as the test above shows. After CreateAndSubmit the same
  // builder keeps status 1, so this second call sends exactly what the first one did. Code that
  // reuses a builder has to reckon with that.
  EXPECT_EQ(builder.Create(jobId, error), S_OK);

  Parameters expected = Params();
  expected.WriteInt32("status", 1);
  expected.WriteParameters("functionInput", inputs);
  expected.WriteInt32("ttk", 10);
  expected.WriteBool("keepProgress", true);
  expected.WriteString("pool", "Render");
  expected.WriteString("functionName", "renderFrame");
  expected.WriteInt32("functionVersion", 1);
  const std::vector<ReceivedCall> calls = standIn_->Calls();
  // An ASSERT, because the indexing below would read past the end of the vector if a call were
  // missing.
  ASSERT_EQ(calls.size(), 2u);
  ExpectReceived(calls[0], "zemPushJob", expected);
  ExpectReceived(calls[1], "zemPushJob", expected);
}

TEST_F(JobBuilderTest, EverySetterWritesItsKeyWithItsTypeAndALaterCallReplacesIt) {
  Parameters inputs = Params();
  inputs.WriteInt32("n", 3);
  ZEM::JobBuilder builder(Context(), "P", "f", 1);
  // Identifier is set twice, and only "node-4" may arrive: a later call overwrites the key instead
  // of adding a second one. The remaining setters each appear once, with values that differ from
  // one another, so a value written under the wrong key would show.
  builder.Identifier("old")
      .Identifier("node-4")
      .Priority(ZEM::JobPriority{7})
      .TTK(1)
      .TTL(99)
      .CustomMetric(5)
      .EstimatedMemoryInMB(512)
      .CustomProperties(Json(R"({"color": "red", "size": [1, 2]})"))
      .Inputs(inputs);
  VELUnicodeString jobId, error;
  EXPECT_EQ(builder.Create(jobId, error), S_OK);

  Parameters expected = Params();
  expected.WriteInt32("status", 0);
  expected.WriteString("nodeIdentifier", "node-4");
  expected.WriteInt32("priority", 7);
  expected.WriteInt32("ttk", 1);
  expected.WriteInt32("ttl", 99);
  expected.WriteInt32("customMetric", 5);
  expected.WriteInt32("estimatedMemoryInMB", 512);
  // Custom properties travel as JSON text inside a string parameter, not as nested parameters. The
  // expected text goes through the same reader and writer as the builder's, so spacing and number
  // format cannot cause a difference.
  expected.WriteString("customProperties", JSON::JOStream(Json(R"({"color": "red", "size": [1, 2]})")).ToString());
  expected.WriteParameters("functionInput", inputs);
  expected.WriteString("pool", "P");
  expected.WriteString("functionName", "f");
  expected.WriteInt32("functionVersion", 1);
  const ReceivedCall call = OnlyCall();
  ExpectReceived(call, "zemPushJob", expected);

  // The creation parameters read back as a creator wrote them.
  const ZEM::JobCreationProperties creation(call.inputs);
  EXPECT_EQ(creation.GetNodeIdentifier(), "node-4");
  EXPECT_EQ(creation.GetPriority(), ZEM::JobPriority{7});
  EXPECT_EQ(creation.GetTTL(), 99);
  EXPECT_EQ(creation.GetCustomMetric(), 5);
  EXPECT_EQ(creation.GetEstimatedMemoryInMB(), 512);
  EXPECT_TRUE(creation.HasInputs());
  // Inputs are nested parameters, so they come back equal to the original set rather than as text.
  EXPECT_TRUE(creation.GetInputs() == inputs);
  EXPECT_TRUE(creation.HasCustomProperties());
}

TEST_F(JobBuilderTest, SubmittingWithoutInputsSendsNothing) {
  ZEM::JobBuilder builder(Context(), "P", "f", 1);
  ZEM::JobBatcher batcher(Context(), "P", "f", 1);
  VELUnicodeString jobId = "kept", error;
  std::vector<VELUnicodeString> jobIds;
  // The check is local: S_FALSE comes back with a message, the id is left alone and the queue sees
  // no call. Plain Create has no such check, as the first test creates a job without inputs.
  EXPECT_EQ(builder.CreateAndSubmit(jobId, error), S_FALSE);
  EXPECT_EQ(error, "Impossible to submit a job without inputs");
  // Cleared so that the batcher has to write the message itself; otherwise the builder's text
  // would satisfy the next check.
  error = VELUnicodeString();
  EXPECT_EQ(batcher.CreateAndSubmit(jobIds, error), S_FALSE);
  EXPECT_EQ(error, "Impossible to submit a job without inputs");
  EXPECT_EQ(jobId, "kept");
  EXPECT_TRUE(standIn_->Calls().empty());
}

TEST_F(JobBuilderTest, BatcherSendsOneEntryPerJobAndNoStatus) {
  std::vector<Parameters> inputs;
  for (int i = 0; i < 3; ++i) {
    // One parameter set per job. The batch is sent as a single call whose "functionInput" is an
    // array of these sets.
    inputs.push_back(Params());
    inputs.back().WriteInt32("frame", i);
  }
  Parameters answer = Params();
  // The batch answer uses the same key "jobId" as a single creation, but with an array of strings
  // under it.
  answer.WriteStringArray("jobId", std::vector<VELUnicodeString>{"a", "b", "c"});
  standIn_->Script("zemPushJobBatch", Reply::Success, answer);
  ZEM::JobBatcher batcher(Context(), "Render", "renderFrame", 3);
  // Metric and memory are given per job, one value for each of the three inputs, and go out as
  // arrays. TTL is one number that holds for the whole batch.
  batcher.Inputs(inputs).CustomMetric({1, 2, 3}).EstimatedMemoryInMB({10, 20, 30}).TTL(5);
  std::vector<VELUnicodeString> jobIds;
  VELUnicodeString error;
  EXPECT_EQ(batcher.CreateAndSubmit(jobIds, error), S_OK);
  EXPECT_EQ(jobIds, (std::vector<VELUnicodeString>{"a", "b", "c"}));

  // There is no "status" key here, unlike the single push, where 0 and 1 tell a created job from a
  // submitted one.
  Parameters expected = Params();
  expected.WriteString("pool", "Render");
  expected.WriteString("functionName", "renderFrame");
  expected.WriteInt32("functionVersion", 3);
  expected.WriteParametersArray("functionInput", "Parameters", inputs);
  expected.WriteInt32Array("customMetric", std::vector<int32_t>{1, 2, 3});
  expected.WriteInt32Array("estimatedMemoryInMB", std::vector<int32_t>{10, 20, 30});
  expected.WriteInt32("ttl", 5);
  ExpectReceived(OnlyCall(), "zemPushJobBatch", expected);
}

TEST_F(JobBuilderTest, ErrorAnswerFailsWithItsTextAndSuccessWithoutIdKeepsTheOldOne) {
  ZEM::JobBuilder builder(Context(), "P", "f", 1);
  VELUnicodeString jobId = "kept", error;
  EXPECT_EQ(builder.Create(jobId, error), S_OK);
  EXPECT_EQ(jobId, "kept");

  Parameters refusal = Params();
  refusal.WriteString("error", "pool P is closed");
  standIn_->Script("zemPushJob", Reply::Error, refusal);
  EXPECT_EQ(builder.Create(jobId, error), E_FAIL);
  EXPECT_EQ(error, "pool P is closed");

  // An error answer without text must also replace the message left by the refusal above, so
  // `error` ends up empty while the result is still E_FAIL.
  standIn_->Script("zemPushJob", Reply::Error, Params());
  EXPECT_EQ(builder.Create(jobId, error), E_FAIL);
  EXPECT_EQ(error, "");
  EXPECT_EQ(jobId, "kept");
}

class JobControllerTest : public QueueTest {};

// Each row runs one operation against a default success answer and states every key the call may
// carry. A new operation needs only a new row.
TEST_F(JobControllerTest, EveryOperationCallsItsFunctionWithExactlyTheStatedKeys) {
  ZEM::JobController controller(Context());
  ZEM::JobAdministration admin(Context());
  Parameters inputs = Params();
  inputs.WriteInt32("n", 1);
  // Output arguments shared by the rows. Their contents are not checked here; the tests below
  // cover how answers fill them.
  std::vector<ZEM::JobProgress> progresses;
  std::vector<ZEM::JobProperties> jobs;
  std::vector<VELUnicodeString> ids;
  ZEM::JobProperties job;
  JSON::JIStream properties;
  Parameters out = Params();
  int64_t timestamp = 0;
  VELUnicodeString newId;
  const std::vector<VELUnicodeString> two{"a", "b"};
  const std::string propertiesText = JSON::JOStream(Json(R"({"b": [1, 2]})")).ToString();

  using Run = std::function<long(VELUnicodeString&)>;
  using Keys = std::function<void(Parameters&)>;
  const auto job1 = [](Parameters& p) { p.WriteString("jobId", "j1"); };
  // Even for a single job the id goes out as an array under "jobIds" in the property and removal
  // calls, while the other operations on one job use the string "jobId".
  const auto ids1 = [](Parameters& p) { p.WriteStringArray("jobIds", std::vector<VELUnicodeString>{"j1"}); };
  const auto ids2 = [&](Parameters& p) { p.WriteStringArray("jobIds", two); };
  // `run` performs the operation and `keys` writes what should arrive. The functions are held as
  // std::function because the lambdas capture locals, which a plain function pointer could not do.
  struct Case {
    const char* function;
    Run run;
    Keys keys;
  } cases[] = {
      {"zemCancelJob", [&](auto& e) { return controller.CancelJob("j1", e); }, job1},
      {"zemSubmitJob", [&](auto& e) { return controller.Submit("j1", e); }, job1},
      {"zemCreateFrom", [&](auto& e) { return controller.CreateFrom("j1", newId, e); }, job1},
      {"zemCreateAndSubmitFrom", [&](auto& e) { return controller.CreateAndSubmitFrom("j1", newId, e); }, job1},
      {"zemExtendTTK", [&](auto& e) { return controller.ExtendTTK("j1", 30, e); },
       [&](Parameters& p) { job1(p), p.WriteInt32("ttk", 30); }},
      {"zemExtendTTL", [&](auto& e) { return controller.ExtendTTL("j1", 40, e); },
       [&](Parameters& p) { job1(p), p.WriteInt32("ttl", 40); }},
      {"zemSetPriority", [&](auto& e) { return controller.SetJobPriority("j1", ZEM::JobPriority{4}, e); },
       [&](Parameters& p) { job1(p), p.WriteInt32("priority", 4); }},
      {"zemPushInputs", [&](auto& e) { return controller.SetInputs("j1", inputs, e); },
       [&](Parameters& p) { job1(p), p.WriteParameters("functionInput", inputs); }},
      {"zemSetCustomProperties",
       [&](auto& e) { return controller.SetCustomProperties("j1", Json(R"({"b": [1, 2]})"), e); },
       [&](Parameters& p) { job1(p), p.WriteString("customProperties", propertiesText); }},
      {"zemGetCustomProperties", [&](auto& e) { return controller.GetCustomProperties("j1", properties, e); }, job1},
      {"zemGetInput", [&](auto& e) { return controller.GetInput("j1", out, e); }, job1},
      {"zemGetAnswer", [&](auto& e) { return controller.GetAnswer("j1", out, e); }, job1},
      {"zemGetProgress", [&](auto& e) { return controller.GetProgress("j1", out, timestamp, e); }, job1},
      {"zemGetAllProgress", [&](auto& e) { return controller.GetAllProgress("j1", progresses, e, 0, 0); }, job1},
      {"zemGetAllProgress", [&](auto& e) { return controller.GetAllProgress("j1", progresses, e, 5, 10); },
       [&](Parameters& p) { job1(p), p.WriteInt32("limit", 10), p.WriteInt32("offset", 5); }},
      {"zemGetAllProgress", [&](auto& e) { return controller.GetAllProgress("j1", progresses, e, -1, 10); }, job1},
      {"zemGetAllJobs", [&](auto& e) { return controller.GetJobs(ids, e, 0, 0); },
       [](Parameters& p) { p.WriteInt32("offset", 0), p.WriteInt32("limit", 0); }},
      {"zemGetProperties", [&](auto& e) { return controller.GetProperties(two, jobs, e); },
       [&](Parameters& p) { ids2(p), p.WriteBool("includeJobData", false); }},
      {"zemGetProperties", [&](auto& e) { return controller.GetPropertiesAndData(two, jobs, e); },
       [&](Parameters& p) { ids2(p), p.WriteBool("includeJobData", true); }},
      {"zemGetProperties", [&](auto& e) { return controller.GetProperties("j1", job, e); },
       [&](Parameters& p) { ids1(p), p.WriteBool("includeJobData", false); }},
      {"zemGetProperties", [&](auto& e) { return controller.GetPropertiesAndData("j1", job, e); },
       [&](Parameters& p) { ids1(p), p.WriteBool("includeJobData", true); }},
      {"zemRemoveJob", [&](auto& e) { return controller.RemoveJob(two, e); }, ids2},
      {"zemRemoveJob", [&](auto& e) { return controller.RemoveJob("j1", e); }, ids1},
      {"zemAdminRemoveJob", [&](auto& e) { return admin.RemoveJob(two, e); }, ids2},
  };
  // Paging arguments come as offset, then limit. For GetAllProgress the pair 5, 10 sends offset 5
  // and limit 10, while 0, 0 and -1, 10 send neither key. GetJobs differs: it sends both keys even
  // when they are 0.
  for (const Case& test : cases) {
    standIn_->Reset();
    VELUnicodeString error = "stale";
    EXPECT_EQ(test.run(error), S_OK) << test.function;
    EXPECT_EQ(error, "") << test.function;
    Parameters expected = Params();
    test.keys(expected);
    ExpectReceived(OnlyCall(), test.function, expected);
  }
}

TEST_F(JobControllerTest, SuccessAnswersFillTheOutputs) {
  ZEM::JobController controller(Context());
  VELUnicodeString error, newId;
  Parameters answer = Params();
  // The new id comes under a different key for each operation: "createdJobId" here and
  // "submittedJobId" for the variant that also submits. Neither matches the "jobId" that the
  // builder reads.
  answer.WriteString("createdJobId", "j2");
  standIn_->Script("zemCreateFrom", Reply::Success, answer);
  EXPECT_EQ(controller.CreateFrom("j1", newId, error), S_OK);
  EXPECT_EQ(newId, "j2");

  answer = Params();
  answer.WriteString("submittedJobId", "j3");
  standIn_->Script("zemCreateAndSubmitFrom", Reply::Success, answer);
  EXPECT_EQ(controller.CreateAndSubmitFrom("j1", newId, error), S_OK);
  EXPECT_EQ(newId, "j3");

  answer = Params();
  answer.WriteString("customProperties", R"({"color":"red"})");
  standIn_->Script("zemGetCustomProperties", Reply::Success, answer);
  JSON::JIStream properties;
  EXPECT_EQ(controller.GetCustomProperties("j1", properties, error), S_OK);
  // The answer carries the properties as JSON text, which the controller parses back into a stream
  // the caller can read by key.
  EXPECT_EQ(properties.ReadString("color"), "red");

  Parameters nested = Params();
  nested.WriteDouble("ratio", 0.5);
  // One answer serves three functions. Each operation picks out only its own key, so the surplus
  // keys also show that unknown content in an answer is ignored.
  answer = Params();
  answer.WriteParameters("input", nested);
  answer.WriteParameters("answer", nested);
  answer.WriteParameters("progress", nested);
  answer.WriteInt64("timestamp", -77);
  for (const char* function : {"zemGetInput", "zemGetAnswer", "zemGetProgress"}) {
    standIn_->Script(function, Reply::Success, answer);
  }
  Parameters input = Params(), reply = Params(), progress = Params();
  int64_t timestamp = 0;
  EXPECT_EQ(controller.GetInput("j1", input, error), S_OK);
  EXPECT_EQ(controller.GetAnswer("j1", reply, error), S_OK);
  EXPECT_EQ(controller.GetProgress("j1", progress, timestamp, error), S_OK);
  EXPECT_TRUE(input == nested);
  EXPECT_TRUE(reply == nested);
  EXPECT_TRUE(progress == nested);
  // A negative value passes through unchanged, so the timestamp is treated as signed.
  EXPECT_EQ(timestamp, -77);

  answer = Params();
  answer.WriteStringArray("jobIds", std::vector<VELUnicodeString>{"a", "b"});
  standIn_->Script("zemGetAllJobs", Reply::Success, answer);
  std::vector<VELUnicodeString> ids;
  EXPECT_EQ(controller.GetJobs(ids, error), S_OK);
  EXPECT_EQ(ids, (std::vector<VELUnicodeString>{"a", "b"}));
}

TEST_F(JobControllerTest, AllProgressIsAppendedAndAMissingTimestampIsZero) {
  ZEM::JobController controller(Context());
  std::vector<Parameters> entries;
  for (int i = 0; i < 3; ++i) {
    entries.push_back(Params());
    entries.back().WriteInt32("step", i);
  }
  Parameters answer = Params();
  answer.WriteParametersArray("progresses", "Parameters", entries);
  // Two timestamps for three entries: the entries decide how many results there are, and the third
  // gets 0.
  answer.WriteInt32Array("timestamps", std::vector<int32_t>{-1, 5});
  standIn_->Script("zemGetAllProgress", Reply::Success, answer);
  // One entry is present beforehand, so the result must be 1 + 3 = 4, with the old timestamp 9
  // still in front. A caller that reuses the vector has to clear it to avoid mixing results.
  std::vector<ZEM::JobProgress> progresses{{Params(), 9}};
  VELUnicodeString error;
  EXPECT_EQ(controller.GetAllProgress("j1", progresses, error), S_OK);
  ASSERT_EQ(progresses.size(), 4u);
  EXPECT_EQ(progresses[0].timestamp, 9);
  const int64_t timestamps[] = {-1, 5, 0};
  for (int i = 0; i < 3; ++i) {
    // Shifted by one because index 0 holds the entry that was there before the call.
    EXPECT_TRUE(progresses[i + 1].progress == entries[i]) << i;
    EXPECT_EQ(progresses[i + 1].timestamp, timestamps[i]) << i;
  }
}

TEST_F(JobControllerTest, PropertiesAreAppendedAndASingleJobIsLeftAloneWhenNoneCame) {
  ZEM::JobController controller(Context());
  std::vector<Parameters> records;
  for (const char* id : {"a", "b"}) {
    Parameters record = Params();
    record.WriteString("jobId", id);
    record.WriteInt32("status", 3);
    records.push_back(record);
  }
  Parameters answer = Params();
  answer.WriteParametersArray("jobs", "ZEMJobProperties", records);
  standIn_->Script("zemGetProperties", Reply::Success, answer);
  // Starts with one default element, so the two records land at indexes 1 and 2 and the size
  // becomes 3.
  std::vector<ZEM::JobProperties> jobs(1);
  VELUnicodeString error;
  EXPECT_EQ(controller.GetProperties({"a", "b"}, jobs, error), S_OK);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[1].GetJobID(), "a");
  EXPECT_EQ(jobs[2].GetJobID(), "b");
  EXPECT_EQ(jobs[2].GetStatus(), ZEM::JobStatus{3});

  ZEM::JobProperties job;
  EXPECT_EQ(controller.GetProperties("b", job, error), S_OK);
  // The single-job form takes the first record of the answer without comparing ids: "b" was asked
  // for, but the scripted answer starts with "a".
  EXPECT_EQ(job.GetJobID(), "a");

  answer = Params();
  answer.WriteParametersArray("jobs", "ZEMJobProperties", std::vector<Parameters>{});
  standIn_->Script("zemGetProperties", Reply::Success, answer);
  // An empty "jobs" array is still a success, and `job` keeps what the previous call put there.
  // S_OK therefore does not tell the caller that a record was found.
  EXPECT_EQ(controller.GetPropertiesAndData("b", job, error), S_OK);
  EXPECT_EQ(job.GetJobID(), "a");
}

TEST_F(JobControllerTest, AnErrorAnswerIsSFalseWithItsTextEvenWhenTheTextIsMissing) {
  ZEM::JobController controller(Context());
  Parameters refusal = Params();
  refusal.WriteString("error", "job j1 is already running");
  standIn_->Script("zemSubmitJob", Reply::Error, refusal);
  VELUnicodeString error;
  // The controller reports a refusal by the queue as S_FALSE, where the builder reports E_FAIL.
  // SUCCEEDED is true for S_FALSE, so callers have to compare with S_OK.
  EXPECT_EQ(controller.Submit("j1", error), S_FALSE);
  EXPECT_EQ(error, "job j1 is already running");

  standIn_->Script("zemCancelJob", Reply::Error, Params());
  EXPECT_EQ(controller.CancelJob("j1", error), S_FALSE);
  // The missing text also clears the message left by the refused submit.
  EXPECT_EQ(error, "");
}

class JobQueryTest : public QueueTest {
 protected:
  /// The condition JSON that the last call sent under "query".
  std::string SentQuery() const {
    const std::vector<ReceivedCall> calls = standIn_->Calls();
    // Calling back() on an empty vector is undefined, so a missing call yields an empty string,
    // which then fails the caller's comparison.
    if (calls.empty()) return "";
    VELUnicodeString text;
    EXPECT_EQ(calls.back().inputs.ReadString("query", text), S_OK);
    // The tests pass their expected JSON through NormalJson as well, so the comparison is between
    // two texts in the same form.
    return NormalJson(text.ToUTF8());
  }
};

TEST_F(JobQueryTest, ExecuteRestrictsToTheCallersUserAndUpperCaseTenant) {
  ZEM::JobQueryRunner runner(Context());
  ZEM::JobSelectQuery query;
  // The restriction comes first and the caller's own condition is joined to it with "$and", so no
  // condition can widen the result beyond the user and tenant. The tenant is sent as "ACME"
  // although the caller's own id is "acme".
  runner.Execute(query.Where(F::Pool == "Render"));
  EXPECT_EQ(SentQuery(), NormalJson(R"({"$and": [{"$and": [{"casUser": "ada"}, {"tenantId": "ACME"}]},
                                                 {"pool": "Render"}]})"));
  // Without a condition the restriction stands alone and is not wrapped in a second "$and".
  runner.Execute(ZEM::JobSelectQuery());
  EXPECT_EQ(SentQuery(), NormalJson(R"({"$and": [{"casUser": "ada"}, {"tenantId": "ACME"}]})"));
  for (const ReceivedCall& call : standIn_->Calls()) {
    Parameters expected = Params();
    VELUnicodeString text;
    call.inputs.ReadString("query", text);
    // The query text is copied from the call itself, since its content was checked above. What
    // this loop proves is that "query" is the only key sent.
    expected.WriteString("query", text);
    ExpectReceived(call, "zemQueryJobs", expected);
  }
}

TEST_F(JobQueryTest, AdministrativeConditionsAreRefusedWithoutACallButRunAsAdmin) {
  ZEM::JobQueryRunner runner(Context());
  ZEM::JobAdministration admin(Context());
  // Covers a plain condition, one inside a negation, and one inside an "or" beside the harmless
  // JobId. The search for administrative fields must reach into nested conditions, or the last two
  // would slip through.
  const ZEM::JobCondition conditions[] = {F::TenantId == "acme", !(F::UserName == "bob"),
                                          F::JobId == "j" || F::UserUUID.In({"u-2"})};
  for (const ZEM::JobCondition& condition : conditions) {
    ZEM::JobSelectQuery query;
    query.Where(condition);
    const ZEM::JobQueryResult refused = runner.Execute(query);
    EXPECT_EQ(refused.nbJobs, -1);
    // The code is set on the client side, since nothing reached the queue. A count of -1 marks the
    // failure and keeps it apart from an empty result, which has 0.
    EXPECT_EQ(refused.errorCode, 403);
    EXPECT_EQ(refused.error, "query contains condition(s) on admin field(s)!");
    EXPECT_TRUE(standIn_->Calls().empty());
  }
  ZEM::JobSelectQuery query;
  // The same condition that was refused above now goes out as written, without the user and tenant
  // restriction.
  admin.ExecuteAsAdmin(query.Where(conditions[1]));
  EXPECT_EQ(SentQuery(), NormalJson(R"({"$not": {"casUser": "bob"}})"));
  admin.ExecuteAsAdmin(ZEM::JobSelectQuery());
  // With neither condition nor restriction, the query is an empty object; the key itself is still
  // sent.
  EXPECT_EQ(SentQuery(), "{}");
}

TEST_F(JobQueryTest, CountLimitAndJobDataSendTheirKeysAndClearEachOther) {
  ZEM::JobAdministration admin(Context());
  struct Case {
    const char* what;
    std::function<void(ZEM::JobSelectQuery&)> build;
    std::function<void(Parameters&)> keys;
  } cases[] = {
      {"count after limit", [](auto& q) { q.Limit(10, 20).Count(true); },
       [](Parameters& p) { p.WriteBool("count", true); }},
      {"limit after count", [](auto& q) { q.Count(true).Limit(10, 20); },
       [](Parameters& p) { p.WriteInt32("limit", 20), p.WriteInt32("offset", 10); }},
      {"job data after count", [](auto& q) { q.Count(true).IncludeJobData(true); },
       [](Parameters& p) { p.WriteBool("includeJobData", true); }},
      {"count drops job data", [](auto& q) { q.IncludeJobData(true).Limit(0, 3).Count(true); },
       [](Parameters& p) { p.WriteBool("count", true); }},
      {"empty limits change nothing", [](auto& q) { q.Limit(0, 0).Limit(-1, 5); }, [](Parameters&) {}},
      {"job data with a page", [](auto& q) { q.IncludeJobData(true).Limit(0, 3); },
       [](Parameters& p) { p.WriteBool("includeJobData", true), p.WriteInt32("limit", 3), p.WriteInt32("offset", 0); }},
  };
  // Counting excludes both paging and job data, and the last setter wins. Limit(0, 3) after
  // IncludeJobData(true) keeps both, but Count(true) then removes both and leaves only "count".
  // Limit takes the offset first, so Limit(10, 20) sends offset 10 and limit 20. Limit(0, 0) and
  // Limit(-1, 5) are ignored.
  for (const Case& test : cases) {
    standIn_->Reset();
    ZEM::JobSelectQuery query;
    test.build(query);
    admin.ExecuteAsAdmin(query);
    Parameters expected = Params();
    expected.WriteString("query", "{}");
    test.keys(expected);
    // Several rows fail with the same function name, so the trace adds which row it was.
    SCOPED_TRACE(test.what);
    ExpectReceived(OnlyCall(), "zemQueryJobs", expected);
  }
}

TEST_F(JobQueryTest, AnswersGiveTheJobsOrTheErrorsCodeAndText) {
  ZEM::JobQueryRunner runner(Context());
  std::vector<Parameters> records;
  for (const char* id : {"a", "b"}) {
    Parameters record = Params();
    record.WriteString("jobId", id);
    records.push_back(record);
  }
  Parameters answer = Params();
  // Deliberately different from the two records that follow: nbJobs is read from the answer and is
  // not the size of `jobs`.
  answer.WriteInt32("nbJobs", 7);
  answer.WriteParametersArray("jobs", "ZEMJobProperties", records);
  standIn_->Script("zemQueryJobs", Reply::Success, answer);
  ZEM::JobQueryResult result = runner.Execute(ZEM::JobSelectQuery());
  EXPECT_EQ(result.nbJobs, 7);
  ASSERT_EQ(result.jobs.size(), 2u);
  EXPECT_EQ(result.jobs[1].GetJobID(), "b");
  EXPECT_EQ(result.errorCode, 0);

  standIn_->Script("zemQueryJobs", Reply::Success, Params());
  result = runner.Execute(ZEM::JobSelectQuery());
  // A success without any keys reads as zero jobs, not as the failure value -1. Assigning to the
  // same `result` also shows that the earlier jobs are gone.
  EXPECT_EQ(result.nbJobs, 0);
  EXPECT_TRUE(result.jobs.empty());

  Parameters refusal = Params();
  refusal.WriteInt32("errorCode", 42);
  refusal.WriteString("error", "the query does not parse");
  standIn_->Script("zemQueryJobs", Reply::Error, refusal);
  result = runner.Execute(ZEM::JobSelectQuery());
  // For a refusal by the queue, code and text come from the answer, and only the -1 is added by
  // the client.
  EXPECT_EQ(result.nbJobs, -1);
  EXPECT_EQ(result.errorCode, 42);
  EXPECT_EQ(result.error, "the query does not parse");
}

class JobContextTest : public QueueTest {};

TEST_F(JobQueryTest, CopiedAndAssignedRunnersAndControllersCallThroughTheirOwnContextCopies) {
  HX::ChannelInfos bob;
  ASSERT_EQ(HX::ChannelInfos::FromJSON(R"({"casUser": "bob", "tenantId": "beta"})", bob), S_OK);
  auto first = std::make_unique<ZEM::JobQueryRunner>(Context());
  ZEM::JobQueryRunner copy(*first);
  // Built on a different caller, so that the assignment further down has a visible effect on the
  // query sent.
  const ZEM::JobQueryRunner other(ZEM::JobContext(*host_, bob));
  first.reset();  // the copy keeps a context of its own
  const ZEM::JobQueryRunner& same = copy;
  // Assigning a runner to itself, through a reference, must leave it usable; an assignment that
  // dropped its own context before copying would break here.
  copy = same;
  copy.Execute(ZEM::JobSelectQuery());
  EXPECT_EQ(SentQuery(), NormalJson(R"({"$and": [{"casUser": "ada"}, {"tenantId": "ACME"}]})"));
  // The assignment brings the other runner's context along, so the restriction changes from ada
  // and ACME to bob and BETA.
  copy = other;
  copy.Execute(ZEM::JobSelectQuery());
  EXPECT_EQ(SentQuery(), NormalJson(R"({"$and": [{"casUser": "bob"}, {"tenantId": "BETA"}]})"));

  auto controller = std::make_unique<ZEM::JobController>(Context());
  ZEM::JobController kept(*controller);
  // As with the runner, the copy must not depend on the controller it was made from, so the
  // original is destroyed before the copy is used.
  controller.reset();
  VELUnicodeString error = "stale";
  EXPECT_EQ(kept.Submit("j1", error), S_OK);
  EXPECT_EQ(error, "");
  EXPECT_EQ(standIn_->Calls().back().function, "zemSubmitJob");
}

TEST_F(JobContextTest, CopiesShareOneSelectionOnBehalfOfTheCaller) {
  // A second queue node is needed for the check below to mean anything: with one node, every call
  // would land on the same one anyway.
  ZEM::Node* second = commands_->CreateNode("ZEMQueue");
  ASSERT_NE(second, nullptr);
  const ZEM::JobContext context = Context();
  const ZEM::JobContext copy = context;
  VELUnicodeString error, jobId;
  // A controller on the original, then a controller, a builder and a runner on copies. The node
  // chosen by the first call has to be reused by the other three, whichever client makes them.
  ZEM::JobController(context).Submit("j1", error);
  ZEM::JobController(copy).Submit("j2", error);
  ZEM::JobBuilder(copy, "P", "f", 1).Create(jobId, error);
  ZEM::JobQueryRunner(ZEM::JobContext(copy)).Execute(ZEM::JobSelectQuery());
  const std::vector<ReceivedCall> calls = standIn_->Calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const ReceivedCall& call : calls) {
    EXPECT_EQ(call.node, calls[0].node) << call.function;  // two queue nodes are chosen in turn by new selections
    EXPECT_EQ(call.caller.CASUser(), "ada");
    // The call carries the caller's tenant as it was given. The upper-case form appears only in
    // the query condition.
    EXPECT_EQ(call.caller.TenantId(), "acme");
  }

  HX::ChannelInfos bob;
  ASSERT_EQ(HX::ChannelInfos::FromJSON(R"({"casUser": "bob", "tenantId": "Beta"})", bob), S_OK);
  // Contexts built from the host rather than copied carry their own caller. These add two calls to
  // the four above, so they sit at indexes 4 and 5.
  ZEM::JobController(ZEM::JobContext(*host_, bob)).Submit("j3", error);
  ZEM::JobQueryRunner(ZEM::JobContext(*host_, bob)).Execute(ZEM::JobSelectQuery());
  const std::vector<ReceivedCall> later = standIn_->Calls();
  ASSERT_EQ(later.size(), 6u);
  EXPECT_EQ(later[4].caller.CASUser(), "bob");
  VELUnicodeString query;
  later[5].inputs.ReadString("query", query);
  EXPECT_EQ(NormalJson(query.ToUTF8()), NormalJson(R"({"$and": [{"casUser": "bob"}, {"tenantId": "BETA"}]})"));
}

TEST_F(JobContextTest, ALostQueueNodeIsAFailureOfEachConventionAndTheNextOperationSelectsAgain) {
  // Each lost node forces a new selection, and the test makes four calls that must all reach
  // different nodes. Three extra nodes are therefore needed beside the one already there.
  for (int i = 0; i < 3; ++i) ASSERT_NE(commands_->CreateNode("ZEMQueue"), nullptr);
  for (const char* function : {"zemPushJob", "zemSubmitJob", "zemQueryJobs"}) {
    standIn_->Script(function, Reply::Vanish);
  }
  // All three clients share this context, so a node lost by one client affects the selection that
  // the next one uses.
  const ZEM::JobContext context = Context();
  ZEM::JobBuilder builder(context, "P", "f", 1);
  ZEM::JobController controller(context);
  ZEM::JobQueryRunner runner(context);
  VELUnicodeString jobId = "kept", error;

  // One event, three conventions: the builder returns E_FAIL, the controller S_FALSE, and the
  // runner a result with -1 and code 500. The text is the same in each. The failed operation is
  // not repeated on another node; the caller sees the failure.
  EXPECT_EQ(builder.Create(jobId, error), E_FAIL);
  EXPECT_EQ(error, kConnectionClosed) << error.ToUTF8();
  EXPECT_EQ(controller.Submit("j1", error), S_FALSE);
  EXPECT_EQ(error, kConnectionClosed);
  const ZEM::JobQueryResult result = runner.Execute(ZEM::JobSelectQuery());
  EXPECT_EQ(result.nbJobs, -1);
  EXPECT_EQ(result.errorCode, 500);
  EXPECT_EQ(result.error, kConnectionClosed);
  EXPECT_TRUE(result.jobs.empty());

  // This function is not scripted to vanish, so it succeeds on a newly selected node, which shows
  // that the context recovers after three losses in a row.
  EXPECT_EQ(controller.CancelJob("j1", error), S_OK);
  const std::vector<ReceivedCall> calls = standIn_->Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Compares each call with all those before it, so a return to any lost node is caught, not just
  // a return to the latest one.
  for (size_t i = 1; i < calls.size(); ++i) {
    for (size_t j = 0; j < i; ++j) EXPECT_NE(calls[i].node, calls[j].node) << i << " " << j;
  }
  EXPECT_EQ(jobId, "kept");
}

TEST_F(JobContextTest, OnTheComputeThreadNothingIsSentAndEachConventionFails) {
  // Collects the results on the compute thread so that the checks can run on the test thread.
  // `submitError` starts as "stale" to show that the controller clears it even when nothing is
  // sent.
  struct Outcome {
    long create, submit;
    VELUnicodeString createError, submitError = "stale";
    ZEM::JobQueryResult query;
  };
  std::promise<Outcome> done;
  const ZEM::JobContext context = Context();
  // The three operations wait for an answer from the queue, which they must not do on the node's
  // own thread. Posting the lambda runs them there, and each has to return at once with a failure.
  ASSERT_EQ(host_->GetHXNode()->Post([&] {
    Outcome outcome;
    VELUnicodeString jobId;
    outcome.create = ZEM::JobBuilder(context, "P", "f", 1).Create(jobId, outcome.createError);
    outcome.submit = ZEM::JobController(context).Submit("j1", outcome.submitError);
    outcome.query = ZEM::JobQueryRunner(context).Execute(ZEM::JobSelectQuery());
    done.set_value(std::move(outcome));
  }),
            S_OK);
  std::future<Outcome> future = done.get_future();
  // The wait is bounded, so an operation that blocks the compute thread shows up as a failed
  // assertion after 30 seconds instead of a test that hangs.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Outcome outcome = future.get();
  EXPECT_EQ(outcome.create, E_FAIL);
  EXPECT_EQ(outcome.createError, kUnreachable);
  // Here the controller returns E_FAIL with an empty text, unlike the S_FALSE with a message that
  // it gives for a lost node or a refusal. The builder and the runner do give a text.
  EXPECT_EQ(outcome.submit, E_FAIL);
  EXPECT_EQ(outcome.submitError, "");
  EXPECT_EQ(outcome.query.nbJobs, -1);
  // The runner puts the result code itself into errorCode, unlike the 403 and 500 of the other
  // client-side failures. The cast brings E_FAIL to the field's signed 32-bit type for the
  // comparison.
  EXPECT_EQ(outcome.query.errorCode, static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(outcome.query.error, kUnreachable);
  EXPECT_TRUE(standIn_->Calls().empty());
}

}  // namespace
}  // namespace jobs_test
