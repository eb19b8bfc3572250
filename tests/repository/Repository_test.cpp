// The repository over roots that each test writes for itself: pool files, bundles, events, custom implementations.
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "HX/Context.h"
#include "HX/Result.h"
#include "TempRoot.h"
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "repository/CustomImplementationDefinition.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"
#include "repository/PoolLibrary.h"

namespace ZEM {
namespace {

// Relative to a root. Below it, a pool's file is <pool>/<pool>.json and its callables lie beside
// it as <name>_v<version>.json, for example Calc/Calc.json and Calc/add_v1.json.
constexpr const char* kPools = "resources/ZEMDeployedCommands/";

// The text holds no function name or version, since those come from the name of the file it is
// written to. The library is pasted in unescaped, so it must not contain quotes or backslashes.
std::string FunctionFile(const std::string& library) {
  return R"({"grammarVersion": 3, "desc": "Adds two numbers",
    "implementation": {"name": "library", "version": 2, "settings": {"library": ")" +
         library + R"("}},
    "onCall": {"in": {"parameters": [{"label": "a", "desc": "a", "basic": "int32"},
                                     {"label": "b", "desc": "b", "basic": "int32"}]},
               "out": {"parameters": [{"label": "sum", "desc": "sum", "basic": "int32"}]}}})";
}

// Gives each test two empty roots, one type registry and one repository over them. Members are
// built in the order they are declared: types_ needs context_ and the paths of both roots, and
// repository_ needs types_. Moving a field above one it depends on would hand an unbuilt object to
// its constructor.
class RepositoryTest : public ::testing::Test {
 protected:
  // The test's own root first, then the shipped one with the implementation kinds and the system's types.
  RepositoryTest()
      : types_(context_, VELUnicodeString(
                             (first_.Path() + ":" + second_.Path() + ":" + MORVANE_SOURCE_DIR + "/resources").c_str())),
        repository_(types_, false) {}

  // Passing false asks for the definition without its callables. Messages pile up in errors_ for
  // the whole test, so a test that must see the messages of one call alone hands its own collector
  // to the repository instead.
  DeclarativePoolDefinition* Get(const std::string& pool, bool withCallables = true) {
    return repository_.GetPool(errors_, pool, {.withCallables = withCallables, .resolveNestedImports = true});
  }
  std::string Texts() const { return errors_.Join(); }

  TempRoot first_;
  TempRoot second_;
  HX::Context context_;
  Types types_;
  // Built with false, which lets it load libraries; with true a repository only describes them.
  DeclarativeRepository repository_;
  ErrorCollector errors_;
};

// A pool without a file is still served: grammar 1, an empty description, no library and the two
// built-in imports. The second request must return the same pointer, so the default definition is
// stored under its name and not made anew each time.
TEST_F(RepositoryTest, APoolDeployedNowhereGetsTheDefaultDefinition) {
  DeclarativePoolDefinition* pool = Get("Nowhere");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->GetGrammarVersion(), 1u);
  EXPECT_EQ(pool->GetDesc(), "");
  EXPECT_EQ(pool->GetLibrary(), nullptr);
  EXPECT_EQ(pool->GetImportedPoolNames(false), (std::vector<std::string>{"ZEMIntrospection", "ZEMExecutionGraph"}));
  EXPECT_EQ(pool->GetDescription().GetCallableCount(), 0u);
  EXPECT_EQ(Get("Nowhere"), pool);
}

TEST_F(RepositoryTest, NamesThatWouldLeaveTheFoldersAreNotDeployed) {
  // A bundle and an event one folder up, which "../" names would reach.
  first_.Write("resources/Evil.json",
               R"({"pools": [{"name": "../Evil", "desc": "evil", "poolDefinition": {"imports": []}}]})");
  first_.Write("resources/secret.json", R"({"grammarVersion": 1, "desc": "x", "definition": []})");
  // Taken as a path, ZEMBundles/../Evil.json is the bundle written above, and
  // ZEMEvents/../secret.json is the event. The bundle lists no imports, so finding two of them
  // also shows that the default definition was served.
  DeclarativePoolDefinition* pool = Get("../Evil");
  EXPECT_EQ(pool->GetDesc(), "");  // the default definition, not the bundle's
  EXPECT_EQ(pool->GetImportedPoolNames(false).size(), 2u);
  // The refused name still gets a slot of its own, holding the default definition.
  EXPECT_EQ(repository_.FindLoadedPool("../Evil"), pool);
  EXPECT_EQ(repository_.GetEvent(errors_, "../secret"), nullptr);
  EXPECT_NE(Texts().find("Event <../secret> declarative file not found."), std::string::npos);
  for (const char* name : {"", ".", ".."}) EXPECT_EQ(repository_.GetEvent(errors_, name), nullptr);
}

TEST_F(RepositoryTest, APoolFileWithItsFunctionIsServedWithThatFunction) {
  first_.Write(std::string(kPools) + "Calc/Calc.json", R"({"grammarVersion": 2, "desc": "Arithmetic", "imports": []})");
  // Nothing in Calc.json mentions this function. It is found because it lies in the pool's folder,
  // and the file name add_v1 becomes the key: name add, version 1.
  first_.Write(std::string(kPools) + "Calc/add_v1.json", FunctionFile(TestPlugin("repository_plugin")));
  DeclarativePoolDefinition* pool = Get("Calc");
  EXPECT_EQ(Texts(), "");
  ASSERT_TRUE(pool->HasCallables());
  const CallableTables tables = pool->GetCallableTables();
  EXPECT_EQ(tables.functions.size(), 1u);
  EXPECT_EQ(tables.functions.count(CallableId("add", 1)), 1u);
  EXPECT_EQ(pool->GetDescription().GetCallableCount(), 1u);
  // The file name is kept relative to the pools folder, without the root it was found in.
  EXPECT_EQ(pool->GetFilename(), "Calc/Calc.json");
  // The file states an empty "imports", which counts as a choice: the built-ins that a pool
  // without the key would get are left out.
  EXPECT_TRUE(pool->GetImportedPools().empty());
}

