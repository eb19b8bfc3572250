/*
 * Pins how ParseQueuingSettingFile turns a JSON file into a QueuingSettings object: its defaults,
 * its number conversion, what it refuses and what stays in place after a refusal. Each test hands
 * text to the fixture, which writes it to disk and parses it into one shared settings object, and
 * then reads the outcome through the getters. Parses within a test build on each other, because
 * that object starts afresh only where a test assigns a new one. Several checks depend on this,
 * comparing values after a refused parse with those a good parse set before.
 */
#include "ZEM/QueuingSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "HX/Files.h"
#include "HX/Result.h"

namespace {

using ZEM::QueuingSettings;

// Writes each text to a file of this test's own and parses it into `settings`.
class QueuingSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running side by side apart, and the test name keeps
    // tests within one process apart.
    path_ = ::testing::TempDir() + "queuing-" + std::to_string(getpid()) + "-" + info->name() + ".json";
  }
  void TearDown() override { HX::removePath(path_); }

  // Leaves `settings` as the previous call left it, so a second Parse shows what a new file
  // overrides and what it leaves. A failed write is reported here, but parsing goes on regardless.
  long Parse(const std::string& text) {
    EXPECT_TRUE(HX::writeFile(path_, text));
    return ZEM::ParseQueuingSettingFile(path_.c_str(), settings);
  }

  std::string path_;
  QueuingSettings settings;
};

TEST_F(QueuingSettingsFile, MissingFileOrNullPathIsAnInvalidArgumentAndBadJsonFails) {
  EXPECT_EQ(ZEM::ParseQueuingSettingFile(path_.c_str(), settings), E_INVALIDARG);
  EXPECT_EQ(ZEM::ParseQueuingSettingFile(nullptr, settings), E_INVALIDARG);
  // A directory exists but cannot be read as a settings file, and it gets the same code as a
  // missing file.
  EXPECT_EQ(ZEM::ParseQueuingSettingFile(::testing::TempDir().c_str(), settings), E_INVALIDARG);
  // The first text lacks its closing brace; the second is well-formed JSON whose root is an array,
  // not an object. Both are E_FAIL, unlike the path errors above.
  EXPECT_EQ(Parse("{\"maxTTK\": 3"), E_FAIL);
  EXPECT_EQ(Parse("[1, 2]"), E_FAIL);
  // The cut-off text held "maxTTK": 3, yet the default is still there, so broken JSON applies none
  // of its keys.
  EXPECT_EQ(settings.GetMaxTTK(), 720u);
}

TEST_F(QueuingSettingsFile, EmptyObjectKeepsEveryDefault) {
  ASSERT_EQ(Parse("{}"), S_OK);
  const std::array<unsigned int, 5> times{0, 300, 3600, 86400, 604800};
  EXPECT_EQ(settings.GetExpectedTimes(), times);
  EXPECT_EQ(settings.GetMaxTTK(), 720u);
  EXPECT_EQ(settings.GetMaxTTL(), 120u);
  EXPECT_EQ(settings.GetSleep(), 5u);
  EXPECT_EQ(settings.GetSleepTTK(), 3600u);
  EXPECT_EQ(settings.GetSleepRetry(), 120u);
  EXPECT_EQ(settings.GetBatchingMaxTime(), 100u);
  EXPECT_EQ(settings.GetSelectTimeout(), 3600u);
  EXPECT_EQ(settings.GetUserExitTimeout(), 600u);
  EXPECT_EQ(settings.GetDelayBetweenRetries(), 300u);
  EXPECT_EQ(settings.GetMaxNbJobs(), 600);
  EXPECT_EQ(settings.GetScalingStep(), 15);
  EXPECT_EQ(settings.GetScalingDelay(), 5);
  EXPECT_EQ(settings.GetBatchingMaxJobs(), 50);
  EXPECT_EQ(settings.GetMaxNbRetries(), 5);
  EXPECT_EQ(settings.GetGrammarVersion(), 1);
  EXPECT_FALSE(settings.GetDebugMode());
  EXPECT_EQ(settings.GetAdapter().connectionPoolSize, 24);
  EXPECT_EQ(settings.GetAdapter().threadPoolSize, 128);
  EXPECT_FALSE(settings.GetAdapter().IsValid());
  EXPECT_TRUE(settings.GetUserExits().empty());
}

