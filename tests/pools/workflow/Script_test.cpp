// Reading workflow scripts: what is refused, with which texts, and what is accepted.
#include <gtest/gtest.h>

#include <string>

#include "HX/JSON.h"
#include "ZEM/ErrorCollector.h"
#include "pools/workflow/WorkflowDefinition.h"

namespace {

// A valid script with one function flow; each case replaces or removes members of it.
const char* kFlow = R"({"function": "add", "version": 1, "nodeId": {"selectFromPool": "WfServe"},
                        "inParameters": {"a": {"workflow": {"onCommandParameters": "x"}}}})";

// Builds a script as text from three parts, so a case can break one part and leave the others
// valid. An argument replaces its whole part: a case that passes `rest` must write private,
// sequence and answers again if it wants them. The std::string around the first literal is needed
// because two plain C strings cannot be joined with +.
std::string Script(const std::string& flows = std::string("{\"f\": ") + kFlow + "}",
                   const std::string& rest = R"("private": {}, "sequence": [{"start": "f"}],
                      "answers": {"onBeginParameters": {}, "onCommandParameters": {}, "onEndParameters": {}})",
                   const std::string& head = R"("name": "w", "grammarVersion": 1,)") {
  // The parts are joined unchecked, so `head` must end with its own comma, `flows` must be a bare
  // JSON value and `rest` must not end with a comma. Script("{}") gives {"name": "w",
  // "grammarVersion": 1,"flows": {}, "private": {}, and so on.
  return "{" + head + "\"flows\": " + flows + ", " + rest + "}";
}

// Returns the collected error texts, or an empty string for an accepted script. The text must be
// well-formed JSON even when the script is to be refused, since a failed JSON parse counts as a
// test failure here.
std::string ParseErrors(const std::string& text, std::shared_ptr<ZEM::WorkflowDefinition>* out = nullptr) {
  JSON::JIStream script;
  EXPECT_TRUE(script.Parse(text)) << text;
  ZEM::ErrorCollector errors;
  auto definition = ZEM::WorkflowDefinition::Parse(script, errors);
  // Checked for each script: a null definition and reported errors must come together, so neither
  // a silent refusal nor a definition with errors passes.
  EXPECT_EQ(definition == nullptr, errors.HasErrors()) << errors.Join();
  // Also assigned after a refusal, when it is null, so a caller has to check the returned text
  // before using it.
  if (out) *out = definition;
  return errors.Join();
}

// `what` only labels a failure. `errors` is compared as a whole, so leading spaces, separators and
// line breaks count.
struct Refusal {
  const char* what;
  std::string script;
  std::string errors;
};

TEST(WorkflowScript, RefusedScriptsGiveTheirTexts) {
  // Valid answers for the cases that replace `rest`, so that the member under test stays the only
  // fault.
  const std::string answers3 =
      R"("answers": {"onBeginParameters": {}, "onCommandParameters": {}, "onEndParameters": {}})";
  // The first two scripts are written out because Script always adds a top-level flows. They also
  // lack answers, yet only one text is expected: reading stops at the first fault at this level.
  // Inside a flow the faults add up instead, as when version and nodeId are both missing. A flow
  // with neither command nor function is also asked for the three parameter sets of a command.
  const Refusal cases[] = {
      {"no private", R"({"name": "w", "grammarVersion": 1, "flows": {}, "sequence": []})",
       "No private property in workflow"},
      {"flows only inside private", R"({"name": "w", "grammarVersion": 1, "private": {"flows": {}}, "sequence": []})",
       "flows doesn't exist in workflow?"},
      {"empty flows", Script("{}"), "Error in flow parsing"},
      {"a flow that is not an object", Script("{\"f\": 3}"), "Error in flow parsing"},
      {"function without inParameters",
       Script(R"({"f": {"function": "add", "version": 1, "nodeId": {"selectFromPool": "P"}}})"),
       " - No inParameters in the flow - Error while reading flow inParameters\nError in flow parsing"},
      {"neither command nor function", Script(R"({"f": {"version": 1, "nodeId": {"selectFromPool": "P"}}})"),
       " - No command or function name - No onBeginParameters in the flow - Error while reading flow "
       "onBeginParameters - No onCommandParameters in the flow - Error while reading flow onCommandParameters - No "
       "onEndParameters in the flow - Error while reading flow onEndParameters\nError in flow parsing"},
      {"no version and no nodeId", Script(R"({"f": {"function": "add", "inParameters": {}}})"),
       " - No version in the flow - No Specified nodeId in the flow\nError in flow parsing"},
      {"criterion without mode", Script(R"({"f": {"function": "add", "version": 1, "inParameters": {},
                        "nodeId": {"selectFromPool": "P", "criterion": {}}}})"),
       " -  Error while select the nodeId of flow : f\nError in flow parsing"},
      {"a parameter value that is not an object",
       Script(
           R"({"f": {"function": "add", "version": 1, "nodeId": {"selectFromPool": "P"}, "inParameters": {"a": 1}}})"),
       " - Error while reading flow inParameters\nError in flow parsing"},
      {"no sequence", Script(std::string("{\"f\": ") + kFlow + "}", R"("private": {}, )" + answers3),
       "No workflow sequence"},
      {"a sequence that is not an array",
       Script(std::string("{\"f\": ") + kFlow + "}", R"("private": {}, "sequence": {}, )" + answers3),
       "Error to parse the workflow Sequence"},
      {"no name",
       Script(std::string("{\"f\": ") + kFlow + "}", R"("private": {}, "sequence": [], )" + answers3,
              R"("grammarVersion": 1,)"),
       "Name or grammarVersion not found"},
      {"no answers", Script(std::string("{\"f\": ") + kFlow + "}", R"("private": {}, "sequence": [])"),
       "Error to create the answers parameters"},
      {"answers without onEndParameters",
       Script(std::string("{\"f\": ") + kFlow + "}",
              R"("private": {}, "sequence": [], "answers": {"onBeginParameters": {}, "onCommandParameters": {}})"),
       "Error to create the answers parameters"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the cases after it.
  for (const auto& refusal : cases) EXPECT_EQ(ParseErrors(refusal.script), refusal.errors) << refusal.what;
}