TEST_F(RepositoryTest, BrokenPoolFilesSayWhyAndLeaveADefaultDefinition) {
  struct Case {
    std::string content;
    const char* text;
    // What the default definition reports afterwards: the number read from the file, even the
    // refused 3, or 1 where the file states none or does not parse.
    uint32_t grammar;
  };
  // The last case is built as a std::string because of its zero byte. The part before the zero is
  // valid JSON, so a reader that stopped there would accept the file; the whole length has to be
  // read for the junk behind it to be refused.
  const Case cases[] = {
      {R"({"grammarVersion": 3, "desc": "x"})", "Unexpected grammarVersion (3) for declarative pool definition file",
       3},
      {R"({"grammarVersion": 2, "desc": 5})", "Unexpected key: desc (number), for declarative pool definition file", 2},
      {R"({"grammarVersion": 2, "desc": "x", "emit": {}})",
       "Unexpected key: emit (object), for declarative pool definition file", 2},
      {R"({"grammarVersion": 2, "desc": "x", "importCommandsFromPool": []})",
       "use \"imports\" with grammarVersion 2 instead of old \"importCommandsFromPool\"", 2},
      {R"({"grammarVersion": 2, "imports": []})",
       "Declarative pool definition file is missing a description (\"desc\": \"Description Value\")", 2},
      {R"({"imports": []})", "migrate to grammarVersion 2 to use \"imports\" instead of old \"importCommandsFromPool\"",
       1},
      {R"({"desc": "x", "implementation": {"version": 3}})", "pool implementation supports only version 1 or 2", 1},
      {"not json", "Unable to parse the json file of declarative pool", 1},
      {std::string(R"({"grammarVersion": 2, "desc": "x", "imports": []})") + '\0' + "junk",
       "Unable to parse the json file of declarative pool", 1},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case needs a new name, Broken0 to Broken8, because the repository keeps the definition
    // it made for a name. A reused name would be answered from the case before it.
    const std::string name = "Broken" + std::to_string(index++);
    first_.Write(std::string(kPools) + name + "/" + name + ".json", c.content);
    ErrorCollector errors;
    DeclarativePoolDefinition* pool = repository_.GetPool(errors, name);
    const std::string text = errors.Join();
    EXPECT_NE(text.find("Error(s) in: " + first_.Path() + "/" + kPools + name + "/" + name + ".json"),
              std::string::npos)
        << text;
    // Messages about a file stand below its "Error(s) in:" line, indented by three spaces.
    EXPECT_NE(text.find(std::string("   ") + c.text), std::string::npos) << text;
    EXPECT_EQ(pool->GetGrammarVersion(), c.grammar) << c.content;
    // The two built-ins show that nothing was taken over from the refused file. Three of the cases
    // list empty imports, which would give a size of 0 if they were used.
    EXPECT_EQ(pool->GetImportedPoolNames(false).size(), 2u) << c.content;
  }
}

// An empty JSON array has no element kind: each key takes it as its own empty list, so none of these files is
// refused and none falls back to the default definition.
TEST_F(RepositoryTest, EmptyArraysInPoolFilesAreTheEmptyListsOfTheirKeys) {
  const struct {
    const char* content;
    uint32_t grammar;
    // What the pool imports once read. In grammar 2 an empty "imports" means none, while leaving
    // the key out gives the two built-ins. In grammar 1 the list is added to the built-ins, so an
    // empty one leaves those two.
    std::vector<std::string> imports;
  } cases[] = {
      {R"({"grammarVersion": 2, "desc": "x", "imports": [], "emit": []})", 2, {}},
      {R"({"grammarVersion": 2, "desc": "x", "emit": []})", 2, {"ZEMIntrospection", "ZEMExecutionGraph"}},
      {R"({"grammarVersion": 2, "desc": "x", "emit": [ ], "imports": [{"pool": "Other"}]})", 2, {"Other"}},
      {R"({"desc": "x", "importCommandsFromPool": []})", 1, {"ZEMIntrospection", "ZEMExecutionGraph"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "Empty" + std::to_string(index++);
    first_.Write(std::string(kPools) + name + "/" + name + ".json", c.content);
    ErrorCollector errors;
    DeclarativePoolDefinition* pool = repository_.GetPool(errors, name);
    EXPECT_EQ(errors.Join(), "") << c.content;
    EXPECT_EQ(pool->GetDesc(), "x") << c.content;  // the file's definition, not the default one
    EXPECT_EQ(pool->GetGrammarVersion(), c.grammar) << c.content;
    EXPECT_EQ(pool->GetImportedPoolNames(false), c.imports) << c.content;
  }
}

TEST_F(RepositoryTest, GrammarOneAlwaysImportsTheBuiltInsThenItsOwnList) {
  first_.Write(std::string(kPools) + "Old/Old.json", R"({"importCommandsFromPool": ["Other", "ZEMRecord"]})");
  DeclarativePoolDefinition* pool = Get("Old", false);
  // The comparison fixes the order as well as the names: built-ins first, then the file's own list
  // in the order written.
  EXPECT_EQ(pool->GetImportedPoolNames(false),
            (std::vector<std::string>{"ZEMIntrospection", "ZEMExecutionGraph", "Other", "ZEMRecord"}));
  // Old says nothing about being recordable, so the answer comes from its import of ZEMRecord.
  // Flagged imports the same pool, but its explicit "recordable": false outweighs that.
  EXPECT_TRUE(pool->IsRecordable());
  first_.Write(std::string(kPools) + "Flagged/Flagged.json",
               R"({"importCommandsFromPool": ["ZEMRecord"], "recordable": false})");
  EXPECT_FALSE(Get("Flagged", false)->IsRecordable());
}

TEST_F(RepositoryTest, ABundleBeforeTheFolderOfItsRootWinsButNotAFolderOfAnEarlierRoot) {
  // Roots are searched one after the other, and inside one root the bundle comes before the
  // folder. Both has its bundle and its folder in the first root, so the bundle wins. Later has
  // its folder in the first root and its bundle in the second, so the folder wins.
  const std::string bundle =
      R"({"pools": [{"name": "Both", "desc": "from the bundle", "poolDefinition": {"imports": []}},
                    {"name": "Later", "desc": "from the bundle", "poolDefinition": {"imports": []}}]})";
  first_.Write("resources/ZEMBundles/Both.json", bundle);
  first_.Write(std::string(kPools) + "Both/Both.json", R"({"grammarVersion": 2, "desc": "from the folder"})");
  EXPECT_EQ(Get("Both")->GetDesc(), "from the bundle");

  first_.Write(std::string(kPools) + "Later/Later.json", R"({"grammarVersion": 2, "desc": "from the folder"})");
  second_.Write("resources/ZEMBundles/Later.json", bundle);
  // The bundle read above defines Later too, so repository_ may already hold that definition. A
  // new repository starts with nothing stored and has to search the roots for it.
  DeclarativeRepository fresh(types_, false);
  ErrorCollector errors;
  EXPECT_EQ(fresh.GetPool(errors, "Later", {.withCallables = true, .resolveNestedImports = true})->GetDesc(),
            "from the folder");
}

TEST_F(RepositoryTest, AMissingEventIsReportedOnce) {
  EXPECT_EQ(repository_.GetEvent(errors_, "Gone"), nullptr);
  // The first call marks the name as missing. This one gives null again but adds no text, which is
  // why the sentence below stands there once.
  EXPECT_EQ(repository_.GetEvent(errors_, "Gone"), nullptr);
  EXPECT_EQ(Texts(), "Event <Gone> declarative file not found.");
}