using Getter = unsigned long (*)(const QueuingSettings&);
// A lambda without captures converts to the plain function pointer Getter. Widening to unsigned
// long lets one table hold getters whose return types differ in width.
#define GETTER(name) [](const QueuingSettings& s) -> unsigned long { return s.name(); }

// Narrow fields keep only their low bits: 70000 - 65536 = 4464 for a 16-bit field, 257 - 256 = 1
// and -1 becomes 255 for 8-bit ones, and 4294967297 wraps to 1 in 32 bits. Some fields also have a
// floor of 1, so a zero for "runnerMaxJobs" reads back as 1, while "runnerScalingDelay" may stay
// 0. That floor explains 1e10 giving 1: the value is out of range, becomes 0 and is then raised.
TEST_F(QueuingSettingsFile, NumbersKeepTheLowBitsOfTheirTruncationAndOutOfRangeGivesZero) {
  struct Case {
    const char* json;
    Getter read;
    unsigned long expected;
  } cases[] = {
      {R"({"runnerMaxJobs": 0})", GETTER(GetMaxNbJobs), 1},
      {R"({"runnerScalingStep": 0})", GETTER(GetScalingStep), 1},
      {R"({"dbBatchingMaxJobs": 0})", GETTER(GetBatchingMaxJobs), 1},
      {R"({"runnerScalingDelay": 0})", GETTER(GetScalingDelay), 0},
      {R"({"runnerMaxJobs": 70000})", GETTER(GetMaxNbJobs), 4464},
      {R"({"sleep": 2.9})", GETTER(GetSleep), 2},
      {R"({"grammarVersion": 257})", GETTER(GetGrammarVersion), 1},
      {R"({"retriesMax": -1})", GETTER(GetMaxNbRetries), 255},
      {R"({"sleepTTK": -1})", GETTER(GetSleepTTK), 4294967295},
      {R"({"maxTTL": 4294967297})", GETTER(GetMaxTTL), 1},
      {R"({"maxTTK": 1e300})", GETTER(GetMaxTTK), 0},
      {R"({"retriesDelay": -1e300})", GETTER(GetDelayBetweenRetries), 0},
      {R"({"runnerMaxJobs": 1e10})", GETTER(GetMaxNbJobs), 1},
      {R"({"timeout": 7})", GETTER(GetUserExitTimeout), 7},
      // Keys are visited in byte order, so the longer name is read last and wins.
      {R"({"userExitTimeout": 9, "timeout": 7})", GETTER(GetUserExitTimeout), 9},
  };
  for (const Case& test : cases) {
    // A fresh object per row, so a value left by an earlier row cannot satisfy this one.
    settings = QueuingSettings();
    ASSERT_EQ(Parse(test.json), S_OK) << test.json;
    EXPECT_EQ(test.read(settings), test.expected) << test.json;
  }
  ASSERT_EQ(Parse(R"({"debugMode": true, "dbBatchingMaxTime": 8, "selectTimeout": 9, "sleepRetry": 10})"), S_OK);
  EXPECT_TRUE(settings.GetDebugMode());
  EXPECT_EQ(settings.GetBatchingMaxTime(), 8u);
  EXPECT_EQ(settings.GetSelectTimeout(), 9u);
  EXPECT_EQ(settings.GetSleepRetry(), 10u);
}

