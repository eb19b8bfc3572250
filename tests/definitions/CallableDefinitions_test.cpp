/*
 * Checks how command, event and function definitions are read from JSON, applied to parameter sets
 * and written back. The fixture supplies a fake source and one event file, and its two helpers
 * turn a JSON text into a definition plus the error texts that the reading left behind. Most
 * expectations compare those texts whole and in order, so a changed wording, heading or order of
 * checks in the readers shows up here. The round trips feed a written form into a reader again,
 * which ties the writers to the readers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "tests/definitions/FakeSource.h"

namespace ZEM::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class CallableDefinitions : public DefinitionsTest {
 protected:
  void SetUp() override {
    // The base goes first, since the lines after it use its types_, root_ and Write.
    DefinitionsTest::SetUp();
    source_ = std::make_unique<FakeSource>(*types_, root_);
    // The one event that the tests can refer to. Functions name it in "emit", and the event test
    // reads this file itself and sends it a count.
    Write("resources/ZEMEvents/Done.json", R"({"grammarVersion": 1, "desc": "finished",
      "definition": [{"label": "count", "basic": "int32"}]})");
  }
  // Calls the reader of grammar 2 directly, so the grammarVersion inside the text does not choose
  // it. The arguments "resize" and 2 give the name resize_v2 seen in the messages. The vector is
  // overwritten on each call, so a test can pass the same one again.
  std::unique_ptr<DeclarativeCommandDefinition> Command2(const std::string& json, std::vector<std::string>& texts) {
    ErrorCollector errors;
    auto command =
        DeclarativeCommandDefinition::ReadGrammar2(errors, *source_, "Pool", "resize", 2, "", "", Parse(json), false);
    texts = errors.GetErrors();
    return command;
  }
  // The 3 is the version of the function and gives f_v3; it is independent of the grammarVersion
  // in the text, which may be 2. A null result and a filled vector are separate outcomes: some
  // faults are reported while the function is still returned.
  std::unique_ptr<DeclarativeFunctionDefinition> Function(const std::string& json, std::vector<std::string>& texts) {
    ErrorCollector errors;
    auto function = DeclarativeFunctionDefinition::ReadFromFile(errors, *source_, "Pool", "f", 3, "root/",
                                                                "Pool/f_v3.json", Parse(json));
    texts = errors.GetErrors();
    return function;
  }
  std::unique_ptr<FakeSource> source_;
};

// One mandatory int32 on the way in and nothing on the way out. An empty set therefore fails as
// input, and a set holding n fails as answer.
constexpr const char* kStage = R"({"in": {"parameters": [{"label": "n", "basic": "int32"}]}, "answers": {}})";

// Gives all three stages the same shape. The extra text lands just before the closing brace, so it
// has to start with its own comma.
std::string CommandJson(const std::string& extra = "") {
  return std::string(R"({"grammarVersion": 2, "desc": "resizes", "implementation": {"library": "lib"},
    "onBeginParameters": )") +
         kStage + R"(, "onCommandParameters": )" + kStage + R"(, "onEndParameters": )" + kStage + extra + "}";
}

// One collector takes three failures in a row, which also shows that each check appends its
// heading and its lines to what is already there.
TEST_F(CallableDefinitions, ACommandChecksEachStageUnderItsHeading) {
  std::vector<std::string> texts;
  auto command = Command2(CommandJson(), texts);
  ASSERT_NE(command, nullptr) << ::testing::PrintToString(texts);
  Parameters inputs(*types_);
  ErrorCollector errors;
  // Stages count from 0: 0 is begin, 1 is OnCommand and 2 is OnEnd. The set is empty, so the
  // mandatory n is missing.
  EXPECT_EQ(command->CheckInputs(errors, 1, inputs), E_FAIL);
  Parameters answers(*types_);
  answers.WriteInt32("n", 1);
  // The stage accepts n as input only; as an answer the same property is unexpected.
  EXPECT_EQ(command->CheckAnswers(errors, 2, answers), E_FAIL);
  // CommandJson() without extra text declares no throwError, so the answer is refused for that
  // reason and its content is not reported on.
  EXPECT_EQ(command->CheckError(errors, answers), E_FAIL);
  EXPECT_THAT(
      errors.GetErrors(),
      ElementsAre("Error(s) in: Command resize_v2 has received an erroneous parameters on stage OnCommand():",
                  "   Missing mandatory property, Name <n> Type <int32>",
                  "Error(s) in: Command resize_v2 has answered an erroneous parameters to "
                  "Channel::AnswerSuccess() on stage OnEnd():",
                  "   Unexpected property, Name <n> Type <int32>",
                  "Error(s) in: Command resize_v2 has answered an erroneous parameters to Channel::AnswerError():",
                  "   Unable to answer error. <throwError> must be defined in the declarative command file"));
}

// Each text has one fault that is reported, even where more is absent. The later texts lack stages
// too, yet only the offending key is named, so the complaint about missing stages comes after the
// keys have been read.
TEST_F(CallableDefinitions, AFaultyCommandFileNamesWhatIsWrong) {
  std::vector<std::string> texts;
  EXPECT_EQ(Command2(R"({"grammarVersion": 2, "implementation": {"library": "lib"}, "onBeginParameters": )" +
                         std::string(kStage) + "}",
                     texts),
            nullptr);
  EXPECT_THAT(texts,
              ElementsAre("Unexpected command definition. Begin, Command and End parameters have to be defined"));
  // A stage that is present but incomplete is reported under the heading of its property, not as a
  // missing stage.
  EXPECT_EQ(Command2(R"({"grammarVersion": 2, "onEndParameters": {"in": {}}})", texts), nullptr);
  EXPECT_THAT(texts,
              ElementsAre("Error(s) in: In property <onEndParameters>", "   Missing mandatory property <answers>"));
  EXPECT_EQ(Command2(R"({"grammarVersion": 2, "library": "lib"})", texts), nullptr);
  EXPECT_THAT(texts, ElementsAre("Unexpected command definition with key <library> and value from type string"));
  // Numbers are reported as double, even a whole one such as 2.
  EXPECT_EQ(Command2(R"({"grammarVersion": 2, "version": 2})", texts), nullptr);
  EXPECT_THAT(texts, ElementsAre("Unexpected command definition with key <version> and value from type double"));
  // An unknown key that holds an object gets a heading and an indented line, whereas the string
  // and the number above give a single line.
  EXPECT_EQ(Command2(R"({"grammarVersion": 2, "other": {}})", texts), nullptr);
  EXPECT_THAT(texts, ElementsAre("Error(s) in: In property <other>",
                                 "   Unexpected command definition with key <other> and value from type object"));
}

TEST_F(CallableDefinitions, ACommandWritesItsFileAndItsParameterSetFormBack) {
  std::vector<std::string> texts;
  auto command =
      Command2(CommandJson(R"(, "throwError": {"parameters": [{"label": "why", "basic": "string"}]})"), texts);
  ASSERT_NE(command, nullptr) << ::testing::PrintToString(texts);
  JSON::JOStream json;
  ASSERT_EQ(command->ToJSON(json), S_OK);
  // The opening brace pins grammarVersion as the first key, with implementation right behind it.
  // In the input desc stood between the two, so this is the writer's own order and not a copy of
  // the text.
  EXPECT_THAT(json.ToString(), HasSubstr(R"({"grammarVersion":2,"implementation":{"library":"lib"})"));
  // The written text goes through the same reader, so a writer that produces something the reader
  // refuses fails here.
  auto again = Command2(json.ToString(), texts);
  ASSERT_NE(again, nullptr) << ::testing::PrintToString(texts);
  Parameters record(*types_);
  ASSERT_EQ(command->ToFileRecord(record), S_OK);
  std::string filename;
  record.ReadString("filename", filename);
  // The file name is made of the name and the version, resize and 2.
  EXPECT_EQ(filename, "resize_v2.json");

  Parameters form(*types_);
  ASSERT_EQ(command->ToParameters(*types_, form), S_OK) << ::testing::PrintToString(Published());
  ErrorCollector errors;
  // The second way back: the parameter set form, as used for an upload, must rebuild the command
  // without the JSON text.
  auto uploaded = DeclarativeCommandDefinition::FromParameters(errors, *source_, form, "Pool");
  ASSERT_NE(uploaded, nullptr) << errors.Join();
  ASSERT_NE(uploaded->GetThrowError(), nullptr);
  Parameters error(*types_);
  error.WriteString("why", "because");
  // Shows that throwError survived the trip with its content. Without it CheckError would answer
  // E_FAIL, as it does for the command that declares none.
  EXPECT_EQ(uploaded->CheckError(errors, error), S_OK) << errors.Join();
}

// Unlike the file reader, which sums up absent stages in one line, the upload lists them all:
// three stages with in and answers each make six lines.
TEST_F(CallableDefinitions, AnUploadedCommandReportsEveryMissingStage) {
  Parameters form(*types_);
  form.WriteString("name", "c");
  form.WriteString("desc", "d");
  Parameters implementation(*types_);
  implementation.WriteString("library", "lib");
  form.WriteParameters("implementation", implementation);
  // This form is put together by hand and not by ToParameters, so its object type has to be set by
  // hand as well.
  ParametersImpl::Of(form).SetObjectType("ZEMDeclarativeCommandDefinition");
  ErrorCollector errors;
  EXPECT_EQ(DeclarativeCommandDefinition::FromParameters(errors, *source_, form, "Pool"), nullptr);
  EXPECT_THAT(errors.GetErrors(), ElementsAre("Unexpected definition for begin::in parameters",
                                              "Unexpected definition for begin::answers parameters",
                                              "Unexpected definition for command::in parameters",
                                              "Unexpected definition for command::answers parameters",
                                              "Unexpected definition for end::in parameters",
                                              "Unexpected definition for end::answers parameters"));
  // A version beside library makes the implementation itself unexpected. The six stage errors then
  // no longer appear although the stages are still absent, so the implementation is judged first
  // and ends the reading.
  implementation.WriteUint32("version", 3);
  form.WriteParameters("implementation", implementation);
  ErrorCollector version;
  EXPECT_EQ(DeclarativeCommandDefinition::FromParameters(version, *source_, form, "Pool"), nullptr);
  EXPECT_THAT(version.GetErrors(), ElementsAre("Unexpected definition for property <implementation>"));
}

// Grammar 1 takes library at the top level and a word in place of a stage's object, both of which
// differ from the files used for grammar 2 above.
TEST_F(CallableDefinitions, TheOlderCommandGrammarIsLenientButNamesItsFaults) {
  ErrorCollector errors;
  auto command = DeclarativeCommandDefinition::ReadGrammar1(
      errors, *source_, "Pool", "c", 1, "", "", Parse(R"({"library": "lib", "onBeginParameters": "none"})"), false);
  ASSERT_NE(command, nullptr) << errors.Join();
  Parameters anything(*types_);
  anything.WriteInt32("x", 1);
  // Stage 1 is not mentioned in the file and so accepts whatever it gets, while stage 0 was
  // declared as "none" and refuses the same set.
  EXPECT_EQ(command->CheckInputs(errors, 1, anything), S_OK);
  EXPECT_EQ(command->CheckInputs(errors, 0, anything), E_FAIL);
  JSON::JOStream json;
  // The command can be used for checks but has no JSON form, and the file record below depends on
  // that form.
  EXPECT_EQ(command->ToJSON(json), E_FAIL);
  // A file that cannot be written is no file: nothing stands in for it.
  Parameters record(*types_);
  EXPECT_EQ(command->ToFileRecord(record), E_FAIL);
  EXPECT_TRUE(record.IsEmpty());
  struct Case {
    const char* json;
    const char* text;
  };
  // A plain "in" at the top level is treated as part of onBeginParameters, as the first text
  // shows. A grammarVersion of 1.5 is not a whole number and is reported like an unknown key.
  const Case cases[] = {
      {R"({"in": "Missing", "library": "lib"})", "Invalid value <Missing> for property <in> in <onBeginParameters>"},
      {R"({"onCommandParameters": "all"})", "Invalid Property <onCommandParameters>"},
      {R"({"onBeginParameters": {"in": {}}})", "Missing Property <answers> in onBeginParameters"},
      {R"({"name": "c"})", "Unknown Property <name>"},
      {R"({"stray": 1})", "Unknown Property <stray>"},
      {R"({"grammarVersion": 1.5, "library": "lib"})", "Unknown Property <grammarVersion>"},
  };
  for (const Case& c : cases) {
    ErrorCollector local;
    EXPECT_EQ(DeclarativeCommandDefinition::ReadGrammar1(local, *source_, "Pool", "c", 1, "", "", Parse(c.json), false),
              nullptr)
        << c.json;
    EXPECT_THAT(local.GetErrors(), ElementsAre(c.text)) << c.json;
  }
}

TEST_F(CallableDefinitions, EventFilesAreNamedCheckedAndReadByTheirRules) {
  ErrorCollector errors;
  const std::string folder = root_ + "/resources/ZEMEvents/";
  auto done = DeclarativeEventDefinition::ReadFromFile(errors, *types_, folder, "Done.json");
  ASSERT_NE(done, nullptr) << errors.Join();
  EXPECT_EQ(done->GetName(), "Done");
  EXPECT_EQ(done->GetFilepath(), folder);
  // This test writes no done.json, yet the error concerns the name, so the name is checked before
  // the file is looked for.
  EXPECT_EQ(DeclarativeEventDefinition::ReadFromFile(errors, *types_, folder, "done.json"), nullptr);
  Write("resources/ZEMEvents/Bare.json", R"({"desc": "d", "definition": []})");
  // An absent grammarVersion counts as 0. It is reported, but an object is still returned.
  auto bare = DeclarativeEventDefinition::ReadFromFile(errors, *types_, folder, "Bare.json");
  ASSERT_NE(bare, nullptr);
  EXPECT_THAT(errors.GetErrors(), ElementsAre("Error(s) in: " + folder + "done.json",
                                              "   Event Name should respect a camel case syntax (^[A-Z][A-Za-z0-9]*$)",
                                              "Error(s) in: " + folder + "Bare.json",
                                              "   Unexpected grammarVersion for declarative event definition file: 0"));
  Parameters payload(*types_);
  payload.WriteInt32("count", 1);
  ErrorCollector check;
  // A non-null result is not enough to call an event usable: the one from Bare.json refuses the
  // payload and cannot be turned into a form, while Done takes the same payload with count = 1.
  EXPECT_EQ(bare->CheckParameters(check, payload), E_FAIL);
  EXPECT_EQ(done->CheckParameters(check, payload), S_OK);
  Parameters form(*types_);
  EXPECT_EQ(bare->ToParameters(*types_, form), E_FAIL);
  EXPECT_EQ(done->ToParameters(*types_, form), S_OK);
}

// Lists the event Done twice on purpose, with different descriptions, so that a test can tell
// which entry was kept. It declares no throwError, which the check of error answers relies on.
constexpr const char* kFunction = R"({"grammarVersion": 3, "desc": "adds",
  "implementation": {"name": "library", "version": 1, "settings": {"release": "lib"}},
  "onCall": {"in": {"parameters": [{"label": "a", "basic": "int32"}]}, "out": {"type": "Parameters"}},
  "RESTExposition": {"path": "/add", "HTTPMethod": "POST"},
  "emit": [{"event": "Done", "desc": "first"}, {"event": "Done", "desc": "second"}]})";

TEST_F(CallableDefinitions, AFunctionFileIsReadWithItsEventsAndChecksACall) {
  std::vector<std::string> texts;
  auto function = Function(kFunction, texts);
  ASSERT_NE(function, nullptr) << ::testing::PrintToString(texts);
  // The duplicate is reported but does not make the reading fail; the first entry stays, as its
  // description shows.
  EXPECT_THAT(texts, ElementsAre("Error(s) in: In property <emit>", "   Duplicated event <Done> for property <emit>"));
  ASSERT_EQ(function->GetEmittedEvents().size(), 1u);
  EXPECT_EQ(function->GetEmittedEvents()[0].second.desc, "first");
  EXPECT_EQ(function->GetCallableId().GetFullName(), "f_v3");

  ErrorCollector errors;
  Parameters inputs(*types_);
  // The set is empty, so a is missing. The next line fails for another reason: without throwError
  // in the file no error answer is possible.
  EXPECT_EQ(function->CheckInputs(errors, inputs), E_FAIL);
  EXPECT_EQ(function->CheckAnswerError(errors, inputs), E_FAIL);
  Parameters data(*types_);
  // Only events listed under "emit" may go out, and the name is refused before the data matters.
  EXPECT_EQ(function->CheckEmit(errors, "Other", data), E_FAIL);
  EXPECT_THAT(
      errors.GetErrors(),
      ElementsAre("Error(s) in: Function f_v3 has received an erroneous parameters:",
                  "   Missing mandatory property, Name <a> Type <int32>",
                  "Error(s) in: Function f_v3 has answered an erroneous parameters to Channel::AnswerError():",
                  "   Unable to answer error. The <throwError> keyword must be defined in the declarative "
                  "function file",
                  "Error(s) in: Function f_v3", "   Event <Other> was not found in function registered events"));
  // A collector of its own, because the one above already holds errors and HasErrors could not
  // tell this reading apart.
  ErrorCollector json;
  EXPECT_NE(function->InputsFromJSON(json, *types_, Parse(R"({"a": 4})")), nullptr);
  EXPECT_FALSE(json.HasErrors()) << json.Join();
}

TEST_F(CallableDefinitions, FaultyFunctionFilesStopWhereThePartsSay) {
  struct Case {
    std::string json;
    std::vector<std::string> texts;
  };
  // The rows follow the order of the checks: grammar version, description, implementation, onCall,
  // then the lookup and the settings of the implementation. The first three lack later parts as
  // well and still expect one fault, since reading stops at the first. The last row is well formed
  // throughout and is turned down by the registered implementation because of its settings.
  const Case cases[] = {
      {R"({"grammarVersion": 4})", {"Unexpected grammarVersion for declarative function definition file"}},
      {R"({"grammarVersion": 3, "desc": ""})", {"Unexpected declarative function with no description"}},
      {R"({"grammarVersion": 3, "desc": "d", "implementation": {"name": "library", "version": 0}})",
       {"Error(s) in: In property <implementation>", "   Unexpected function implementation"}},
      {R"({"grammarVersion": 3, "desc": "d", "implementation": {"name": "library", "version": 1},
          "onCall": {"in": {}}})",
       {"Error(s) in: In property <onCall>", "   Missing mandatory property <in> or <out>"}},
      {R"({"grammarVersion": 3, "desc": "d", "implementation": {"name": "other", "version": 1},
          "onCall": {"in": {}, "out": {}}})",
       {"No custom implementation <other_v1> has been registered"}},
      {R"({"grammarVersion": 3, "desc": "d", "implementation": {"name": "library", "version": 1,
          "settings": {"refuse": true}}, "onCall": {"in": {}, "out": {}}})",
       {"Implementation settings are incompatible with custom implementation <library_v1>: {\"refuse\":true}"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    EXPECT_EQ(Function(c.json, texts), nullptr) << c.json;
    // The number of expected texts differs from row to row, so they are compared as an array.
    EXPECT_THAT(texts, ::testing::ElementsAreArray(c.texts)) << c.json;
  }
  std::vector<std::string> texts;
  // Under grammar 2 an "emit" is reported and dropped, and the function is still returned without
  // events. The text has no desc either, and no error follows from that, unlike the empty one
  // under grammar 3.
  auto older = Function(R"({"grammarVersion": 2, "implementation": {"library": "lib"},
    "onCall": {"in": {}, "out": {}}, "emit": [{"event": "Done", "desc": "d"}]})",
                        texts);
  ASSERT_NE(older, nullptr) << ::testing::PrintToString(texts);
  EXPECT_TRUE(older->GetEmittedEvents().empty());
  EXPECT_THAT(texts,
              ElementsAre("Error(s) in: In property <emit>", "   Unexpected property <emit> with grammarVersion 2"));
}

TEST_F(CallableDefinitions, AFunctionIsWrittenInEveryFormAndUploadedBack) {
  std::vector<std::string> texts;
  auto function = Function(kFunction, texts);
  ASSERT_NE(function, nullptr);
  ErrorCollector errors;
  JSON::JOStream v2;
  ASSERT_EQ(function->ToJSON(2, errors, v2), S_OK);
  // Writing as grammar 2 leaves out the REST part, although the function was read with one.
  EXPECT_FALSE(v2.Exist("RESTExposition"));
  JSON::JOStream v3;
  ASSERT_EQ(function->ToJSONV3(errors, v3), S_OK);
  // HTTPMethod comes before path here, the reverse of kFunction, so the comparison depends on the
  // order in which the writer and the stream put the keys.
  EXPECT_EQ(JSON::JIStream(v3).ReadObject("RESTExposition").ToString(), R"({"HTTPMethod":"POST","path":"/add"})");
  Parameters record(*types_);
  ASSERT_EQ(function->ToFileRecord(errors, record), S_OK);

  Parameters form(*types_);
  ASSERT_EQ(function->ToParametersV3(errors, *types_, form), S_OK) << ::testing::PrintToString(Published());
  auto uploaded = DeclarativeFunctionDefinition::FromParameters(errors, *source_, form, "Other");
  ASSERT_NE(uploaded, nullptr) << errors.Join();
  // The pool named in the form wins over the "Other" passed as argument.
  EXPECT_EQ(uploaded->GetPoolName(), "Pool");
  EXPECT_EQ(uploaded->GetIn().GetDefinition()->DescribeProperties(), "a : int32");

  Parameters older(*types_);
  ASSERT_EQ(function->ToParameters(errors, *types_, older), S_OK) << ::testing::PrintToString(Published());
  Parameters implementation(*types_);
  implementation.WriteString("debugLibrary", "debug.so");
  // Replaces the whole implementation with one that names a debug library only. The release entry
  // "lib" from kFunction must not reappear, hence the E_FAIL below, and debugLibrary has to turn
  // up as the setting "debug".
  older.WriteParameters("implementation", implementation);
  auto debug = DeclarativeFunctionDefinition::FromParameters(errors, *source_, older, "Pool");
  ASSERT_NE(debug, nullptr) << errors.Join();
  std::string release;
  EXPECT_EQ(debug->GetSettings().ReadString("release", release), E_FAIL);
  std::string value;
  EXPECT_EQ(debug->GetSettings().ReadString("debug", value), S_OK);
  EXPECT_EQ(value, "debug.so");
}

TEST_F(CallableDefinitions, ABundleFunctionWithoutUsableSettingsStillHasASettingsSet) {
  ErrorCollector errors;
  // The refuse entry does not stop a bundle function, while a refused setting in a function file
  // gives null. The settings come back as an empty set, so callers can read from them without a
  // special case.
  auto function = DeclarativeFunctionDefinition::ReadFromBundle(
      errors, *source_, "Pool", "g", 1,
      Parse(R"({"implementation": {"library": "lib", "refuse": 1}, "onCall": {"in": {}, "out": {}}})"));
  ASSERT_NE(function, nullptr) << errors.Join();
  // A bundle has no file of its own, so a fixed marker stands where the path would be.
  EXPECT_EQ(function->GetFilepath(), "<FUNCTIONS_PATH>");
  EXPECT_TRUE(function->GetSettings().IsEmpty());
  ErrorCollector missing;
  EXPECT_EQ(DeclarativeFunctionDefinition::ReadFromBundle(
                missing, *source_, "Pool", "g", 1,
                Parse(R"({"implementation": {"library": "lib"}, "emit": [{"event": "Nowhere"}]})")),
            nullptr);
  // This bundle also lacks onCall, so the test asks only that the line about the unknown event is
  // among the errors and leaves room for others.
  EXPECT_THAT(missing.GetErrors(), Contains("Invalid bundle: error loading registered event: Nowhere"));
}

}  // namespace
}  // namespace ZEM::testing