TEST_F(RepositoryTest, CustomImplementationFilesAreNamedByTheirKey) {
  // One valid content serves three files, so the names alone decide. mine_v3 fits the rule,
  // Upper_v1 starts with a capital, and zero_v0 has a version that starts with 0 where the rule
  // wants 1 to 9 first.
  const std::string kind = R"({"library": "Morvane", "desc": "d", "definition": [{"label": "library", "desc": "l",
                               "basic": "string"}]})";
  first_.Write("resources/ZEMCustomImplementations/mine_v3.json", kind);
  first_.Write("resources/ZEMCustomImplementations/Upper_v1.json", kind);
  first_.Write("resources/ZEMCustomImplementations/zero_v0.json", kind);
  first_.Write("resources/ZEMCustomImplementations/notes.txt", "ignored");
  repository_.LoadCustomImplementations(errors_);
  EXPECT_NE(repository_.FindCustomImplementation("mine_v3"), nullptr);
  EXPECT_NE(repository_.FindCustomImplementation("library_v2"), nullptr);  // from the shipped root
  const std::string rule = "does not match naming rules: ^([a-z][a-zA-Z0-9]*)_v([1-9][0-9]*)\\.json$";
  EXPECT_NE(Texts().find("Custom implementation file name " + first_.Path() +
                         "/resources/ZEMCustomImplementations/Upper_v1.json " + rule),
            std::string::npos);
  EXPECT_NE(Texts().find("zero_v0.json " + rule), std::string::npos);
  // A file that does not end in .json is passed over without a word, whereas a .json file with an
  // unfitting name is reported.
  EXPECT_EQ(Texts().find("notes.txt"), std::string::npos);
}

TEST_F(RepositoryTest, ABundlesOwnKindDoesNotStopTheDeployedKindsFromLoading) {
  first_.Write("resources/ZEMBundles/Packed.json", R"({
      "customImplementations": [{"name": "packed_v1", "library": "Morvane", "desc": "d",
                                 "definition": [{"label": "x", "desc": "x", "basic": "string"}]}],
      "pools": [{"name": "Packed", "desc": "d", "poolDefinition": {"imports": []}}]})");
  first_.Write(std::string(kPools) + "Calc/Calc.json", R"({"grammarVersion": 2, "desc": "Arithmetic", "imports": []})");
  first_.Write(std::string(kPools) + "Calc/add_v1.json", FunctionFile(TestPlugin("repository_plugin")));
  // Must come before Calc is asked for: it leaves packed_v1 among the known kinds. Calc's function
  // needs library_v2 from the shipped root, so finding the list of kinds no longer empty must not
  // be taken to mean that the deployed kind files were read.
  Get("Packed");
  EXPECT_NE(repository_.FindCustomImplementation("packed_v1"), nullptr);
  EXPECT_TRUE(Get("Calc")->HasCallables()) << Texts();
}

TEST_F(RepositoryTest, ImportsBringCallablesTheOwnOnesWinAndCyclesEnd) {
  first_.Write(std::string(kPools) + "A/A.json", R"({"grammarVersion": 2, "desc": "a", "imports": [{"pool": "B"}]})");
  first_.Write(std::string(kPools) + "B/B.json", R"({"grammarVersion": 2, "desc": "b", "imports": [{"pool": "A"}]})");
  // The two add_v1 files share one key and differ in their library. Those library names lead
  // nowhere, and the empty Texts() below shows that reading a function file does not complain
  // about a library that cannot be loaded.
  first_.Write(std::string(kPools) + "A/add_v1.json", FunctionFile("own"));
  first_.Write(std::string(kPools) + "B/add_v1.json", FunctionFile("imported"));
  first_.Write(std::string(kPools) + "B/sub_v1.json", FunctionFile("imported"));
  DeclarativePoolDefinition* a = Get("A");
  EXPECT_EQ(Texts(), "");
  const CallableTables tables = a->GetCallableTables();
  // Three function files but two keys: A's own add hides the one from B, and sub comes in from B.
  ASSERT_EQ(tables.functions.size(), 2u);
  EXPECT_EQ(tables.functions.at(CallableId("add", 1))->GetPoolName(), "A");
  EXPECT_EQ(tables.functions.at(CallableId("sub", 1))->GetPoolName(), "B");
  // B imports A in turn. The walk ends there, and A is not listed among its own imports.
  ASSERT_EQ(a->GetImportedPools().size(), 1u);
  EXPECT_EQ(a->GetImportedPools()[0]->GetName(), "B");
}

TEST_F(RepositoryTest, APoolFirstImportedInPartStillHasItsImportsFollowedWhenImportedWhole) {
  // P takes one callable of Q and all of R; R imports all of Q, and Q imports all of S.
  first_.Write(std::string(kPools) + "P/P.json", R"({"grammarVersion": 2, "desc": "p", "imports": [
      {"pool": "Q", "callables": [{"name": "add", "version": 1}]}, {"pool": "R"}]})");
  first_.Write(std::string(kPools) + "R/R.json", R"({"grammarVersion": 2, "desc": "r", "imports": [{"pool": "Q"}]})");
  first_.Write(std::string(kPools) + "Q/Q.json", R"({"grammarVersion": 2, "desc": "q", "imports": [{"pool": "S"}]})");
  first_.Write(std::string(kPools) + "S/S.json", R"({"grammarVersion": 2, "desc": "s", "imports": []})");
  first_.Write(std::string(kPools) + "S/mul_v1.json", FunctionFile("x"));
  // When R asks for all of Q, Q has already been met through P's partial import. If having met a
  // pool were enough to skip it, Q's import of S would not be followed, and mul from S would be
  // absent from P's tables.
  const CallableTables tables = Get("P")->GetCallableTables();
  EXPECT_EQ(tables.functions.count(CallableId("mul", 1)), 1u) << Texts();
}