TEST_F(QueuingSettingsFile, ExpectedTimesNeedFiveIncreasingNonNegativeNumbers) {
  ASSERT_EQ(Parse(R"({"expectedTimes": [0, 10, 20, 30, 40.5]})"), S_OK);
  // The fraction is cut off, not rounded: 40.5 is stored as 40.
  const std::array<unsigned int, 5> taken{0, 10, 20, 30, 40};
  EXPECT_EQ(settings.GetExpectedTimes(), taken);
  // The refused lists have equal neighbours (10, 10), four entries, a negative first entry and no
  // entries. None of them disturbs the list taken above, so the array is replaced as a whole or
  // not at all.
  for (const char* refused : {R"({"expectedTimes": [0, 10, 10, 20, 30]})", R"({"expectedTimes": [0, 10, 20, 30]})",
                              R"({"expectedTimes": [-1, 10, 20, 30, 40]})", R"({"expectedTimes": []})"}) {
    EXPECT_EQ(Parse(refused), E_FAIL) << refused;
    EXPECT_EQ(settings.GetExpectedTimes(), taken) << refused;
  }
}

TEST_F(QueuingSettingsFile, RefusedKeyFailsButKeysReadBeforeItStayTaken) {
  // Visited in byte order: "maxTTK", "sleep", then the unknown key.
  EXPECT_EQ(Parse(R"({"zzz": 1, "sleep": 9, "maxTTK": 1})"), E_FAIL);
  // "zzz" comes first in the text but is visited last, so both known keys were already stored when
  // it caused the failure. A caller that gets E_FAIL may therefore hold a partly updated object.
  EXPECT_EQ(settings.GetMaxTTK(), 1u);
  EXPECT_EQ(settings.GetSleep(), 9u);
  // An unknown key is refused whatever the type of its value, and a known key is refused when its
  // type is wrong: "debugMode" takes a boolean, and the number 1 is not converted.
  for (const char* refused :
       {R"({"$schema": "x"})", R"({"debugMode": 1})", R"({"other": true})", R"({"other": {}})", R"({"other": [{}]})"}) {
    EXPECT_EQ(Parse(refused), E_FAIL) << refused;
  }
}

TEST_F(QueuingSettingsFile, AdapterNeedsACompleteDatabaseInfo) {
  // Leaves out the password and the schema so that each case below can append its own ending.
  const std::string info = R"("dbType": "pg", "dbUrl": "db:5432", "dbName": "jobs", "userName": "queue")";
  ASSERT_EQ(Parse(R"({"adapter": {"connectionPoolSize": 4, "threadPoolSize": 65537, "databaseInfo": {)" + info +
                  R"(, "userPwd": "s3cret", "dbSchema": "q"}}})"),
            S_OK);
  const ZEM::QueuingAdapter& adapter = settings.GetAdapter();
  EXPECT_EQ(adapter.dbType, "pg");
  EXPECT_EQ(adapter.dbUrl, "db:5432");
  EXPECT_EQ(adapter.dbName, "jobs");
  EXPECT_EQ(adapter.dbSchema, "q");
  EXPECT_EQ(adapter.userName, "queue");
  EXPECT_EQ(adapter.userPwd, "s3cret");
  EXPECT_EQ(adapter.connectionPoolSize, 4);
  // 65537 - 65536 = 1: pool sizes wrap to 16 bits too.
  EXPECT_EQ(adapter.threadPoolSize, 1);

  ASSERT_EQ(Parse(R"({"adapter": {"databaseInfo": {)" + info + R"(, "userPwd": "p"}}})"), S_OK);
  // A new adapter replaces the old one completely. The schema "q" and the pool size 4 from the
  // first parse do not carry over; the size returns to its default of 24. A missing schema is
  // accepted.
  EXPECT_EQ(settings.GetAdapter().dbSchema, "");
  EXPECT_EQ(settings.GetAdapter().connectionPoolSize, 24);

  EXPECT_EQ(Parse(R"({"adapter": {"databaseInfo": {)" + info + "}}}"), E_FAIL);
  // Without "userPwd" the database info is incomplete, and the adapter from the previous parse
  // stays in place.
  EXPECT_EQ(settings.GetAdapter().userPwd, "p");
  EXPECT_EQ(Parse(R"({"adapter": {"databaseInfo": {)" + info + R"(, "userPwd": "p"}, "extra": 1}})"), E_FAIL);
  EXPECT_EQ(settings.GetAdapter().userPwd, "p");

  // A complete but invalid adapter replaces the one in place and is still refused.
  EXPECT_EQ(Parse(R"({"adapter": {"databaseInfo": {)" + info + R"(, "userPwd": ""}}})"), E_FAIL);
  EXPECT_FALSE(settings.GetAdapter().IsValid());
  EXPECT_EQ(settings.GetAdapter().dbName, "jobs");
}

