/*
 * Checks how job records are read from Parameters and written back, including defaults, nested job
 * data and the computed duration. Each test fills a Parameters object made on the registry of the
 * fixture, builds a JobProperties from it and compares the getters or the result of ToParameters.
 * Writing back needs that registry, because the output is declared as a registered object type.
 */
#include "ZEM/JobRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "HX/Context.h"
#include "HX/Result.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"

namespace {

using ZEM::JobProperties;
using ZEM::Parameters;

// Records on the registry of the shipped root, which declares "ZEMJobProperties" and "ZEMJobData".
class JobRecordTest : public ::testing::Test {
 protected:
  Parameters Params() const { return Parameters(types_); }

 private:
  // The order of the two members matters: types_ is constructed from context_, so the context must
  // be declared first, and it is then destroyed last.
  HX::Context context_;
  ZEM::Types types_{context_, MORVANE_SOURCE_DIR "/resources"};
};

TEST_F(JobRecordTest, ARecordWithOnlyAnIdWritesBackEveryKeyWithDefaults) {
  Parameters record = Params();
  record.WriteString("jobId", "j-1");
  const JobProperties job(record);
  EXPECT_EQ(job.GetJobID(), "j-1");
  EXPECT_EQ(job.GetPool(), "");
  EXPECT_EQ(job.GetTTK(), 0);
  EXPECT_EQ(job.GetCreationTime(), 0);
  EXPECT_FALSE(job.GetKeepProgress());
  EXPECT_EQ(job.GetJobData(), nullptr);

  Parameters out = Params();
  ASSERT_EQ(job.ToParameters(out), S_OK);
  EXPECT_EQ(out.GetObjectType(), "ZEMJobProperties");
  // The type is checked along with the key, so a default must be written in its declared width,
  // for example retryCount as int16 and not int32. Custom properties and job data are the
  // exceptions: when they are absent they are left out instead of being written empty.
  const std::pair<const char*, const char*> keys[] = {
      {"jobId", "string"},        {"tenantId", "string"},     {"pool", "string"},        {"nodeIdentifier", "string"},
      {"functionName", "string"}, {"casUser", "string"},      {"casUserUUID", "string"}, {"functionVersion", "int32"},
      {"ttk", "int32"},           {"ttl", "int32"},           {"status", "int32"},       {"priority", "int32"},
      {"keepProgress", "bool"},   {"retryCount", "int16"},    {"creationTime", "int64"}, {"submissionTime", "int64"},
      {"startingTime", "int64"},  {"completionTime", "int64"}};
  for (const auto& [key, type] : keys) EXPECT_TRUE(out.ExistsWithType(key, type)) << key;
  EXPECT_FALSE(out.Exists("customProperties"));
  EXPECT_FALSE(out.Exists("jobData"));
}

TEST_F(JobRecordTest, AFullRecordReadsAndWritesBackWithItsJobData) {
  Parameters answer = Params();
  answer.WriteString("result", "done");
  Parameters data = Params();
  data.WriteParameters("answer", answer);
  Parameters record = Params();
  record.WriteString("jobId", "j-2");
  record.WriteString("tenantId", "ACME");
  record.WriteString("pool", "Render");
  record.WriteString("nodeIdentifier", "node-4");
  record.WriteString("functionName", "renderFrame");
  record.WriteString("casUser", "ada");
  record.WriteString("casUserUUID", "u-1");
  record.WriteString("customProperties", R"({"color":"red"})");
  record.WriteInt32("functionVersion", 2);
  record.WriteInt32("ttk", 30);
  record.WriteInt32("ttl", 40);
  record.WriteInt32("status", -3);
  record.WriteInt32("priority", 9);
  record.WriteBool("keepProgress", true);
  record.WriteInt16("retryCount", 2);
  record.WriteInt64("creationTime", 100);
  record.WriteInt64("submissionTime", 200);
  record.WriteInt64("startingTime", 1000);
  record.WriteInt64("completionTime", 4500);
  record.WriteParameters("jobData", "ZEMJobData", data);

  const JobProperties job(record);
  EXPECT_EQ(job.GetTenant(), "ACME");
  EXPECT_EQ(job.GetNodeIdentifier(), "node-4");
  EXPECT_EQ(job.GetCASUserUUID(), "u-1");
  EXPECT_EQ(job.GetCustomProperties(), R"({"color":"red"})");
  EXPECT_EQ(job.GetStatus(), ZEM::JobStatus{-3});
  EXPECT_EQ(job.GetPriority(), ZEM::JobPriority{9});
  EXPECT_EQ(job.GetRetryCount(), 2);
  EXPECT_EQ(job.GetSubmissionTime(), 200);
  // The duration is completion minus starting time, 4500 - 1000 = 3500; the creation and
  // submission times play no part.
  EXPECT_EQ(job.GetExecutionDuration(), 3500);
  ASSERT_NE(job.GetJobData(), nullptr);
  EXPECT_EQ(job.GetJobData()->GetInputs(), nullptr);
  EXPECT_EQ(job.GetJobData()->GetProgress(), nullptr);
  ASSERT_NE(job.GetJobData()->GetAnswer(), nullptr);
  EXPECT_TRUE(*job.GetJobData()->GetAnswer() == answer);

  const JobProperties copy = job;
  // Equal pointers show that a copied record shares its job data with the original instead of
  // cloning it.
  EXPECT_EQ(copy.GetJobData(), job.GetJobData());

  Parameters out = Params();
  ASSERT_EQ(job.ToParameters(out), S_OK);
  // The input was filled key by key and never declared as an object, whereas ToParameters declares
  // its output. The copy gets the same type first, so that the comparison covers both type and
  // content.
  Parameters typed = record;
  ASSERT_EQ(typed.DeclareAsObject("ZEMJobProperties"), S_OK);
  EXPECT_TRUE(out == typed) << out.ExportToString().ToUTF8() << "\n" << typed.ExportToString().ToUTF8();
}

// In the last row the true difference is 2^64 - 1, which wraps to -1. Overflow of signed integers
// is undefined in C++, so the subtraction must not be done plainly on int64_t. A completion before
// the start gives a negative value, 2 - 5 = -3, and is not clamped to 0.
TEST_F(JobRecordTest, ExecutionDurationWrapsInsteadOfOverflowing) {
  struct Case {
    int64_t starting, completion, duration;
  } cases[] = {
      {1000, 4500, 3500},
      {0, 0, 0},
      {5, 2, -3},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1},
  };
  for (const Case& test : cases) {
    Parameters record = Params();
    record.WriteInt64("startingTime", test.starting);
    record.WriteInt64("completionTime", test.completion);
    EXPECT_EQ(JobProperties(record).GetExecutionDuration(), test.duration) << test.starting;
  }
}