TEST_F(RepositoryTest, AVersionTwoPoolLibraryMakesItsDataOnceAndFreesItWithTheRepository) {
  using Counter = int (*)(const char*);
  // Opening the same path twice in a process gives the same library, so this handle reads the
  // counters that the repository's own handle moves. It is held to the end of the test, which
  // keeps the counters readable after the repository is gone.
  const std::unique_ptr<HX::Library> plugin = HX::Library::CreateLibrary(TestPlugin("repository_plugin"));
  ASSERT_NE(plugin, nullptr);
  const auto counter = reinterpret_cast<Counter>(plugin->GetSymbolPtr("RepositoryPluginCounter"));
  // The count lives in the plugin and may have been moved by other tests in the same process, so
  // the check at the end compares a difference and not an absolute number.
  const int deletedBefore = counter("poolDataDeleted");
  {
    // A repository in an inner scope, since the fixture's own lives until the test is over.
    // Leaving the scope destroys this one, and with it the pool data, before the counter is read
    // again.
    DeclarativeRepository repository(types_, false);
    first_.Write(std::string(kPools) + "Calc/Calc.json",
                 R"({"grammarVersion": 2, "desc": "Arithmetic", "imports": [],
                     "implementation": {"library": ")" +
                     TestPlugin("repository_plugin") + R"(", "version": 2}})");
    ErrorCollector errors;
    DeclarativePoolDefinition* pool = repository.GetPool(errors, "Calc");
    EXPECT_EQ(errors.Join(), "");
    ASSERT_NE(pool->GetPoolData(""), nullptr);
    // The data can be asked for with an empty name or with the pool's own name. Any other name
    // gives null, as the next check shows for Other.
    EXPECT_EQ(*static_cast<int*>(pool->GetPoolData("Calc")), 42);
    EXPECT_EQ(pool->GetPoolData("Other"), nullptr);
    EXPECT_TRUE(pool->GetDescription().CheckErrors(context_));
  }
  EXPECT_EQ(counter("poolDataDeleted"), deletedBefore + 1);
}

TEST_F(RepositoryTest, PoolLibraryFailuresSayWhatIsMissing) {
  struct Case {
    std::string library;
    int version;
    std::string text;
    // Whether the library itself could be opened. CheckErrors gives the same answer: a library
    // that opens but lacks the expected functions, or whose createPoolData returns null, is
    // reported in the messages and still passes it.
    bool loaded;
  };
  const std::string empty = TestPlugin("repository_empty");
  const std::string plugin = TestPlugin("repository_plugin");
  // The version chooses which exported names are looked up: 2 takes those ending in _Lib0, 1 takes
  // createPoolData and its companions. The third case finds createPoolData in the plugin, and it
  // is the null it returns that gets reported.
  const Case cases[] = {
      {empty, 2, "No exported function found (CPD_Lib0, DPD_Lib0, ONC_Lib0, OND_Lib0, OCO_Lib0, ODI_Lib0)", true},
      {empty, 1, "No exported function found (createPoolData, onNodeCreated, isAccessGranted)", true},
      {plugin, 1, "void* createPoolData(Arguments&); returned nullptr in " + plugin, true},
      {"/nowhere/libmissing.so", 2, "Unable to load /nowhere/libmissing.so: ", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string name = "Lib" + std::to_string(index++);
    std::string content = R"({"grammarVersion": 2, "desc": "d", "imports": [], "implementation": {"library": ")" +
                          c.library + R"(", "version": )" + std::to_string(c.version) + "}}";
    first_.Write(std::string(kPools) + name + "/" + name + ".json", content);
    ErrorCollector errors;
    DeclarativePoolDefinition* pool = repository_.GetPool(errors, name);
    EXPECT_NE(errors.Join().find(c.text), std::string::npos) << errors.Join();
    EXPECT_EQ(pool->GetDescription().IsLibraryLoaded(), c.loaded) << name;
    EXPECT_EQ(pool->GetDescription().CheckErrors(context_), c.loaded) << name;
  }
}

TEST_F(RepositoryTest, ADescriptionOnlyRepositoryLoadsNoLibraryNotEvenForBundles) {
  first_.Write(std::string(kPools) + "Calc/Calc.json",
               R"({"grammarVersion": 2, "desc": "d", "imports": [], "implementation": {"library": "/nowhere/x.so"}})");
  first_.Write("resources/ZEMBundles/Packed.json",
               R"({"pools": [{"name": "Packed", "desc": "d", "poolDefinition": {"library": "/nowhere/y.so"}}]})");
  // Neither library path can be opened, so a single attempt to load would leave an "Unable to
  // load" text. The empty Join() below is therefore the proof that none was made, for the pool
  // file as well as for the bundle.
  DeclarativeRepository describing(types_, true);
  ErrorCollector errors;
  const DeclarativePoolDefinition* calc =
      describing.GetPool(errors, "Calc", {.withCallables = true, .resolveNestedImports = true});
  const DeclarativePoolDefinition* packed =
      describing.GetPool(errors, "Packed", {.withCallables = true, .resolveNestedImports = true});
  EXPECT_EQ(errors.Join(), "");
  // The library object exists and knows its path even though nothing was loaded, so a non-null
  // GetLibrary() does not mean that its functions can be called. IsLoaded() is what tells the two
  // apart.
  ASSERT_NE(calc->GetLibrary(), nullptr);
  EXPECT_EQ(calc->GetLibrary()->GetPath(), "/nowhere/x.so");
  EXPECT_FALSE(calc->GetLibrary()->IsLoaded());
  ASSERT_NE(packed->GetLibrary(), nullptr);
  EXPECT_FALSE(packed->GetLibrary()->IsLoaded());
}

TEST_F(RepositoryTest, PoolDefinitionParametersTellMissingPoolsFromEmptyFolders) {
  first_.MakeFolder(std::string(kPools) + "Empty");
  std::vector<std::unique_ptr<Parameters>> results;
  // Absent has no folder in any root, while Empty has a folder without a pool file. Results come
  // in the order of the names asked for, and the error label is present in the first form alone.
  repository_.GetPoolDefinitionParameters({"Absent", "Empty"}, results, 2);
  ASSERT_EQ(results.size(), 2u);
  std::string text;
  EXPECT_EQ(results[0]->ReadString("poolDefinitionError", text), S_OK);
  EXPECT_EQ(text, "Pool Absent does not exists");
  EXPECT_NE(results[1]->ReadString("poolDefinitionError", text), S_OK);
  EXPECT_NE(results[1]->ReadString("poolName", text), E_FAIL);
}

}  // namespace
}  // namespace ZEM

