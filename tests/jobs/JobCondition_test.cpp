/*
 * Checks that conditions built with C++ operators on job fields give the expected JSON, that they
 * own their text, and that they know whether an administrative field takes part. Built-in and
 * custom fields produce leaves, and the operators &&, || and ! wrap them into a tree that ToJSON
 * and IsAdmin walk. Expected and actual JSON pass through the same parse and rewrite, so only
 * content is compared.
 */
#include "ZEM/JobCondition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEM/JobField.h"

namespace {

using F = ZEM::JobBuiltInField;
using ZEM::JobCondition;
using ZEM::JobCustomField;
using ZEM::JobPriority;
using ZEM::JobStatus;

// Compact text with spacing normalised, so expectations read as plain JSON.
std::string Normal(const std::string& json) {
  JSON::JIStream in;
  EXPECT_TRUE(in.Parse(json)) << json;
  return JSON::JOStream(in).ToString();
}

std::string Json(const JobCondition& condition) { return Normal(condition.ToJSON().ToString()); }

// The text in what is printed when a row fails, since the rows share one EXPECT.
struct JsonCase {
  const char* what;
  JobCondition condition;
  const char* json;
};

// Negative numbers show the form that is written. A 64-bit -5 outside a list becomes 2^64 - 5 =
// 18446744073709551611, and a priority of -2 in an ordering becomes 2^32 - 2 = 4294967294, while
// lists keep the sign. The float row needs its own path: 0.1f widened to double would print as
// 0.10000000149011612.
TEST(JobCondition, WritesTheConditionJsonOfEachFormAndValueType) {
  const JobCondition a = F::Pool == "A";
  const JobCondition b = F::TTK <= 5;
  const JobCondition c = F::FunctionVersion >= 2;
  // Each && adds a node around what stands to its left and flattens nothing, so three operands
  // give an $and inside an $and. An empty operand is kept as {} and not dropped.
  const JsonCase cases[] = {
      {"status equality", F::Status == JobStatus{3}, R"({"jobStatus": 3})"},
      {"int64 ordering", F::CreationTime > 1000, R"({"creationTime": {"$gt": 1000}})"},
      {"string list", F::Pool.In({"first", "second"}), R"({"pool": {"$in": ["first", "second"]}})"},
      {"custom field", JobCustomField("color") == "red", R"({"$custom.color": "red"})"},
      {"identifier is criterion", F::Identifier == "n1", R"({"criterion": "n1"})"},
      {"null", F::JobId == nullptr, R"({"jobId": null})"},
      {"not of or", !(a || b), R"({"$not": {"$or": [{"pool": "A"}, {"TTK": {"$lte": 5}}]}})"},
      {"and chains to the left", a && b && c,
       R"({"$and": [{"$and": [{"pool": "A"}, {"TTK": {"$lte": 5}}]}, {"functionVersion": {"$gte": 2}}]})"},
      {"empty operand", JobCondition() && a, R"({"$and": [{}, {"pool": "A"}]})"},
      {"empty condition", JobCondition(), "{}"},
      // The queue's number forms: int64 outside lists and statuses in orderings are unsigned.
      {"int64 equality of -1", F::StartingTime == -1, R"({"startingTime": 18446744073709551615})"},
      {"int64 ordering of -2", F::CompletionTime < -2, R"({"completionTime": {"$lt": 18446744073709551614}})"},
      {"int64 list keeps the sign", F::CreationTime.In({-1, 7}), R"({"creationTime": {"$in": [-1, 7]}})"},
      {"status equality is signed", F::Status == JobStatus{-1}, R"({"jobStatus": -1})"},
      {"status ordering is unsigned", F::Status >= JobStatus{-1}, R"({"jobStatus": {"$gte": 4294967295}})"},
      {"priority ordering is unsigned", F::Priority < JobPriority{-2}, R"({"priority": {"$lt": 4294967294}})"},
      {"status list is signed", F::Status.In({JobStatus{-1}, JobStatus{2}}), R"({"jobStatus": {"$in": [-1, 2]}})"},
      {"long long literal is int64", JobCustomField("n") == -5LL, R"({"$custom.n": 18446744073709551611})"},
      {"unsigned", JobCustomField("n") > 7u, R"({"$custom.n": {"$gt": 7}})"},
      {"uint64 list", JobCustomField("n").In(std::vector<uint64_t>{18446744073709551615ULL}),
       R"({"$custom.n": {"$in": [18446744073709551615]}})"},
      {"float is single precision", JobCustomField("x") == 0.1f, R"({"$custom.x": 0.1})"},
      {"double", JobCustomField("x") <= 2.5, R"({"$custom.x": {"$lte": 2.5}})"},
      {"bool", JobCustomField("flag") == true, R"({"$custom.flag": true})"},
      {"string ordering", JobCustomField("s") >= "m", R"({"$custom.s": {"$gte": "m"}})"},
      {"null C string is empty text", JobCustomField("s") == static_cast<const char*>(nullptr), R"({"$custom.s": ""})"},
  };
  for (const JsonCase& test : cases) EXPECT_EQ(Json(test.condition), Normal(test.json)) << test.what;
}

TEST(JobCondition, CopiesTheTextOfACStringSoATemporaryCanGo) {
  JobCondition condition;
  {
    std::string text = "a text long enough to live on the heap";
    condition = JobCustomField("s") == text.c_str();
    // Overwriting the buffer before it is released makes a condition that kept only the pointer
    // show a text of x.
    text.assign(text.size(), 'x');
  }
  EXPECT_EQ(Json(condition), Normal(R"({"$custom.s": "a text long enough to live on the heap"})"));
}

// One administrative leaf anywhere in the tree is enough, below a not or on either side of an and
// or an or. The field decides and not its name: a custom field called "tenantId" does not count,
// and empty conditions have no leaf that could.
TEST(JobCondition, IsAdministrativeWhenAnyLeafComparesAnAdministrativeField) {
  const JobCondition user = F::JobId == "j";
  struct Case {
    const char* what;
    JobCondition condition;
    bool admin;
  } cases[] = {
      {"tenant", F::TenantId == "T", true},
      {"user name", F::UserName > "a", true},
      {"user id list", F::UserUUID.In({"u"}), true},
      {"under not", !(F::TenantId == "T"), true},
      {"right of or", user || F::UserUUID == "u", true},
      {"left of and", F::UserName == "n" && user, true},
      {"job id", user, false},
      {"custom field named like the tenant", JobCustomField("tenantId") == "T", false},
      {"empty", JobCondition(), false},
      {"empty sides", JobCondition() && JobCondition(), false},
  };
  for (const Case& test : cases) EXPECT_EQ(test.condition.IsAdmin(), test.admin) << test.what;
}

TEST(JobField, NamesTheBuiltInFieldsAsTheQueuesQueriesDo) {
  EXPECT_EQ(F::Status.ToString(), "jobStatus");
  EXPECT_EQ(F::TTK.ToString(), "TTK");
  EXPECT_EQ(F::TTL.ToString(), "TTL");
  EXPECT_EQ(F::Identifier.ToString(), "criterion");
  EXPECT_EQ(F::ExpectedTime.ToString(), "expectedTime");
  EXPECT_EQ(JobCustomField("color").ToString(), "$custom.color");
  // Tenant values are normalised to upper case, and characters without a case, such as the dash,
  // stay.
  EXPECT_EQ(F::TenantId.Normalize("acme-Eu"), "ACME-EU");
}

}  // namespace