TEST_F(JobRecordTest, MissingOrMistypedKeysKeepTheirDefaults) {
  Parameters record = Params();
  record.WriteString("ttk", "not a number");
  // The value is a valid number but has the wrong width: status is read as int32, and an int64 is
  // ignored rather than converted, so the default 0 remains.
  record.WriteInt64("status", 4);
  record.WriteString("jobData", "not an object");
  const JobProperties job(record);
  EXPECT_EQ(job.GetTTK(), 0);
  EXPECT_EQ(job.GetStatus(), ZEM::JobStatus{0});
  // Because the key exists, a job data object is made even though its value is a string, and that
  // object is empty. A missing key gives a null pointer instead, so callers have to check both
  // levels.
  ASSERT_NE(job.GetJobData(), nullptr);
  EXPECT_EQ(job.GetJobData()->GetAnswer(), nullptr);

  // The same record read as creation properties falls back to other defaults: TTK becomes the
  // largest int32 instead of 0. The defaults of the two classes must not be merged.
  const ZEM::JobCreationProperties creation(record);
  EXPECT_EQ(creation.GetTTK(), 2147483647);
  EXPECT_EQ(creation.GetTTL(), 60);
  EXPECT_EQ(creation.GetPriority(), ZEM::JobPriority{2});
  EXPECT_EQ(creation.GetStatus(), ZEM::JobStatus{0});
  EXPECT_FALSE(creation.HasInputs());
  EXPECT_TRUE(creation.GetInputs().IsEmpty());
  EXPECT_FALSE(creation.HasCustomProperties());
  EXPECT_FALSE(creation.GetKeepProgress());
}

}  // namespace