namespace ZEM {
namespace {

TEST_F(RepositoryTest, PoolFilesAreWrittenInTheGrammarThatFitsThem) {
  first_.Write(std::string(kPools) + "Shop/Shop.json",
               R"({"grammarVersion": 2, "desc": "d", "imports": [{"pool": "Stock"}], "recordable": true})");
  first_.Write(std::string(kPools) + "Plain/Plain.json", R"({"grammarVersion": 2, "desc": "d"})");
  first_.Write(std::string(kPools) + "lower/lower.json", R"({"desc": "d", "importCommandsFromPool": ["Stock"]})");
  struct Case {
    const char* pool;
    // The grammar asked for, where 0 leaves the choice to the pool: Shop goes out in 2 and lower
    // in 1. Asking Shop for 1 turns its "imports" records into the plain names of
    // importCommandsFromPool.
    uint32_t grammar;
    long rc;
    const char* json;
  };
  const Case cases[] = {
      {"Shop", 0, S_OK, R"({"grammarVersion":2,"desc":"d","imports":[{"pool":"Stock"}]})"},
      {"Shop", 1, S_OK, R"({"grammarVersion":1,"desc":"d","importCommandsFromPool":["Stock"]})"},
      {"Plain", 2, S_OK, R"({"grammarVersion":2,"desc":"d"})"},  // only the default built-ins: no "imports"
      {"lower", 0, S_OK, R"({"grammarVersion":1,"desc":"d","importCommandsFromPool":["Stock"]})"},
      {"Shop", 5, E_FAIL, "{}"},
  };
  for (const Case& c : cases) {
    // A new stream for each case, so that the refused grammar 5 can be seen to write nothing at
    // all: the text stays "{}".
    JSON::JOStream out;
    // The built-ins that every grammar 1 pool imports are left out of the written list, so lower
    // gives back just Stock, as its file had it.
    EXPECT_EQ(Get(c.pool, false)->ToJSON(out, c.grammar), c.rc) << c.pool;
    EXPECT_EQ(out.ToString(), c.json) << c.pool << " " << c.grammar;
  }
}

TEST_F(RepositoryTest, ParameterFormsGoBackIntoDefinitionsThatLoadNothing) {
  first_.Write(std::string(kPools) + "Shop/Shop.json",
               R"({"grammarVersion": 2, "desc": "d", "imports": [{"pool": "Stock"},
                   {"pool": "Bank", "callables": [{"name": "pay", "version": 2}]}], "recordable": true})");
  Parameters form(types_);
  ASSERT_EQ(Get("Shop", false)->ToParametersV2(form), S_OK);
  // The lambda is called on the spot and builds the nested set. Its library path cannot be opened,
  // so if rebuilding the definition tried to load it, the collector checked at the end of this
  // part would not be empty.
  form.WriteParameters("implementation", [&] {
    Parameters implementation(types_);
    implementation.WriteString("library", "/nowhere/libshop.so");
    implementation.WriteUint32("version", 2);
    return implementation;
  }());
  // The declared object type decides which reader takes the form. FromParametersV2 accepts this
  // one, while FromParametersV1 returns null for it and adds no message, since a form of another
  // type does not count as an error.
  ASSERT_EQ(form.DeclareAsObject("ZEMDeclarativePoolDefinitionV2"), S_OK);
  ErrorCollector errors;
  const std::unique_ptr<DeclarativePoolDefinition> rebuilt = DeclarativePoolDefinition::FromParametersV2(errors, form);
  ASSERT_NE(rebuilt, nullptr) << errors.Join();
  EXPECT_EQ(rebuilt->GetImportedPoolNames(false), (std::vector<std::string>{"Stock", "Bank"}));
  ASSERT_NE(rebuilt->GetLibrary(), nullptr);
  EXPECT_FALSE(rebuilt->GetLibrary()->IsLoaded());  // described, never loaded
  // Bank is second because the order of the file is kept through the form, and its list still
  // holds pay in version 2. A lost list would read as an import of the whole pool.
  EXPECT_EQ(rebuilt->GetImports()[1].callables, (std::vector<PoolImportCallable>{{"pay", 2}}));
  EXPECT_EQ(DeclarativePoolDefinition::FromParametersV1(errors, form), nullptr);  // another object type
  EXPECT_EQ(errors.Join(), "");

  struct Case {
    const char* name;
    const char* desc;
    std::string text;
  };
  // Each refusal gives one text, compared in full. The name lower is refused here, although a pool
  // of that name read from a file is served and written in the test before this one.
  const Case refused[] = {
      {"", "d", "Unexpected declarative pool with empty name"},
      {"lower", "d", "Declarative pool <lower> does not match naming rules: ^[A-Z][A-Za-z0-9]*$"},
      {"Shop", "", "Unexpected declarative pool with empty description"},
  };
  for (const Case& c : refused) {
    Parameters bad(types_);
    bad.WriteString("name", c.name);
    bad.WriteString("desc", c.desc);
    bad.DeclareAsObject("ZEMDeclarativePoolDefinitionV2");
    ErrorCollector texts;
    EXPECT_EQ(DeclarativePoolDefinition::FromParametersV2(texts, bad), nullptr);
    EXPECT_EQ(texts.Join(), c.text);
  }
  // One import record whose callable has no version: the whole form is refused, not rebuilt without that record.
  Parameters versionless(types_);
  versionless.WriteString("name", "pay");
  Parameters record(types_);
  record.WriteString("pool", "Bank");
  record.WriteParametersArray("callables", "Parameters", std::vector<Parameters>{versionless});
  ASSERT_EQ(record.DeclareAsObject("ZEMPoolImports"), S_OK);
  // The rest of the form was accepted above, so the refusal below can only come from this array.
  ASSERT_EQ(form.WriteParametersArray("imports", "ZEMPoolImports", std::vector<Parameters>{record}), S_OK);
  ErrorCollector texts;
  EXPECT_EQ(DeclarativePoolDefinition::FromParametersV2(texts, form), nullptr);
  EXPECT_EQ(texts.Join(), "\"imports\" parsing error");
}

TEST_F(RepositoryTest, ListingsFindCallableFilesAndFilterPools) {
  first_.Write(std::string(kPools) + "Calc/Calc.json", R"({"grammarVersion": 2, "desc": "d", "imports": []})");
  first_.Write(std::string(kPools) + "Calc/add_v1.json", FunctionFile(TestPlugin("repository_plugin")));
  first_.Write(std::string(kPools) + "Calc/notes.json", R"({"other": 1})");
  first_.Write(std::string(kPools) + "Calc/bad_v1.json", "{");
  second_.Write(std::string(kPools) + "Calc/add_v1.json", FunctionFile("hidden"));
  std::vector<std::string> commands;
  std::vector<std::string> functions;
  // Only the two add_v1.json files count as functions. Calc.json and notes.json do not describe
  // one and are passed over, while bad_v1.json cannot be parsed and is reported under its full
  // path.
  repository_.GetCallableFiles(errors_, "Calc", commands, functions);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(functions.size(), 2u);  // both roots are listed
  EXPECT_NE(Texts().find("Error(s) in: " + first_.Path() + "/" + kPools +
                         "Calc/bad_v1.json\n   Unable to parse invalid json file"),
            std::string::npos);
  ErrorCollector errors;
  const std::vector<DeclarativeFunctionDefinition*> listed = repository_.GetAllFunctions(errors, {"Calc"});
  ASSERT_EQ(listed.size(), 1u);  // the first root's file hides the second's
  EXPECT_EQ(listed[0]->GetPoolName(), "Calc");
  EXPECT_NE(repository_.FindFunction(errors, "Calc", "add", 1), nullptr);
  // A version without a file gives null, and so does a pool name that would climb out of the
  // folder, even though ../Calc shares its last part with a deployed pool.
  EXPECT_EQ(repository_.FindFunction(errors, "Calc", "add", 2), nullptr);
  EXPECT_EQ(repository_.FindFunction(errors, "../Calc", "add", 1), nullptr);
}

}  // namespace
}  // namespace ZEM