TEST_F(QueuingSettingsFile, UserExitsPairEveryPoolWithEveryExitAndTheFirstDefinitionWins) {
  ASSERT_EQ(Parse(R"({"userExits": [
      {"pools": ["A", "B"], "startJob": {"pool": "Hooks", "function": "onStart", "version": 2},
       "removeJob": {"pool": "Hooks", "function": "onRemove", "version": 1}, "note": "kept aside"},
      {"pools": ["A"], "startJob": {"pool": "Other", "function": "late", "version": 1},
       "endJob": {"pool": "Hooks", "function": "onEnd", "version": 4294967297}}]})"),
            S_OK);
  const ZEM::QueuingUserExits& exits = settings.GetUserExits();
  // The first element gives two pools times two exits, four entries. The second adds only ("A",
  // endJob), because ("A", startJob) is already taken, which makes five. The unknown key "note"
  // holds a string and does not cause a refusal.
  ASSERT_EQ(exits.size(), 5u);
  const ZEM::UserExitFunction& aStart = exits.at({"A", ZEM::startJob});
  EXPECT_EQ(aStart.pool, "Hooks");
  EXPECT_EQ(aStart.function, "onStart");
  EXPECT_EQ(aStart.version, 2);
  EXPECT_EQ(exits.at({"B", ZEM::startJob}).function, "onStart");
  EXPECT_EQ(exits.at({"A", ZEM::removeJob}).function, "onRemove");
  EXPECT_EQ(exits.at({"B", ZEM::removeJob}).function, "onRemove");
  // 4294967297 is 2^32 + 1, so only its low bits, 1, remain.
  EXPECT_EQ(exits.at({"A", ZEM::endJob}).version, 1);
  EXPECT_EQ(exits.count({"B", ZEM::endJob}), 0u);

  EXPECT_EQ(Parse(R"({"userExits": []})"), S_OK);
}

TEST_F(QueuingSettingsFile, RefusedUserExitFailsTheParseAndKeepsEarlierEntries) {
  for (const char* function : {R"({"pool": "H", "function": "f", "version": 0})", R"({"function": "f", "version": 1})",
                               R"({"pool": "H", "function": "f", "version": 1, "extra": "x"})"}) {
    settings = QueuingSettings();
    // The first element is valid and is stored before the second is looked at. That is why one
    // entry survives each refusal: version 0, a missing pool, or an extra key inside the function
    // object.
    const std::string json = std::string(R"({"userExits": [{"pools": ["A"], "endJob": {"pool": "H", "function": "g",
        "version": 1}}, {"pools": ["B"], "startJob": )") +
                             function + "}]}";
    EXPECT_EQ(Parse(json), E_FAIL) << function;
    EXPECT_EQ(settings.GetUserExits().size(), 1u) << function;
    EXPECT_EQ(settings.GetUserExits().count({"B", ZEM::startJob}), 0u) << function;
  }
  // Unlike the string "note" in the test above, an unknown key holding an object is refused.
  EXPECT_EQ(Parse(R"({"userExits": [{"pools": ["A"], "other": {}}]})"), E_FAIL);
}

}  // namespace