TEST(WorkflowScript, TheFirstFailingFlowInNameOrderIsReported) {
  // Flow "b" stands first in the text and lacks its version, while "a" lacks its nodeId. Only the
  // fault of "a" is expected, so the order is by name and reading ends with the first bad flow.
  const std::string flows = R"({"b": {"function": "add", "nodeId": {"selectFromPool": "P"}, "inParameters": {}},
                                "a": {"function": "add", "version": 1, "inParameters": {}}})";
  EXPECT_EQ(ParseErrors(Script(flows)), " - No Specified nodeId in the flow\nError in flow parsing");
}

TEST(WorkflowScript, AcceptsTheLenientForms) {
  // The first script pairs an empty sequence with grammarVersion 99; the next two give a criterion
  // with nothing but a mode, and a nodeId with both selectFromPool and privateData.
  const std::string cases[] = {
      Script(std::string("{\"f\": ") + kFlow + "}", R"("private": {}, "sequence": [],
             "answers": {"onBeginParameters": {}, "onCommandParameters": {}, "onEndParameters": {}})",
             R"("name": "w", "grammarVersion": 99,)"),
      Script(R"({"f": {"function": "add", "version": 1, "inParameters": {},
                       "nodeId": {"selectFromPool": "P", "criterion": {"mode": "Identifier"}}}})"),
      Script(R"({"f": {"function": "add", "version": 1, "inParameters": {},
                       "nodeId": {"selectFromPool": "P", "privateData": "n"}}})"),
      // A value of no form is skipped; "workflow" wins over "privateData".
      Script(R"({"f": {"function": "add", "version": 1, "nodeId": {"selectFromPool": "P"},
                       "inParameters": {"a": {"fromFlow": "g"}, "b": {"workflow": {}, "privateData": "p"},
                                        "c": {"parameters": {}}}}})"),
  };
  for (const auto& script : cases) EXPECT_EQ(ParseErrors(script), "") << script;
}

TEST(WorkflowScript, KeepsWhatItRead) {
  std::shared_ptr<ZEM::WorkflowDefinition> definition;
  // ASSERT is needed here, because a refused script leaves `definition` null and the lines below
  // dereference it.
  ASSERT_EQ(ParseErrors(Script(std::string(R"({"f": )") + kFlow + R"(, "c": {"command": "double", "version": 2,
                                 "nodeId": {"privateData": "n"}, "stopOnError": true, "onBeginParameters": {},
                                 "onCommandParameters": {"n": {"fromFlow": "f", "answer": "sum"}},
                                 "onEndParameters": {}}})",
                               R"("options": {"answerIntermediateResults": true}, "private": {},
                                  "sequence": [{"start": "f"}, {"start": "c"}],
                                  "answers": {"onBeginParameters": {}, "onEndParameters": {},
                                              "onCommandParameters": {"r": {"fromFlow": "c", "answer": "twice"}}})",
                               R"("name": "w", "grammarVersion": 1.5,)"),
                        &definition),
            "");
  EXPECT_EQ(definition->GetName(), "w");
  EXPECT_DOUBLE_EQ(definition->GetGrammarVersion(), 1.5);
  EXPECT_TRUE(definition->AnswersIntermediateResults());
  ASSERT_EQ(definition->GetFlows().size(), 2u);
  const auto& command = *definition->GetFlows().at("c");
  EXPECT_EQ(command.kind, ZEM::FlowDefinition::Kind::Command);
  EXPECT_EQ(command.version, 2);
  EXPECT_TRUE(command.stopOnError);
  // Counts the parameter sets, not the parameters: the flow has one parameter, "n", but its empty
  // begin and end sets count too.
  EXPECT_EQ(command.values.size(), 3u);
  EXPECT_EQ(definition->GetFlows().at("f")->kind, ZEM::FlowDefinition::Kind::Function);
  // Flow "f" does not mention stopOnError, so this pins the default.
  EXPECT_FALSE(definition->GetFlows().at("f")->stopOnError);
  EXPECT_EQ(definition->GetRootItems().size(), 2u);
  // Only "r" is an answer; the empty begin and end sets add none.
  ASSERT_EQ(definition->GetAnswers().size(), 1u);
  // Dependence is direct only: "r" reads from "c", and "c" reads from "f", but "r" does not report
  // "f".
  EXPECT_TRUE(definition->GetAnswers().at("r")->DependsOn("c"));
  EXPECT_FALSE(definition->GetAnswers().at("r")->DependsOn("f"));
}

TEST(WorkflowScript, TooDeepAScriptIsNoScript) {
  // The reader's recursion follows the script's nesting, which the JSON reader bounds.
  std::string deep;
  // Each round opens an object and an array, so 10000 rounds add 20000 levels.
  for (int i = 0; i < 10000; ++i) deep += R"({"sequence": [)";
  JSON::JIStream script;
  // Calls the JSON reader directly, since ParseErrors expects this step to succeed.
  EXPECT_FALSE(script.Parse(R"({"sequence": [)" + deep));
}

}  // namespace