namespace ZEM {
namespace {

// Unlike the content of a function file, a function in a bundle carries its name and version
// itself, as there is no file name to take them from. Both arguments are pasted in unescaped.
std::string BundleFunction(const std::string& name, const std::string& library) {
  return R"({"name": ")" + name + R"(", "version": 1, "implementation": {"name": "library", "version": 2,
             "settings": {"library": ")" +
         library + R"("}},
             "onCall": {"in": {"parameters": [{"label": "a", "desc": "a", "basic": "int32"}]},
                        "out": {"parameters": [{"label": "b", "desc": "b", "basic": "int32"}]}}})";
}

TEST_F(RepositoryTest, ABundleReadForAPoolStoredAsAnImportTakesItsPlaceAndTheOldOneStaysAlive) {
  first_.Write(std::string(kPools) + "A/A.json", R"({"grammarVersion": 2, "desc": "a", "imports": [{"pool": "B"}]})");
  first_.Write(std::string(kPools) + "B/B.json", R"({"grammarVersion": 2, "desc": "from the folder", "imports": []})");
  first_.Write("resources/ZEMBundles/B.json", R"({"pools": [{"name": "B", "desc": "from the bundle",
      "poolDefinition": {"imports": []}, "functions": [)" +
                                                  BundleFunction("f", "x") + "]}]}");
  DeclarativePoolDefinition* a = Get("A");  // reads B from its file, as an import
  ASSERT_EQ(a->GetImportedPools().size(), 1u);
  const DeclarativePoolDefinition* imported = a->GetImportedPools()[0];
  DeclarativePoolDefinition* b = Get("B");  // with callables: the bundle is read now
  EXPECT_EQ(b->GetDesc(), "from the bundle");
  // The new definition has taken over the slot, so the old one can no longer be found by name. A
  // still holds a plain pointer to it, so the repository has to keep the replaced definition
  // alive; deleting it would leave that pointer dangling.
  EXPECT_EQ(repository_.FindLoadedPool("B"), b);
  EXPECT_EQ(imported->GetDesc(), "from the folder");  // still alive for those that point at it
  EXPECT_EQ(b->GetCallableTables().functions.count(CallableId("f", 1)), 1u) << Texts();
}

TEST_F(RepositoryTest, ImportingIntoABundlePoolKeepsItsOwnCallables) {
  first_.Write("resources/ZEMBundles/Packed.json", R"({"pools": [{"name": "Packed", "desc": "d",
      "poolDefinition": {"imports": []}, "functions": [)" +
                                                       BundleFunction("f", "x") + "]}]}");
  first_.Write(std::string(kPools) + "Other/Other.json", R"({"grammarVersion": 2, "desc": "o", "imports": []})");
  first_.Write(std::string(kPools) + "Other/g_v1.json", FunctionFile("y"));
  repository_.LoadCustomImplementations(errors_);  // the bundle road sweeps nothing: its kinds must be known
  DeclarativePoolDefinition* packed = Get("Packed");
  // The description tells the bundle's definition from the default one, whose description is
  // empty. With the default one, the checks below would fail for a reason that has nothing to do
  // with importing.
  ASSERT_EQ(packed->GetDesc(), "d") << Texts();
  // Packed already has f when Other is merged in. S_OK says that something was added, here g, and
  // the own f must survive it. Asking a second time finds g in place and gives S_FALSE, which is a
  // success code too.
  EXPECT_EQ(repository_.ImportDeclarativePool(*packed, "Other", errors_), S_OK);
  const CallableTables tables = packed->GetCallableTables();
  EXPECT_EQ(tables.functions.count(CallableId("f", 1)), 1u);
  EXPECT_EQ(tables.functions.count(CallableId("g", 1)), 1u);
  EXPECT_EQ(repository_.ImportDeclarativePool(*packed, "Other", errors_), S_FALSE);  // nothing new
}

TEST_F(RepositoryTest, ABundleWhoseFunctionFailsIsReportedAndThePoolFileIsReadInstead) {
  // The function good comes first and can be created, so the pool is half filled when bad names a
  // kind that does not exist. That half must not be served: the pool file in the same root is read
  // in its place, and the bundle's failure is reported under its path.
  first_.Write("resources/ZEMBundles/Half.json",
               R"({"pools": [{"name": "Half", "desc": "d",
      "poolDefinition": {"imports": []}, "functions": [)" +
                   BundleFunction("good", "x") + ", " +
                   R"({"name": "bad", "version": 1, "implementation": {"name": "nothing", "version": 1}})" + "]}]}");
  first_.Write(std::string(kPools) + "Half/Half.json",
               R"({"grammarVersion": 2, "desc": "from the folder", "imports": []})");
  repository_.LoadCustomImplementations(errors_);
  DeclarativePoolDefinition* half = Get("Half");
  EXPECT_EQ(half->GetDesc(), "from the folder");
  EXPECT_NE(Texts().find("Error(s) in: " + first_.Path() + "/resources/ZEMBundles/Half.json"), std::string::npos);
  EXPECT_NE(Texts().find("   Invalid bundle: could not create function from bundle: bad"), std::string::npos)
      << Texts();
  EXPECT_EQ(repository_.FindLoadedPool("Half"), half);  // stored and complete, not a stray
}

}  // namespace
}  // namespace ZEM

namespace ZEM {
namespace {

TEST_F(RepositoryTest, EmittedEventsAreCheckedAgainstThePoolAndItsImports) {
  first_.Write("resources/ZEMEvents/Ready.json", R"({"grammarVersion": 1, "desc": "d",
      "definition": [{"label": "count", "desc": "c", "basic": "int32"}]})");
  first_.Write(std::string(kPools) + "Oven/Oven.json", R"({"grammarVersion": 2, "desc": "o", "imports": [],
      "emit": [{"event": "Ready", "desc": "done"}, {"event": "Nowhere", "desc": "lost"}]})");
  first_.Write(std::string(kPools) + "Shop/Shop.json",
               R"({"grammarVersion": 2, "desc": "s", "imports": [{"pool": "Oven"}]})");
  first_.Write(std::string(kPools) + "Oven/bake_v1.json", FunctionFile("x"));  // so that the import brings something
  // Asking for Shop also reads Oven as its import, together with the events Oven emits. That is
  // why Oven can be looked up among the loaded pools below without having been requested by name.
  DeclarativePoolDefinition* shop = Get("Shop");
  // An event deployed nowhere only drops that event.
  EXPECT_NE(Texts().find("Event <Nowhere> declarative file not found."), std::string::npos) << Texts();
  EXPECT_NE(repository_.FindLoadedPool("Oven")->FindEvent("Ready"), nullptr);
  EXPECT_EQ(shop->FindEvent("Ready"), nullptr);  // its own events only

  Parameters good(types_);
  good.WriteInt32("count", 3);
  ErrorCollector accepted;
  // CheckEmittedEvent searches further than FindEvent: Shop does not emit Ready itself, but its
  // import Oven does. The value 3 under count then fits the int32 of the event's definition.
  EXPECT_EQ(shop->CheckEmittedEvent(accepted, "Ready", good), S_OK);
  EXPECT_EQ(accepted.Join(), "");

  ErrorCollector unknown;
  EXPECT_EQ(shop->CheckEmittedEvent(unknown, "Burnt", good), E_FAIL);
  // The heading names the pool here and not a file, because the check concerns an event emitted by
  // the pool and not the reading of its definition.
  EXPECT_EQ(unknown.Join(), "Error(s) in: Pool Shop\n   Event <Burnt> was not found in pool registered events");

  Parameters bad(types_);
  bad.WriteString("count", "three");
  ErrorCollector refused;
  // The definition wants an int32 under count and gets a string. FAILED accepts any negative code,
  // so the test leaves open which one is returned.
  EXPECT_TRUE(FAILED(shop->CheckEmittedEvent(refused, "Ready", bad)));
  EXPECT_NE(refused.Join().find("Error(s) in: Pool Shop"), std::string::npos);
}

}  // namespace
}  // namespace ZEM

namespace ZEM {
namespace {

TEST_F(RepositoryTest, TextsOfAReadBundleAndOfSilentlyRefusedCallablesAreFiledUnderTheirPaths) {
  // A bundle that reads, whose pool library does not load: the pool is served and the failure is still told.
  first_.Write("resources/ZEMBundles/Packed.json",
               R"({"pools": [{"name": "Packed", "desc": "d", "poolDefinition": {"library": "/nowhere/y.so"}}]})");
  DeclarativePoolDefinition* packed = Get("Packed");
  EXPECT_EQ(packed->GetDesc(), "d");
  // The comparison stops at the colon, so the reason given after it may differ between systems
  // without breaking the test.
  EXPECT_NE(Texts().find("Error(s) in: " + first_.Path() +
                         "/resources/ZEMBundles/Packed.json\n   Unable to load "
                         "/nowhere/y.so: "),
            std::string::npos)
      << Texts();

  // A command whose implementation names a version that no factory has: its reader refuses without a word of its
  // own, and the file is still named.
  const char* stage = R"({"in": {"type": "Parameters"}, "answers": {"type": "Parameters"}})";
  first_.Write(std::string(kPools) + "Cmd/Cmd.json", R"({"grammarVersion": 2, "desc": "d", "imports": []})");
  // All three stages are present, each with the same text, so that implementation version 3 is the
  // one thing left to refuse.
  first_.Write(std::string(kPools) + "Cmd/run_v1.json",
               std::string(R"({"grammarVersion": 2, "desc": "d", "implementation": {"library": "x", "version": 3},
                  "onBeginParameters": )") +
                   stage + R"(, "onCommandParameters": )" + stage + R"(, "onEndParameters": )" + stage + "}");
  DeclarativePoolDefinition* cmd = Get("Cmd");
  EXPECT_EQ(cmd->FindCommand(CallableId("run", 1), false), nullptr);
  EXPECT_NE(Texts().find("Error(s) in: " + first_.Path() + "/" + kPools + "Cmd/run_v1.json"), std::string::npos)
      << Texts();
}

TEST_F(RepositoryTest, ABundleThatFailsAfterItsRequestedPoolLeavesTheSlotToThePoolFile) {
  // Req is complete and comes before Later, whose function names an unknown kind. By the time the
  // bundle fails, Req may already have been built, and it must not remain stored: a bundle is
  // taken as a whole or not at all.
  first_.Write("resources/ZEMBundles/Req.json",
               R"({"pools": [{"name": "Req", "desc": "from the bundle", "poolDefinition": {"imports": []}},
                             {"name": "Later", "desc": "d", "poolDefinition": {"imports": []},
                              "functions": [{"name": "bad", "version": 1,
                                             "implementation": {"name": "nothing", "version": 1}}]}]})");
  first_.Write(std::string(kPools) + "Req/Req.json",
               R"({"grammarVersion": 2, "desc": "from the folder", "imports": []})");
  DeclarativePoolDefinition* req = Get("Req");
  EXPECT_EQ(req->GetDesc(), "from the folder");
  EXPECT_EQ(repository_.FindLoadedPool("Req"), req);
  // The definition read from the pool file has settled in the slot. A further request returns it
  // and does not put a pool from the failed bundle in its place.
  EXPECT_EQ(Get("Req"), req);
  EXPECT_NE(Texts().find("Error(s) in: " + first_.Path() + "/resources/ZEMBundles/Req.json"), std::string::npos)
      << Texts();
}

TEST_F(RepositoryTest, ABundlePoolWithoutCallablesStaysOneDefinitionWithOnePoolData) {
  const std::string plugin = TestPlugin("repository_plugin");
  first_.Write("resources/ZEMBundles/Calc.json", R"({"pools": [{"name": "Calc", "desc": "d",
      "poolDefinition": {"implementation": {"library": ")" +
                                                     plugin + R"(", "version": 2}}}]})");
  DeclarativePoolDefinition* calc = Get("Calc");
  ASSERT_EQ(calc->GetDesc(), "d") << Texts();
  void* data = calc->GetPoolData("");
  ASSERT_NE(data, nullptr) << Texts();
  EXPECT_FALSE(calc->HasCallables());
  // Having no callables must not be mistaken for callables that have not been read yet. Otherwise
  // this second request would read the bundle again and make another definition with pool data of
  // its own, while calc and data still point at the first.
  EXPECT_EQ(Get("Calc"), calc);
  EXPECT_EQ(repository_.FindLoadedPool("Calc"), calc);
  EXPECT_EQ(calc->GetPoolData(""), data);
}

TEST_F(RepositoryTest, ABundleFunctionWithoutSettingsIsReadAgainstAnEmptySet) {
  // The implementation names its kind but has no "settings" key. This alone must not make the
  // bundle fail, so the description checked below has to be the bundle's.
  first_.Write("resources/ZEMBundles/Bare.json", R"({"pools": [{"name": "Bare", "desc": "d",
      "poolDefinition": {"imports": []}, "functions": [{"name": "f", "version": 1,
        "implementation": {"name": "library", "version": 2},
        "onCall": {"in": {"parameters": [{"label": "a", "desc": "a", "basic": "int32"}]},
                   "out": {"parameters": [{"label": "b", "desc": "b", "basic": "int32"}]}}}]}]})");
  repository_.LoadCustomImplementations(errors_);
  DeclarativePoolDefinition* bare = Get("Bare");
  ASSERT_EQ(bare->GetDesc(), "d") << Texts();
  const DeclarativeFunctionDefinition* f = bare->FindFunction(CallableId("f", 1), false);
  ASSERT_NE(f, nullptr) << Texts();
  // The kind itself then says what is missing, when its factory is asked for.
  ErrorCollector errors;
  JSON::JOStream out;
  // A negative result is a failure. Reading the bundle raised no objection to the absent library;
  // it comes up only now, when the function is written out.
  EXPECT_LT(f->ToJSON(3, errors, out), 0);
  EXPECT_NE(errors.Join().find("Unexpected settings for library implementation. Library is not specified"),
            std::string::npos)
      << errors.Join();
}

TEST_F(RepositoryTest, ListingsOfEventsAndKindsReadEveryRootAndStoreNothing) {
  const char* event = R"({"grammarVersion": 1, "desc": "%s",
      "definition": [{"label": "count", "desc": "c", "basic": "int32"}]})";
  // The template with either description filled in comes to well under 256 characters. snprintf
  // cuts off what does not fit, which would leave an event file with broken JSON, so longer
  // descriptions need larger buffers.
  char first[256];
  char second[256];
  std::snprintf(first, sizeof first, event, "from the first root");
  std::snprintf(second, sizeof second, event, "from the second root");
  first_.Write("resources/ZEMEvents/Ready.json", first);
  second_.Write("resources/ZEMEvents/Ready.json", second);
  second_.Write("resources/ZEMEvents/notes.txt", "not an event");
  std::vector<std::unique_ptr<Parameters>> events = repository_.GetAllEvents(errors_);
  std::vector<std::string> descs;
  for (const std::unique_ptr<Parameters>& form : events) {
    std::string name;
    std::string desc;
    form->ReadString("name", name);
    form->ReadString("desc", desc);
    // The shipped root is listed too and may bring events of its own, so only Ready is collected.
    // Both of its files have to show up, the first root's before the second's: a listing does not
    // let one root hide another.
    if (name == "Ready") descs.push_back(desc);
    EXPECT_FALSE(form->ExportToString().ToUTF8().empty());  // the forms outlive the call's own registry
  }
  EXPECT_EQ(descs, (std::vector<std::string>{"from the first root", "from the second root"})) << Texts();
  // GetAllEvents has read both files by now, yet neither has become a loaded event. Asking for
  // Ready by name afterwards still has to work, which the next check makes sure of.
  EXPECT_EQ(repository_.FindLoadedEvent("Ready"), nullptr);
  EXPECT_NE(repository_.GetEvent(errors_, "Ready"), nullptr);  // not marked missing either

  std::vector<std::string> keys;
  for (const CustomImplementation* kind : repository_.GetAllCustomImplementations(errors_)) {
    keys.push_back(kind->GetKey());
  }
  for (const char* key : {"executionGraph_v1", "java_v1", "library_v1", "library_v2"}) {
    // These kinds must be among the keys, but others may stand beside them, so the test looks for
    // each one and does not compare the whole list.
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  // The kinds are ordered by key. is_sorted accepts equal neighbours, so this does not check that
  // a key appears just once.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

}  // namespace
}  // namespace ZEM

namespace ZEM {
namespace {

TEST_F(RepositoryTest, CallableFilesThatCannotBeNamedOrFoundSayWhy) {
  const std::string folder = std::string(kPools) + "Files/";
  first_.Write(folder + "Files.json", R"({"grammarVersion": 2, "desc": "d", "imports": []})");
  first_.Write(folder + "Add_v1.json", FunctionFile("x"));  // grammar 3 holds function files to the naming rule
  std::string older = FunctionFile("x");                    // the same in grammar 2, implemented the older way
  // The first 3 in the text is the grammar number, so this replacement turns "grammarVersion": 3
  // into 2 and touches nothing else.
  older.replace(older.find("3"), 1, "2");
  const size_t from = older.find(R"({"name": "library")");
  // The first "}}" after the start closes the settings and then the implementation, and the added
  // 2 takes both braces along. The replacement thus swaps the whole implementation object for the
  // older form. This holds as long as the library name contains no "}}" itself, as with "x".
  const size_t to = older.find("}}", from) + 2;
  older.replace(from, to - from, R"({"library": "x"})");
  first_.Write(folder + "Sub_v1.json", older);  // grammar 2 does not
  // The "onCall" key makes this count as a function file, unlike the notes.json of the listing
  // test, so a name without a version is reported and not passed over. In mul_vx.json a letter
  // stands where the version number belongs.
  first_.Write(folder + "notes.json", R"({"onCall": {}})");
  first_.Write(folder + "mul_vx.json", R"({"onCall": {}})");
  first_.Write(std::string(kPools) + "Part/Part.json",
               R"({"grammarVersion": 2, "desc": "d",
                   "imports": [{"pool": "Files", "callables": [{"name": "missing", "version": 1}]}]})");
  DeclarativePoolDefinition* files = Get("Files");
  // Both names start with a capital. Add is refused because its file is in grammar 3, and Sub is
  // served because its file is in grammar 2.
  EXPECT_EQ(files->FindFunction(CallableId("Add", 1), false), nullptr);
  EXPECT_NE(files->FindFunction(CallableId("Sub", 1), false), nullptr) << Texts();
  // Has to run before Texts() is copied below: its import asks Files for missing_v1, which has no
  // file there, and that adds the last of the four texts.
  Get("Part");
  const std::string texts = Texts();
  const std::string root = first_.Path() + "/" + folder;
  // The naming rule text gives the file relative to the pools folder, while the two about name and
  // version give the full path with the root, which is why only those are built from `root`.
  for (const std::string& text :
       {std::string("Function's filename Files/Add_v1.json should respect an alpha-numerical camel case syntax "
                    "(^[a-z][A-Za-z0-9]*_v[1-9][0-9]*$)"),
        "Unable to extract function name and version from path: " + root + "notes.json",
        "Unable to extract function name and version from path: " + root + "mul_vx.json",
        std::string("cannot find path of declarative file for callable <missing_v1> in pool Files")}) {
    EXPECT_NE(texts.find(text), std::string::npos) << text << "\n" << texts;
  }
}

}  // namespace
}  // namespace ZEM
